// SPDX-License-Identifier: MIT
// Reading and writing AppSettings in the settings file.
#pragma once

#include <filesystem>

#include "base/context.h"
#include "base/ini_file.h"

namespace korvel {

inline constexpr const char* kSettingsSection = "korvel-dl";
inline constexpr const char* kSettingsFileName = "kv-test.ini";

// $XDG_CONFIG_HOME/korvel-dl/kv-test.ini, by default under ~/.config.
std::filesystem::path defaultSettingsPath();

// Every key of section "korvel-dl" with its default.
void readAppSettings(const IniFile& ini, AppSettings& settings);
// The write-back at the end of a run: Clockoffset to "Hardwaretest", the
// flags as "1"/"0", Timeoutfactor as "1" or "2", Port, and Firmware unless
// the run was an auto-start. The window position is not written here, nor
// IgnoreChecksums, which stays as the file has it.
void writeAppSettings(IniFile& ini, const AppSettings& settings, bool autoStart);

}  // namespace korvel
