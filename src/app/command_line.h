// The positional command line: firmware file, port, adjust settings, log
// file, faster download, timeout (which also turns on batch mode).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"

namespace korvel {

inline constexpr std::size_t kMaxArguments = 6;

// Splits a whole command line (program name first) at blanks; a token that
// starts with a double or single quote runs to the same quote, which ends it
// even when text follows directly. Tokens are cut at 255 characters.
std::vector<std::string> tokenizeCommandLine(std::string_view line);

// Applies tokens 1 to 6 (token 0 is the program name; later ones are
// ignored) to the settings and run flags. Tokens longer than 255 characters
// are cut.
void applyArguments(Context& ctx, const std::vector<std::string>& tokens);

// A build-stamp file name: 16 characters, "YYMMDD-hhmmss" and three more.
bool isVersionCheckName(std::string_view firmware);

}  // namespace korvel
