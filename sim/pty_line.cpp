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

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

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

// Bytes still queued in the master's input.
std::size_t queuedBytes(int fd) {
    int count = 0;
    return fd >= 0 && ioctl(fd, FIONREAD, &count) == 0 && count > 0
               ? static_cast<std::size_t>(count)
               : 0;
}

}  // namespace

PtyLine::PtyLine(int wakeFd) : wakeFd_(wakeFd) {
    fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) fail("posix_openpt");
    if (grantpt(fd_) != 0 || unlockpt(fd_) != 0) {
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
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    // Ioctls on the master act on the slave's settings: raw 8N1 at 38400
    // until the tool sets its own.
    struct termios2 tio {};
    if (ioctl(fd_, TCGETS2, &tio) != 0) fail("TCGETS2");
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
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

void PtyLine::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<uint32_t> PtyLine::toolRate() const {
    struct termios2 tio {};
    if (fd_ < 0 || ioctl(fd_, TCGETS2, &tio) != 0) return std::nullopt;
    if ((tio.c_cflag & CBAUD) == BOTHER || tio.c_ospeed != 0) return tio.c_ospeed;
    return baudFromConstant(tio.c_cflag & CBAUD);
}

bool PtyLine::rateMatches() const {
    const auto rate = toolRate();
    return rate && window_.accepts(*rate);
}

uint32_t PtyLine::effectiveRate() const {
    const auto rate = toolRate();
    return rate && window_.accepts(*rate) ? *rate : window_.nominal;
}

std::chrono::nanoseconds PtyLine::lineTime(std::size_t bytes) const {
    return std::chrono::nanoseconds(static_cast<int64_t>(bytes) * 10 * 1000000000LL /
                                    effectiveRate());
}

PtyLine::Poll PtyLine::wait(std::optional<std::chrono::milliseconds> timeout) {
    if (fd_ < 0) return Poll::Closed;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // A closed slave keeps the master in POLLHUP; look once, then wait on
    // the wake descriptor alone so the loop does not spin.
    if (::poll(fds, 1, 0) > 0) {
        if (fds[0].revents & POLLIN) return Poll::Data;
        if (fds[0].revents & (POLLHUP | POLLERR)) return Poll::Closed;
    }
    const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
    const int ready = ::poll(fds, 2, ms);
    if (ready < 0) return Poll::Idle;  // a signal: the caller looks again
    if (fds[1].revents & POLLIN) return Poll::Woken;
    if (fds[0].revents & POLLIN) return Poll::Data;
    if (fds[0].revents & (POLLHUP | POLLERR)) return Poll::Closed;
    return Poll::Idle;
}

std::vector<uint8_t> PtyLine::receive(std::size_t max) {
    std::vector<uint8_t> bytes(max);
    const ssize_t n = fd_ < 0 ? -1 : ::read(fd_, bytes.data(), bytes.size());
    if (n <= 0) return {};
    bytes.resize(static_cast<std::size_t>(n));
    if (pacing_) {
        // Bytes that were already queued behind the last chunk followed it on
        // the line without a gap; chaining from its end (rather than from now)
        // keeps the wake-up latency of each sleep from adding up.
        const auto now = std::chrono::steady_clock::now();
        const auto start = receiveBacklog_ ? receiveFree_ : std::max(receiveFree_, now);
        receiveFree_ = start + lineTime(bytes.size());
        receiveBacklog_ = queuedBytes(fd_) > 0;
        sleepUntil(receiveFree_);
    }
    if (!rateMatches()) {
        const std::string junk =
            garble(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        bytes.assign(junk.begin(), junk.end());
    }
    return bytes;
}

std::string PtyLine::transmit(std::string_view bytes) {
    const std::string wire = rateMatches() ? std::string(bytes) : garble(bytes);
    std::size_t done = 0;
    // The chunks of one answer leave back to back: each starts where the one
    // before ended, not when the sleep for it happened to return.
    if (pacing_) transmitFree_ = std::max(transmitFree_, std::chrono::steady_clock::now());
    while (done < wire.size() && fd_ >= 0) {
        std::size_t chunk = wire.size() - done;
        if (pacing_) {
            chunk = std::min<std::size_t>(chunk, 64);
            transmitFree_ += lineTime(chunk);
            sleepUntil(transmitFree_);
        }
        const ssize_t n = ::write(fd_, wire.data() + done, chunk);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, 1000) <= 0 || (fds[1].revents & POLLIN) || !(fds[0].revents & POLLOUT))
            break;
    }
    return wire.substr(0, done);
}

void PtyLine::sleepUntil(std::chrono::steady_clock::time_point deadline) const {
    // Nanosecond time-outs: a millisecond poll would round every short sleep
    // up and make the paced line slower than the one it models.
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) return;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec timeout{static_cast<time_t>(std::min<int64_t>(seconds.count(), 60)),
                               static_cast<long>((left - seconds).count())};
        pollfd wake{wakeFd_, POLLIN, 0};
        if (::ppoll(&wake, 1, &timeout, nullptr) > 0) return;
    }
}

std::string PtyLine::garble(std::string_view bytes) {
    // A UART at the wrong rate sees framing errors and wrong bits. The junk
    // has the top bit set so it never forms a command, mark or packet.
    std::string junk(bytes.size(), '\0');
    for (char& c : junk) {
        junkState_ ^= junkState_ << 13;
        junkState_ ^= junkState_ >> 17;
        junkState_ ^= junkState_ << 5;
        c = static_cast<char>(0x80 | (junkState_ & 0x7F));
    }
    return junk;
}

}  // namespace korvel::kvsim
