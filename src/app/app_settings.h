// SPDX-License-Identifier: MIT
// Reading and writing AppSettings in the settings file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/ini_file.h"
#include "download/context.h"
#include "records/records_target.h"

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

// A download that learnt the receiver's clock leaves it in Clockoffset, as
// the file has always kept the last receiver's clock.
void carryReceiverClock(AppSettings& settings, const DownloadSession& session);

// Unit records as the settings file has them, read only: key Records names
// where they go ("sqlite:PATH" or a PostgreSQL URL; none: the default file),
// key NoRecords=1 turns them off for good.
struct RecordsSettings {
    std::string place;
    bool off = false;
};
RecordsSettings readRecordsSettings(const IniFile& ini);

// Where the records of a run go: the place given for the run (--records),
// else the settings' Records, else the default file. nullopt and one line
// when the place named is none.
std::optional<RecordsTarget> recordsPlace(const RecordsSettings& settings,
                                          const std::optional<std::string>& given,
                                          std::string& error);
// Whether a run keeps its record: not with --no-records, nor with
// NoRecords=1 unless the run names a place of its own.
bool keepsRecords(const RecordsSettings& settings, bool noRecords, bool placeGiven);

}  // namespace korvel
