/*
 * Replaces a file in one step by filling a temporary neighbour, flushing it to disk and renaming
 * it over the target, with a variant that supplies the content from memory.
 */
#include "app/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace korvel {
namespace {

// Reopens the file by name, because the callback that wrote it has closed its own handle; a failed
// close counts as a failed sync.
bool syncFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    return (::close(fd) == 0) && ok;
}

}  // namespace

bool replaceFileAtomically(
    const std::filesystem::path& target,
    const std::function<bool(const std::filesystem::path&)>& writeTemporary) {
    std::error_code ec;
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    std::filesystem::create_directories(dir, ec);
    // It has to sit in the target's directory, as a rename cannot cross file systems. mkstemp
    // replaces the six X's in place, so tmp then holds the real name.
    std::string tmp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    // Keep the permissions of a file that is replaced; a new one gets 0644.
    struct stat st {};
    // mkstemp creates the file with 0600, so the mode is set explicitly; the mask drops the file
    // type bits.
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    const bool prepared = fchmod(fd, mode) == 0;
    ::close(fd);
    // The chain stops at the first failure, so the rename only happens once the content is synced.
    const bool ok = prepared && writeTemporary(tmp) && syncFile(tmp) &&
                    std::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

bool writeFileAtomically(const std::filesystem::path& target, std::string_view content) {
    return replaceFileAtomically(target, [content](const std::filesystem::path& tmp) {
        std::FILE* file = std::fopen(tmp.c_str(), "wb");
        if (!file) return false;
        // Buffered bytes may reach the file only in fclose, so its result counts too.
        const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
        return (std::fclose(file) == 0) && written;
    });
}

}  // namespace korvel
