// SPDX-License-Identifier: MIT
#include "link/serial_port.h"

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
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "base/output.h"

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;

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

// poll()'s wait until the deadline: -1 without one, none once it has passed.
std::optional<int> millisecondsLeft(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    return static_cast<int>(left.count());
}

}  // namespace

SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      device_(std::move(other.device_)),
      lostError_(std::move(other.lostError_)),
      timeoutMs_(other.timeoutMs_),
      setup_(std::move(other.setup_)) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    if (this != &other) {
        closeUart(*this);
        fd_ = std::exchange(other.fd_, -1);
        device_ = std::move(other.device_);
        lostError_ = std::move(other.lostError_);
        timeoutMs_ = other.timeoutMs_;
        setup_ = std::move(other.setup_);
    }
    return *this;
}

SerialPort::~SerialPort() {
    closeUart(*this);
}

void SerialPort::lose(const std::string& error) {
    lostError_ = error;
    throw LineLost(device_, lostError_);
}

void SerialPort::throwIfLost() const {
    if (!lostError_.empty()) throw LineLost(device_, lostError_);
}

SerialPort initUart(const PortSetup& setup, long baud) {
    const std::string& name = setup.name;
    const std::string& device = setup.device;
    const PortLog& log = setup.log;

    // Exclusive use: flock() keeps out every other opener that locks too
    // (also one running as root, which TIOCEXCL does not stop), TIOCEXCL
    // every other non-root opener. The lock is taken first so that a port
    // held by someone else never gets its exclusive flag changed by us.
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) error = errno;
    if (fd >= 0 && error == 0) {
        int exclusive = 0;
        // Already exclusive while we hold the lock: another program holds it.
        if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) error = EBUSY;
    }
    if (fd >= 0 && error == 0 && ioctl(fd, TIOCEXCL) != 0) error = errno;
    if (error != 0) {
        if (fd >= 0) close(fd);
        log.message(formatMessage("Can not init Uart %s at %li Baud\n", name.c_str(), baud));
        log.openRefused(device, error);
        return {};
    }

    SerialPort port;
    port.fd_ = fd;
    port.device_ = device;
    port.setup_ = setup;

    if (baud <= 0 || baud > static_cast<long>(std::numeric_limits<uint32_t>::max())) {
        const std::string mode = formatMessage("%s: %li,n,8,1", name.c_str(), baud);
        log.message(formatMessage("illegal data in DCB %s", mode.c_str()));
        closeUart(port);
        return {};
    }
    const auto rate = static_cast<uint32_t>(baud);
    uint32_t actual = 0;
    if (!configureLine(fd, rate, actual)) {
        log.message(formatMessage("Unable to init port %s\n", name.c_str()));
        closeUart(port);
        return {};
    }
    // The driver may round a rate its clock cannot make; the request stands.
    if (actual != rate)
        log.message(formatMessage("Changed to %lu\n", static_cast<unsigned long>(rate)));

    int lineError = 0;
    if (!changeModemLines(fd, TIOCMBIC, TIOCM_DTR | TIOCM_RTS, lineError)) {
        log.message(formatMessage("Unable to init port %s\n", name.c_str()));
        closeUart(port);
        return {};
    }
    if (lineError != 0)
        log.detail(formatMessage("  %s: no DTR/RTS lines (%s)\n", device.c_str(),
                                 std::strerror(lineError)));
    // The driver's queue sizes cannot be requested here; they are advisory.
    return port;
}

SerialPort reopenUart(SerialPort& port, long baud) {
    const PortSetup setup = port.setup_;
    closeUart(port);
    return initUart(setup, baud);
}

bool setUartTimeout(SerialPort& port, uint32_t milliseconds) {
    if (!port.isOpen()) return false;
    port.timeoutMs_ = milliseconds;
    return true;
}

std::size_t readUart(SerialPort& port, void* buffer, std::size_t count) {
    if (!port.isOpen() || count == 0) return 0;
    const CancelToken& stop = *port.setup_.stop;
    stop.check();
    port.throwIfLost();
    auto* out = static_cast<unsigned char*>(buffer);
    const std::optional<Clock::time_point> deadline =
        port.timeoutMs_ != 0
            ? std::optional(Clock::now() + std::chrono::milliseconds(port.timeoutMs_))
            : std::nullopt;
    std::size_t got = 0;
    while (got < count) {
        const std::optional<int> waitMs = millisecondsLeft(deadline);
        if (!waitMs) break;
        pollfd fds[2] = {{port.fd_, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        const int ready = poll(fds, 2, *waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (fds[1].revents != 0 || stop.cancelled()) throw DownloadCancelled();
        if (ready < 0) port.lose(std::strerror(errno));
        if (ready == 0) break;
        got += port.readReady(out + got, count - got, fds[0].revents);
    }
    return got;
}

std::size_t SerialPort::readReady(unsigned char* out, std::size_t count, short events) {
    if ((events & POLLNVAL) != 0) lose(lossText(events));
    // Bytes that came before a hang-up are still taken; the read after them
    // reports the loss.
    const ssize_t n = read(fd_, out, count);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) return 0;
    const bool wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (wouldBlock && (events & (POLLHUP | POLLERR)) == 0) return 0;  // a race, nothing more
    // End of file on a tty, or an error: the line is gone (a hung-up tty
    // reads as end of file, a pty whose other end closed as EIO).
    lose(n < 0 && !wouldBlock ? std::strerror(errno) : lossText(events));
}

bool writeUart(SerialPort& port, const void* data, std::size_t count) {
    if (!port.isOpen()) return false;
    const CancelToken& stop = *port.setup_.stop;
    stop.check();
    port.throwIfLost();
    const auto* in = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = write(port.fd_, in + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EIO, ENXIO, ENODEV, EPIPE and the like: nothing will reach the
        // receiver any more.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) port.lose(std::strerror(errno));
        // The driver's queue is full: wait for room or a stop request.
        pollfd fds[2] = {{port.fd_, POLLOUT, 0}, {stop.fd(), POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (fds[1].revents != 0 || stop.cancelled()) throw DownloadCancelled();
        if (ready < 0) port.lose(std::strerror(errno));
        const short events = fds[0].revents;
        if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) port.lose(lossText(events));
    }
    return true;
}

void purgeUart(SerialPort& port) {
    if (port.isOpen()) ioctl(port.fd(), TCFLSH, TCIOFLUSH);
}

bool raiseUartDtr(SerialPort& port) {
    if (!port.isOpen()) return false;
    int error = 0;
    if (!changeModemLines(port.fd_, TIOCMBIS, TIOCM_DTR, error)) return false;
    if (error != 0)
        port.setup_.log.detail(
            formatMessage("  %s: no DTR line (%s)\n", port.device_.c_str(), std::strerror(error)));
    return true;
}

void closeUart(SerialPort& port) {
    if (!port.isOpen()) return;
    ioctl(port.fd_, TIOCNXCL);
    // Closing the descriptor also releases the lock.
    close(port.fd_);
    port.fd_ = -1;
    port.device_.clear();
    port.lostError_.clear();
    port.timeoutMs_ = 0;
}

}  // namespace korvel
