// SPDX-License-Identifier: MIT
#include "base/user_dirs.h"

#include <cstdlib>

namespace korvel {

// Picks the base directory from the XDG variable, then HOME, then the current directory, and
// appends the program's own name. Nothing is created or checked on disk.
std::filesystem::path userDirectory(const char* variable, const char* underHome) {
    std::filesystem::path base;
    // The base directory rules ignore a relative value.
    if (const char* xdg = std::getenv(variable); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / underHome;
    } else {
        base = ".";
    }
    return base / "korvel-dl";
}

std::filesystem::path userConfigDirectory() {
    return userDirectory("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path userStateDirectory() {
    return userDirectory("XDG_STATE_HOME", ".local/state");
}

std::filesystem::path sharedDataPath(const std::string& programDir, std::string_view file) {
    // Resolves ".." as text only: /opt/x/bin and a.bin give /opt/x/share/korvel-dl/a.bin, and
    // symbolic links are not followed.
    return (std::filesystem::path(programDir) / ".." / "share" / "korvel-dl" / file)
        .lexically_normal();
}

}  // namespace korvel
