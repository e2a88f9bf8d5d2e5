// SPDX-License-Identifier: MIT
// The positional command line: firmware file, port, adjust settings, log
// file, faster download, timeout (which also turns on batch mode).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/context.h"

namespace korvel {

inline constexpr std::size_t kMaxArguments = 6;

// Splits a whole command line (program name first) at blanks; a token that
// starts with a double or single quote runs to the same quote, which ends it
// even when text follows directly. Tokens are kept whole, so that a long one
// is refused rather than cut.
std::vector<std::string> tokenizeCommandLine(std::string_view line);

// What is wrong with tokens 1 to 6 (token 0 is the program name), as one
// line naming the argument: more than six, a FIRMWARE that starts with '-'
// (unless "--" ended the options before it), a FIRMWARE or PORT that would
// be cut at 255 characters, an empty PORT, or a number that is not a whole
// one. Nothing when they can be applied.
std::optional<std::string> positionalError(const std::vector<std::string>& tokens,
                                           bool optionsEnded = false);

// What is wrong with a PORT word (empty, not a port number from 1 on, a
// serial server URL that does not parse, or
// cut at 255 characters as a setting), as one line; nothing when it serves.
std::optional<std::string> portError(std::string_view word);

// The Port setting for a PORT word: a number n is "COMn"; COMn, a path and
// any other device name stand as typed (a bare name is a device in /dev).
std::string portArgument(std::string_view word);

// Applies tokens 1 to 6 to the settings and run flags; positionalError has
// passed them. Later tokens are ignored, text beyond 255 characters is cut.
void applyArguments(Context& ctx, const std::vector<std::string>& tokens);

// A build-stamp file name: 16 characters, "YYMMDD-hhmmss" and three more.
bool isVersionCheckName(std::string_view firmware);

}  // namespace korvel
