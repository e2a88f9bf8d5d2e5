// SPDX-License-Identifier: MIT
#include "link/loader_file.h"

#include "base/user_dirs.h"

namespace korvel {

std::vector<std::filesystem::path> loaderSearchPath(const std::string& programDir,
                                                    const std::filesystem::path& systemDir) {
    return {userConfigDirectory() / kLoaderFileName, systemDir / kLoaderFileName,
            std::filesystem::path(programDir) / kLoaderFileName,
            sharedDataPath(programDir, kLoaderFileName)};
}

std::optional<std::filesystem::path> findLoaderFile(const std::string& programDir,
                                                    const std::filesystem::path& systemDir) {
    for (const std::filesystem::path& candidate : loaderSearchPath(programDir, systemDir)) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::string describeLoaderFile(const std::string& programDir,
                               const std::filesystem::path& systemDir) {
    if (const auto found = findLoaderFile(programDir, systemDir))
        return "Flash loader: " + found->string();
    std::string text = "Flash loader: none found in";
    const char* separator = " ";
    for (const std::filesystem::path& candidate : loaderSearchPath(programDir, systemDir)) {
        text += separator + candidate.parent_path().string();
        separator = ", ";
    }
    return text;
}

std::string completeLoaderPath(const std::string& loaderPath, const std::string& programDir,
                               const std::filesystem::path& systemDir) {
    if (loaderPath != kLoaderFileName) return loaderPath;
    const std::optional<std::filesystem::path> found = findLoaderFile(programDir, systemDir);
    return found ? found->string() : (std::filesystem::path(programDir) / kLoaderFileName).string();
}

}  // namespace korvel
