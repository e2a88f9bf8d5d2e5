// SPDX-License-Identifier: MIT
// termios2 and BOTHER come from the kernel's headers, which clash with
// <termios.h>; this file uses only the former.
#include "sim/pty_line.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvel::kvsim {
namespace {

// Reads errno at the time of the call, so nothing that may change errno can run between the failed
// call and this one.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A rate outside this table gives 0, which toolRate passes on as a value; it is not the same as
// nullopt, which means the settings could not be read.
uint32_t baudFromConstant(unsigned int cbaud) {
    switch (cbaud) {
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        default:
            return 0;
    }
}

}  // namespace

// The order matters: the slave can be opened only after grantpt and unlockpt, and the settings go
// in last, through the finished master descriptor.
PtyLine::PtyLine(int wakeFd) : LineEnd(wakeFd) {
    fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) fail("posix_openpt");
    if (grantpt(fd_) != 0 || unlockpt(fd_) != 0) {
        // close may overwrite errno, so the cause is kept across it for fail to report.
        const int error = errno;
        ::close(fd_);
        errno = error;
        fail("grantpt/unlockpt");
    }
    char name[128];
    if (ptsname_r(fd_, name, sizeof name) != 0) {
        ::close(fd_);
        fail("ptsname_r");
    }
    slavePath_ = name;
    // With O_NONBLOCK a read or write that cannot proceed returns at once with EAGAIN; waiting is
    // left to wait and awaitRoom, which also watch the wake descriptor.
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    // Ioctls on the master act on the slave's settings: raw 8N1 at 38400
    // until the tool sets its own.
    struct termios2 tio {};
    if (ioctl(fd_, TCGETS2, &tio) != 0) fail("TCGETS2");
    // Cleared input, output and local flags mean no newline translation, no XON/XOFF and no echo.
    // With echo on, the slave side would send the receiver's own bytes back to it.
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    // BOTHER makes the kernel take the rate from c_ispeed and c_ospeed instead of a Bxxx constant,
    // so the two speeds below count.
    tio.c_cflag = (tio.c_cflag & ~(CBAUD | CSIZE | PARENB | CSTOPB | CRTSCTS)) | CS8 | CREAD |
                  CLOCAL | BOTHER;
    tio.c_ispeed = tio.c_ospeed = 38400;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (ioctl(fd_, TCSETS2, &tio) != 0) fail("TCSETS2");
}

PtyLine::~PtyLine() {
    close();
}

// May be called again: fd_ becomes -1, which isOpen, wait, toolRate and queued test for.
void PtyLine::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<uint32_t> PtyLine::toolRate() const {
    struct termios2 tio {};
    if (fd_ < 0 || ioctl(fd_, TCGETS2, &tio) != 0) return std::nullopt;
    // c_ospeed holds the rate in baud and is preferred; the constant is looked up only when that
    // field is 0 and the rate is not given by BOTHER.
    if ((tio.c_cflag & CBAUD) == BOTHER || tio.c_ospeed != 0) return tio.c_ospeed;
    return baudFromConstant(tio.c_cflag & CBAUD);
}

LineEnd::Poll PtyLine::wait(std::optional<std::chrono::milliseconds> timeout) {
    if (fd_ < 0) return Poll::Closed;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // A closed slave keeps the master in POLLHUP; look once, then wait on
    // the wake descriptor alone so the loop does not spin.
    if (::poll(fds, 1, 0) > 0) {
        // Data is tested before hang-up, so bytes the tool sent just before closing are still
        // read.
        if (fds[0].revents & POLLIN) return Poll::Data;
        if (fds[0].revents & (POLLHUP | POLLERR)) return Poll::Closed;
    }
    // No timeout becomes -1, which lets poll wait without limit.
    const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
    const int ready = ::poll(fds, 2, ms);
    if (ready < 0) return Poll::Idle;  // a signal: the caller looks again
    // Once the call has had to wait, a wake-up comes before data that arrived with it.
    if (fds[1].revents & POLLIN) return Poll::Woken;
    if (fds[0].revents & POLLIN) return Poll::Data;
    if (fds[0].revents & (POLLHUP | POLLERR)) return Poll::Closed;
    return Poll::Idle;
}

std::size_t PtyLine::readSome(uint8_t* out, std::size_t max) {
    const ssize_t n = ::read(fd_, out, max);
    // No data, end of file and an error all give 0; telling a closed line apart is the task of
    // wait.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t PtyLine::queued() const {
    int count = 0;
    return fd_ >= 0 && ioctl(fd_, FIONREAD, &count) == 0 && count > 0
               ? static_cast<std::size_t>(count)
               : 0;
}

ssize_t PtyLine::writeSome(const char* data, std::size_t count) {
    const ssize_t n = ::write(fd_, data, count);
    if (n >= 0) return n;
    // 0 means nothing was taken now and the caller may try again, -1 that the line failed.
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

bool PtyLine::awaitRoom() {
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
    // Gives up after one second without room, and at once on a wake-up, even if there is room too.
    return ::poll(fds, 2, 1000) > 0 && !(fds[1].revents & POLLIN) && (fds[0].revents & POLLOUT);
}

}  // namespace korvel::kvsim
