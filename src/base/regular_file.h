// SPDX-License-Identifier: MIT
// A file the program reads or appends to that must be a plain file: a FIFO
// without a writer, a device or a planted link never makes it block or
// wander off, and the descriptor is closed however the caller leaves.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace korvel {

class RegularFile {
  public:
    // open(2) with flags | O_NONBLOCK | O_CLOEXEC; anything but a regular
    // file is closed again at once.
    RegularFile(const std::filesystem::path& path, int flags, mode_t mode = 0);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }
    // Why it is not open: the open's errno, or 0 when something opened that
    // is not a regular file.
    int error() const { return error_; }
    bool notRegular() const { return !isOpen() && error_ == 0; }
    // Closes now; false when the close reported an error (a lost write).
    bool close();

  private:
    int fd_ = -1;
    int error_ = 0;
    uint64_t size_ = 0;
};

}  // namespace korvel
