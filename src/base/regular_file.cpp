// SPDX-License-Identifier: MIT
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvel {

// Opens a path and keeps the descriptor only if fstat shows a regular file; otherwise error_ stays
// 0, which notRegular() relies on.
RegularFile::RegularFile(const std::filesystem::path& path, int flags, mode_t mode) {
    fd_ = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // Saved before close(), which may change errno.
        error_ = errno;
        close();
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        close();
        return;
    }
    size_ = static_cast<uint64_t>(st.st_size);
}

RegularFile::~RegularFile() {
    close();
}

bool RegularFile::close() {
    if (fd_ < 0) return true;
    const bool closed = ::close(fd_) == 0;
    // Cleared even after a failed close, so the destructor never closes the number twice.
    fd_ = -1;
    return closed;
}

}  // namespace korvel
