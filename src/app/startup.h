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

#include "app/context.h"

namespace korvel {

// Reads the settings file (ctx.settingsPath, or the default location when it
// is empty), applies the command-line tokens (program name first), and sets
// the program directory from the executable's path and the loader path.
void startRun(Context& ctx, const std::vector<std::string>& tokens,
              std::string_view executablePath);

// What the main window logs when it opens: the program, its build and, in
// version-check mode, that mode.
void logGreeting(Context& ctx);

// What the end of a run leaves for its front end.
struct RunEnd {
    int exitCode = 0;
    // Why the settings could not be written back, as one sentence for
    // standard error or a box; empty when they were.
    std::string settingsNotSaved;
};

// Writes the settings back and gives the process exit code: the folded
// exitStatus in batch mode, else 0. In batch mode the whole status also goes
// to standard error as "exit status 0x%08lX". A failed write-back keeps the
// old file whole; the front end says so once.
[[nodiscard]] RunEnd finishRun(Context& ctx);

// The exit code of an exitStatus. A parent sees only 8 bits, so a failed
// download keeps its stage in the high and its detail in the low nibble:
// 0 -> 0; 2..255 unchanged; 0x00SSDDDD -> (SS & 0xF) * 16 + (DDDD & 0xF).
int exitCodeFor(uint32_t exitStatus);

// The directory of the program's file (everything before the last '/').
std::string programDirOf(std::string_view executablePath);
// This process's executable, from /proc/self/exe.
std::string currentExecutablePath();

// Where an installed program keeps its data: ../share/korvel-dl beside the
// directory of the program.
std::filesystem::path sharedDataPath(const std::string& programDir, std::string_view file);

// Where a station keeps the loader of its receivers.
inline constexpr const char* kSystemLoaderDir = "/etc/korvel-dl";

// The places a loader file named just "flashldr.rec" is looked for, in this
// order: the user's own ($XDG_CONFIG_HOME/korvel-dl), the station's
// (systemDir), beside the program, the share directory. A real receiver's
// loader thus wins over the simulated receiver's that a package ships.
std::vector<std::filesystem::path> loaderSearchPath(const std::string& programDir,
                                                    const std::filesystem::path& systemDir);
// The first of them that exists.
std::optional<std::filesystem::path> findLoaderFile(const std::string& programDir,
                                                    const std::filesystem::path& systemDir);
// What --version says of it: "Flash loader: PATH", or where none was found.
std::string describeLoaderFile(const std::string& programDir,
                               const std::filesystem::path& systemDir = kSystemLoaderDir);

// The loader file rule applied at every loader start: a loaderPath of just
// "flashldr.rec" becomes the file findLoaderFile finds (none: the one beside
// the program, so the failure names it) and stays so.
void completeLoaderPath(Context& ctx, const std::filesystem::path& systemDir = kSystemLoaderDir);

}  // namespace korvel
