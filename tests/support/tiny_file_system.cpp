// SPDX-License-Identifier: MIT
#include "support/tiny_file_system.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace korvel::test {

// Prepares a directory in which writes can be made to fail on demand. The constructor decides
// once, in mounted_, whether a private tmpfs backs the directory, and the other methods follow
// that flag. cannot() gives the reason a fault is unavailable, and make() calls it first, throwing
// std::logic_error instead of trying. The destructor undoes either form.
TinyFileSystem::TinyFileSystem(std::filesystem::path at) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    // Room for a few small files: small enough to fill in moments.
    mounted_ = geteuid() == 0 && ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                         "size=64k,nr_inodes=64,mode=0755") == 0;
}

TinyFileSystem::~TinyFileSystem() {
    // A detached unmount succeeds even while a file there is still open. The chmod then reaches
    // the underlying directory and gives back the write permission that a read-only fault took
    // away.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    ::chmod(at_.c_str(), 0755);
}

std::string TinyFileSystem::cannot(Fault fault) const {
    if (mounted_) return {};
    if (geteuid() == 0) return "running as root, where permissions stop nothing, without mount";
    if (fault != Fault::ReadOnly) return "filling a file system needs a tmpfs of its own (root)";
    return {};
}

void TinyFileSystem::make(Fault fault) {
    if (!cannot(fault).empty()) throw std::logic_error(cannot(fault));
    switch (fault) {
        case Fault::ReadOnly:
            if (mounted_
                    ? ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0
                    : ::chmod(at_.c_str(), 0555) != 0)
                throw std::runtime_error("cannot make " + at_.string() + " read-only");
            return;
        case Fault::Full: {
            const int fd = ::open((at_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) throw std::runtime_error("cannot create the filler file");
            const std::vector<char> block(4096, 'f');
            // On the 64k tmpfs at most 16 blocks of 4096 bytes fit, fewer when files are already
            // there.
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            // Saved now because the writes and the close that follow may change errno.
            const int error = errno;
            // Whatever part of a page is left takes single bytes.
            while (::write(fd, block.data(), 1) > 0) {
            }
            ::close(fd);
            if (error != ENOSPC) throw std::runtime_error("the filler stopped before the end");
            return;
        }
        case Fault::NoInodes:
            // Empty files use up inodes without needing data pages. With nr_inodes=64 the loop
            // ends after at most 64 files, and only ENOSPC counts as success.
            for (int i = 0;; ++i) {
                const int fd = ::open((at_ / (".inode" + std::to_string(i))).c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0) {
                    if (errno != ENOSPC) throw std::runtime_error("inodes did not run out");
                    return;
                }
                ::close(fd);
            }
    }
}

}  // namespace korvel::test
