// SPDX-License-Identifier: MIT
// Directories and files that hold what only their user should read: saved
// production blocks and unit records (serial numbers, calibrations).
#pragma once

#include <filesystem>
#include <system_error>

namespace korvel {

// Creates the directory and each missing parent as 0700; a directory that
// exists keeps its mode. False and *error on failure.
bool createPrivateDirectories(const std::filesystem::path& dir, std::error_code* error = nullptr);

// Creates the file empty as 0600 when it does not exist yet; one that exists
// keeps its mode. False and *error on failure.
bool createPrivateFile(const std::filesystem::path& file, std::error_code* error = nullptr);

// Makes a file that this program has just written 0600.
void makePrivate(const std::filesystem::path& file);

}  // namespace korvel
