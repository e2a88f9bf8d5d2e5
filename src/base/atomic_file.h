// SPDX-License-Identifier: MIT
// Replacing a file so that a crash or a failed write never leaves it torn:
// write beside it, sync, rename over it.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace korvel {

// Creates a temporary file in the target's directory (creating the directory
// when needed), lets writeTemporary fill it, syncs it and renames it over the
// target. A target that is a symbolic link is followed to the file it ends
// at, which is replaced in its own directory: the link stays a link. When
// writeTemporary returns false or any step fails, the temporary file is
// removed, the target stays as it was, the result is false and *error (when
// given) holds why.
[[nodiscard]] bool replaceFileAtomically(
    const std::filesystem::path& target,
    const std::function<bool(const std::filesystem::path&)>& writeTemporary,
    std::error_code* error = nullptr);

// The same for a text held in memory.
[[nodiscard]] bool writeFileAtomically(const std::filesystem::path& target,
                                       std::string_view content, std::error_code* error = nullptr);

// The file a chain of symbolic links ends at (a path that is no link comes
// back unchanged). A link that points nowhere yet gives the file it names.
std::filesystem::path finalLinkTarget(std::filesystem::path path);

}  // namespace korvel
