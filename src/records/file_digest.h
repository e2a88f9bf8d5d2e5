// SPDX-License-Identifier: MIT
// The SHA-256 of a file, so that a unit's record names the exact firmware
// that went into the receiver, not just its path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvel {

// 64 lower-case hexadecimal digits; nothing when the file cannot be read
// (or is no regular file: a FIFO never makes it wait).
std::optional<std::string> sha256OfFile(const std::filesystem::path& path);

}  // namespace korvel
