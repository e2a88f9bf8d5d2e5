// SPDX-License-Identifier: MIT
#include "link/loader_file.h"

#include "base/user_dirs.h"
#include "image/srecord.h"

namespace korvel {

// Picks the flash loader's file out of an ordered list of four candidate paths and words the
// messages about it. The list is built in one place, and both the lookup and the texts naming the
// searched directories walk it, so they agree on places and order. The lookup result is not kept:
// a file put in place between two calls is found by the second.
std::vector<std::filesystem::path> loaderSearchPath(const std::string& programDir,
                                                    const std::filesystem::path& systemDir) {
    return {userConfigDirectory() / kLoaderFileName, systemDir / kLoaderFileName,
            std::filesystem::path(programDir) / kLoaderFileName,
            sharedDataPath(programDir, kLoaderFileName)};
}

std::optional<std::filesystem::path> findLoaderFile(const std::string& programDir,
                                                    const std::filesystem::path& systemDir) {
    for (const std::filesystem::path& candidate : loaderSearchPath(programDir, systemDir)) {
        // With the error_code form a missing or unreadable place does not throw; it counts as not
        // found and the next one is tried.
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

namespace {

std::string placesLookedIn(const std::string& programDir, const std::filesystem::path& systemDir) {
    std::string text;
    for (const std::filesystem::path& candidate : loaderSearchPath(programDir, systemDir))
        text += (text.empty() ? "" : ", ") + candidate.parent_path().string();
    return text;
}

}  // namespace

bool isSimulatorLoader(const std::filesystem::path& file) {
    const std::optional<std::string> header = readS0Header(file.string());
    // A file that yields no S0 header counts as not the simulator's.
    return header && header->starts_with(kSimulatorLoaderMark);
}

std::string describeLoaderFile(const std::string& programDir,
                               const std::filesystem::path& systemDir) {
    const auto found = findLoaderFile(programDir, systemDir);
    if (!found) return "Flash loader: none found in " + placesLookedIn(programDir, systemDir);
    return "Flash loader: " + found->string() +
           (isSimulatorLoader(*found) ? " (the simulated receiver's, for kvsim only)" : "");
}

std::string noLoaderText(const std::string& programDir, const std::filesystem::path& systemDir) {
    return "No flash loader found in " + placesLookedIn(programDir, systemDir) +
           ": put your receiver's " + kLoaderFileName + " into " +
           (userConfigDirectory()).string() + " or " + systemDir.string() +
           ", or name it with --loader FILE";
}

std::string completeLoaderPath(const std::string& loaderPath, const std::string& programDir,
                               const std::filesystem::path& systemDir) {
    // The comparison is on the exact text: "flashldr.rec" starts the search, while
    // "./flashldr.rec" is a path of its own and comes back unchanged.
    if (loaderPath != kLoaderFileName) return loaderPath;
    const std::optional<std::filesystem::path> found = findLoaderFile(programDir, systemDir);
    return found ? found->string() : (std::filesystem::path(programDir) / kLoaderFileName).string();
}

}  // namespace korvel
