// SPDX-License-Identifier: MIT
// What every front end does before its window opens and after it has
// closed: settings and command line in, settings and exit code out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/context.h"

namespace korvel {

// Reads the settings file (ctx.options.settingsPath, or the default location when it
// is empty), applies the command-line tokens (program name first), and sets
// the program directory from the executable's path and the loader path.
void startRun(Context& ctx, const std::vector<std::string>& tokens,
              std::string_view executablePath);

// What the main window logs when it opens: the program, its build and, in
// version-check mode, that mode.
void logGreeting(Context& ctx);

// What the end of a run leaves for its front end.
struct ProgramEnd {
    int exitCode = 0;
    uint32_t exitStatus = 0;  // before the fold into exitCode
    // Why the settings could not be written back, as one sentence for
    // standard error or a box; empty when they were.
    std::string settingsNotSaved;
};

// Writes the settings back (read again first, so that what others wrote
// meanwhile stays) and gives the process exit code of status. In batch mode
// the whole status also goes to standard error as "exit status 0x%08lX". A
// failed write-back keeps the old file whole; the front end says so once.
[[nodiscard]] ProgramEnd finishRun(Context& ctx, uint32_t status);

// The directory of the program's file (everything before the last '/').
std::string programDirOf(std::string_view executablePath);
// This process's executable, from /proc/self/exe.
std::string currentExecutablePath();

}  // namespace korvel
