// SPDX-License-Identifier: MIT
#include "support/pty_pair.h"

// The kernel's termios2 header clashes with <termios.h>; only ioctls here.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace korvel::test {

// Opens a pseudo-terminal master and plays the device behind a serial port on it. The master is
// non-blocking, so write and read wait in poll and try again instead of hanging in the kernel.
// master_ is the shared state: closeMaster sets it to -1, after which write returns false and read
// returns at once with nothing.
PtyPair::PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0) throw std::system_error(errno, std::generic_category(), "posix_openpt");
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name)) {
        // close may change errno, so the cause is saved first.
        const int error = errno;
        close(master_);
        throw std::system_error(error, std::generic_category(), "pty slave");
    }
    slavePath_ = name;
}

PtyPair::~PtyPair() {
    closeMaster();
}

bool PtyPair::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (master_ < 0) return false;
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The line's buffer is full until the slave side reads; after at most 10 ms the write
            // is tried again.
            pollfd p{master_, POLLOUT, 0};
            poll(&p, 1, 10);
        } else {
            return false;
        }
    }
    return true;
}

std::string PtyPair::read(std::size_t count, std::chrono::milliseconds timeout) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count && master_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        // Never takes more than asked, so later bytes stay for the next call: for a count of 600,
        // at most 512 bytes come first, then at most 88.
        const std::size_t want = std::min(sizeof buffer, count - out.size());
        const ssize_t n = ::read(master_, buffer, want);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // EIO while no slave is open: wait for it without spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return out;
}

// Each round collects for the whole quiet time unless 4096 bytes arrive sooner, and an empty round
// ends it. With 50 ms, a short answer already waiting is returned after about 100 ms.
std::string PtyPair::readAll(std::chrono::milliseconds quiet) {
    std::string out;
    for (;;) {
        std::string more = read(4096, quiet);
        if (more.empty()) return out;
        out += more;
    }
}

uint32_t PtyPair::lineRate() const {
    termios2 tio{};
    if (ioctl(master_, TCGETS2, &tio) != 0) return 0;
    // termios2 holds the speed as a plain number, so rates without a B constant can be read too.
    return tio.c_ospeed;
}

void PtyPair::closeMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

}  // namespace korvel::test
