// SPDX-License-Identifier: MIT
// Where the flash loader's file is found: a name given as it stands, or
// the first of the places a station, a user or a package keeps it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

inline constexpr const char* kLoaderFileName = "flashldr.rec";

// The words the simulated receiver's loader file starts its S0 header with:
// that loader is for kvsim only, never for a real receiver's RAM.
inline constexpr const char* kSimulatorLoaderMark = "kvsim flash loader";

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
// What --version says of it: "Flash loader: PATH" (marked when it is the
// simulated receiver's), or where none was found.
std::string describeLoaderFile(const std::string& programDir,
                               const std::filesystem::path& systemDir = kSystemLoaderDir);
// Whether the file is the simulated receiver's loader, by its S0 header.
bool isSimulatorLoader(const std::filesystem::path& file);
// The one line for a lookup that found nothing: every place looked in and
// what to put there.
std::string noLoaderText(const std::string& programDir,
                         const std::filesystem::path& systemDir = kSystemLoaderDir);

// The loader file rule applied at every loader start: a loaderPath of just
// "flashldr.rec" is the file findLoaderFile finds (none: the one beside the
// program, so the failure names it); any other stands as given.
std::string completeLoaderPath(const std::string& loaderPath, const std::string& programDir,
                               const std::filesystem::path& systemDir = kSystemLoaderDir);

}  // namespace korvel
