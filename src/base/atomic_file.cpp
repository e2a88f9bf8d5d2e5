// SPDX-License-Identifier: MIT
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace korvel {
namespace {

// As many links as the kernel follows in one path before it gives up.
constexpr int kMaxLinkHops = 40;

bool syncFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    return (::close(fd) == 0) && ok;
}

// The errno of the step that just failed; a step that failed without one
// (a writer that returned false on its own) counts as an I/O error.
std::error_code lastError() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

}  // namespace

std::filesystem::path finalLinkTarget(std::filesystem::path path) {
    std::error_code ec;
    for (int hop = 0; hop < kMaxLinkHops && std::filesystem::is_symlink(path, ec); ++hop) {
        const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec) break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

bool replaceFileAtomically(const std::filesystem::path& target,
                           const std::function<bool(const std::filesystem::path&)>& writeTemporary,
                           std::error_code* error) {
    // Resolved once: every later step works on the one file the link named.
    const std::filesystem::path file = finalLinkTarget(target);
    std::error_code failure;
    const auto fail = [&](std::error_code why) {
        if (error) *error = why;
        return false;
    };
    const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
    std::filesystem::create_directories(dir, failure);
    if (failure) return fail(failure);
    std::string tmp = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
    errno = 0;
    const int fd = mkstemp(tmp.data());
    if (fd < 0) return fail(lastError());
    // Keep the permissions of a file that is replaced; a new one gets 0644.
    struct stat st {};
    const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    errno = 0;
    bool ok = fchmod(fd, mode) == 0;
    ::close(fd);
    if (ok) {
        errno = 0;
        ok = writeTemporary(tmp);
    }
    if (ok) ok = syncFile(tmp);
    if (ok) ok = std::rename(tmp.c_str(), file.c_str()) == 0;
    if (ok) return true;
    failure = lastError();
    ::unlink(tmp.c_str());
    return fail(failure);
}

bool writeFileAtomically(const std::filesystem::path& target, std::string_view content,
                         std::error_code* error) {
    return replaceFileAtomically(
        target,
        [content](const std::filesystem::path& tmp) {
            std::FILE* file = std::fopen(tmp.c_str(), "wb");
            if (!file) return false;
            const bool written =
                std::fwrite(content.data(), 1, content.size(), file) == content.size();
            return (std::fclose(file) == 0) && written;
        },
        error);
}

}  // namespace korvel
