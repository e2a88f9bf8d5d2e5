// Replacing a file so that a crash or a failed write never leaves it torn:
// write beside it, sync, rename over it.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace korvel {

// Creates a temporary file in the target's directory (creating the directory
// when needed), lets writeTemporary fill it, syncs it and renames it over the
// target. When writeTemporary returns false or any step fails, the temporary
// file is removed, the target stays as it was and the result is false.
bool replaceFileAtomically(const std::filesystem::path& target,
                           const std::function<bool(const std::filesystem::path&)>& writeTemporary);

// The same for a text held in memory.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view content);

}  // namespace korvel
