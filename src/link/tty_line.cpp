// SPDX-License-Identifier: MIT
#include "link/tty_line.h"

// termios2 and BOTHER come from the kernel's own header, which clashes with
// <termios.h>; this file is the only one that talks termios to the device,
// so it uses the ioctls alone (TCFLSH instead of tcflush and so on).
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "base/output.h"

namespace korvel {
namespace {

// Pseudo-terminals and network serial bridges have no modem-control lines and
// refuse the request with one of these; there is then no line to set.
bool noModemLines(int error) {
    return error == ENOTTY || error == EINVAL;
}

// Sets (TIOCMBIS) or clears (TIOCMBIC) lines. Returns false on a real failure;
// errorOut holds errno of the request, 0 when it was carried out.
bool changeModemLines(int fd, unsigned long request, int lines, int& errorOut) {
    errorOut = 0;
    while (ioctl(fd, request, &lines) != 0) {
        if (errno == EINTR) continue;
        errorOut = errno;
        return noModemLines(errorOut);
    }
    return true;
}

bool configureLine(int fd, uint32_t baud, uint32_t& readBack) {
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    // Raw 8N1: no translation, no flow control of any kind, no signals,
    // breaks and parity errors read as plain bytes.
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = CS8 | CREAD | CLOCAL | HUPCL | BOTHER | (BOTHER << IBSHIFT);
    tio.c_ospeed = baud;
    tio.c_ispeed = baud;
    for (auto& c : tio.c_cc) c = 0;
    // VMIN = VTIME = 0: reads never block; the read loop waits in poll().
    if (ioctl(fd, TCSETS2, &tio) != 0) return false;
    termios2 check{};
    if (ioctl(fd, TCGETS2, &check) != 0) return false;
    readBack = check.c_ospeed;
    return true;
}

// The loss poll() reported on a device that gave no byte and no errno; a
// tty that reads as end of file has been hung up.
std::string lossText(short events) {
    if ((events & POLLNVAL) != 0) return std::strerror(EBADF);
    if ((events & (POLLERR | POLLHUP)) == POLLERR) return "device error";
    return "hung up";
}

// Opens the device for exclusive use: flock() keeps out every other opener
// that locks too (also one running as root, which TIOCEXCL does not stop),
// TIOCEXCL every other non-root opener. The lock is taken first so that a
// port held by someone else never gets its exclusive flag changed by us.
// The descriptor, or -1 with the error.
int openExclusive(const std::string& device, int& error) {
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    error = fd < 0 ? errno : 0;
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) error = errno;
    if (fd >= 0 && error == 0) {
        int exclusive = 0;
        // Already exclusive while we hold the lock: another program holds it.
        if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) error = EBUSY;
    }
    if (fd >= 0 && error == 0 && ioctl(fd, TIOCEXCL) != 0) error = errno;
    if (error != 0 && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

}  // namespace

TtyLine::~TtyLine() {
    close();
}

void TtyLine::lose(const std::string& error) {
    lostError_ = error;
    throw LineLost(device_, lostError_);
}

void TtyLine::throwIfLost() const {
    if (!lostError_.empty()) throw LineLost(device_, lostError_);
}

std::unique_ptr<TtyLine> initUart(const PortSetup& setup, long baud) {
    auto line = std::make_unique<TtyLine>();
    line->setup_ = setup;
    static_cast<void>(line->open(baud));
    return line;
}

bool TtyLine::open(long baud) {
    const std::string& name = setup_.name;
    const std::string& device = setup_.device;
    const PortLog& log = setup_.log;

    int error = 0;
    fd_ = openExclusive(device, error);
    if (fd_ < 0) {
        log.message(formatMessage("Can not init Uart %s at %li Baud\n", name.c_str(), baud));
        log.openRefused(device, error);
        return false;
    }
    device_ = device;

    if (baud <= 0 || baud > static_cast<long>(std::numeric_limits<uint32_t>::max())) {
        const std::string mode = formatMessage("%s: %li,n,8,1", name.c_str(), baud);
        log.message(formatMessage("illegal data in DCB %s", mode.c_str()));
        close();
        return false;
    }
    const auto rate = static_cast<uint32_t>(baud);
    uint32_t actual = 0;
    if (!configureLine(fd_, rate, actual)) {
        log.message(formatMessage("Unable to init port %s\n", name.c_str()));
        close();
        return false;
    }
    // The driver may round a rate its clock cannot make; the request stands.
    if (actual != rate)
        log.message(formatMessage("Changed to %lu\n", static_cast<unsigned long>(rate)));

    int lineError = 0;
    if (!changeModemLines(fd_, TIOCMBIC, TIOCM_DTR | TIOCM_RTS, lineError)) {
        log.message(formatMessage("Unable to init port %s\n", name.c_str()));
        close();
        return false;
    }
    if (lineError != 0)
        log.detail(formatMessage("  %s: no DTR/RTS lines (%s)\n", device.c_str(),
                                 std::strerror(lineError)));
    // The driver's queue sizes cannot be requested here; they are advisory.
    return true;
}

bool TtyLine::setRate(long baud) {
    if (!isOpen()) return false;
    close();
    return open(baud);
}

std::size_t TtyLine::read(void* buffer, std::size_t count, ReadTimeout timeout) {
    if (!isOpen() || count == 0) return 0;
    const CancelToken& stop = *setup_.stop;
    stop.check();
    throwIfLost();
    auto* out = static_cast<unsigned char*>(buffer);
    const ReadDeadline deadline(timeout);
    std::size_t got = 0;
    while (got < count) {
        const std::optional<int> waitMs = deadline.pollMilliseconds();
        if (!waitMs) break;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        const int ready = poll(fds, 2, *waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (fds[1].revents != 0 || stop.cancelled()) throw DownloadCancelled();
        if (ready < 0) lose(std::strerror(errno));
        if (ready == 0) break;
        got += readReady(out + got, count - got, fds[0].revents);
    }
    return got;
}

std::size_t TtyLine::readReady(unsigned char* out, std::size_t count, short events) {
    if ((events & POLLNVAL) != 0) lose(lossText(events));
    // Bytes that came before a hang-up are still taken; the read after them
    // reports the loss.
    const ssize_t n = ::read(fd_, out, count);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) return 0;
    const bool wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (wouldBlock && (events & (POLLHUP | POLLERR)) == 0) return 0;  // a race, nothing more
    // End of file on a tty, or an error: the line is gone (a hung-up tty
    // reads as end of file, a pty whose other end closed as EIO).
    lose(n < 0 && !wouldBlock ? std::strerror(errno) : lossText(events));
}

bool TtyLine::write(const void* data, std::size_t count) {
    if (!isOpen()) return false;
    const CancelToken& stop = *setup_.stop;
    stop.check();
    throwIfLost();
    const auto* in = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, in + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EIO, ENXIO, ENODEV, EPIPE and the like: nothing will reach the
        // receiver any more.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) lose(std::strerror(errno));
        // The driver's queue is full: wait for room or a stop request.
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop.fd(), POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (fds[1].revents != 0 || stop.cancelled()) throw DownloadCancelled();
        if (ready < 0) lose(std::strerror(errno));
        const short events = fds[0].revents;
        if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) lose(lossText(events));
    }
    return true;
}

void TtyLine::purge() {
    if (isOpen()) ioctl(fd_, TCFLSH, TCIOFLUSH);
}

DtrResult TtyLine::raiseDtr() {
    if (!isOpen()) return DtrResult::Failed;
    int error = 0;
    if (!changeModemLines(fd_, TIOCMBIS, TIOCM_DTR, error)) return DtrResult::Failed;
    if (error == 0) return DtrResult::Raised;
    setup_.log.detail(
        formatMessage("  %s: no DTR line (%s)\n", device_.c_str(), std::strerror(error)));
    return DtrResult::NoSuchLine;
}

void TtyLine::close() {
    if (!isOpen()) return;
    ioctl(fd_, TIOCNXCL);
    // Closing the descriptor also releases the lock.
    ::close(fd_);
    fd_ = -1;
    device_.clear();
    lostError_.clear();
}

}  // namespace korvel
