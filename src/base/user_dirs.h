// SPDX-License-Identifier: MIT
// The program's directories under the XDG base directories of the user.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvel {

// $<variable>/korvel-dl when the variable holds an absolute path, else
// $HOME/<underHome>/korvel-dl, else ./korvel-dl (no home at all).
std::filesystem::path userDirectory(const char* variable, const char* underHome);

// Settings and a user's own loader file: $XDG_CONFIG_HOME/korvel-dl.
std::filesystem::path userConfigDirectory();
// What the program keeps about past runs: $XDG_STATE_HOME/korvel-dl.
std::filesystem::path userStateDirectory();

// Where an installed program keeps its data: ../share/korvel-dl beside the
// directory of the program.
std::filesystem::path sharedDataPath(const std::string& programDir, std::string_view file);

}  // namespace korvel
