// SPDX-License-Identifier: MIT
#include "base/private_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvel {
namespace {

// Creates directories and files with owner-only modes, taking EEXIST as success; this helper turns
// errno into *error, so it must run before another call changes errno.
bool failed(std::error_code* error) {
    if (error) *error = std::error_code(errno, std::generic_category());
    return false;
}

}  // namespace

bool createPrivateDirectories(const std::filesystem::path& dir, std::error_code* error) {
    std::filesystem::path made;
    // For "/a/b" the paths tried are "/", "/a" and "/a/b", parents first.
    for (const std::filesystem::path& part : dir) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return failed(error);
    }
    return true;
}

bool createPrivateFile(const std::filesystem::path& file, std::error_code* error) {
    // O_EXCL makes an existing file fail with EEXIST instead of being opened.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return ::close(fd) == 0 || failed(error);
    return errno == EEXIST || failed(error);
}

void makePrivate(const std::filesystem::path& file) {
    ::chmod(file.c_str(), 0600);
}

}  // namespace korvel
