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

void completeLoaderPath(Context& ctx, const std::filesystem::path& systemDir) {
    if (ctx.loaderPath != kLoaderFileName) return;
    const std::optional<std::filesystem::path> found = findLoaderFile(ctx.programDir, systemDir);
    ctx.loaderPath = found ? found->string()
                           : (std::filesystem::path(ctx.programDir) / kLoaderFileName).string();
}

}  // namespace korvel
