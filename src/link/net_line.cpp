// SPDX-License-Identifier: MIT
#include "link/net_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/byte_order.h"
#include "base/output.h"

namespace korvel {
namespace {

// How long a close waits for the server to take the last bytes, and then
// for its port to send them.
constexpr std::chrono::milliseconds kCloseWait{500};
constexpr std::chrono::milliseconds kPortDrainWait{200};

std::string secondsText(std::chrono::milliseconds wait) {
    return formatMessage("%g s", std::chrono::duration<double>(wait).count());
}

// Waits on the socket and the stop request; the socket's events, 0 on
// time-out. Throws DownloadCancelled on a stop.
short pollWith(int fd, short events, const CancelToken& stop, int waitMs) {
    while (true) {
        pollfd fds[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
        const int ready = poll(fds, 2, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (fds[1].revents != 0 || stop.cancelled()) throw DownloadCancelled();
        if (ready < 0) return POLLERR;
        return fds[0].revents;
    }
}

// One address tried within the deadline: the socket, or -1 with error set.
int connectTo(const addrinfo& address, const CancelToken& stop, const ReadDeadline& deadline,
              int& error) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    error = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        const std::optional<int> waitMs = deadline.pollMilliseconds();
        const short events = waitMs ? pollWith(fd, POLLOUT, stop, *waitMs) : 0;
        socklen_t size = sizeof error;
        if (events == 0)
            error = ETIMEDOUT;
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
    }
    if (error != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    // Every command is a few bytes that the receiver waits for.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A server that vanished without a word is found out by the watchdog
    // first; keep-alive ends the connection for good behind it.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    return fd;
}

// Reads and drops what the server still sends until it closes its end,
// for a short time at most.
void drainUntilClosed(int fd) {
    const ReadDeadline deadline(kCloseWait);
    for (std::optional<int> waitMs; (waitMs = deadline.pollMilliseconds());) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, *waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        std::array<uint8_t, 4096> scratch{};
        const ssize_t n = ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
}

std::optional<uint32_t> baudOf(const std::vector<uint8_t>& value) {
    if (value.size() != 4) return std::nullopt;
    return readBigEndian32(value.data());
}

}  // namespace

NetLine::NetLine(const PortSetup& setup, PortUrl url)
    : setup_(setup), url_(std::move(url)), shownUrl_(portNameShown(setup.device)) {}

NetLine::~NetLine() {
    close();
}

std::unique_ptr<NetLine> openNetLine(const PortSetup& setup, long baud) {
    PortUrlParse parsed = parsePortUrl(setup.device);
    auto line = std::make_unique<NetLine>(setup, parsed.url.value_or(PortUrl{}));
    if (!parsed.url) {
        setup.log.message(
            formatMessage("Can not init Uart %s at %li Baud\n", setup.name.c_str(), baud));
        setup.log.message(
            formatMessage("  %s: %s\n", line->shownUrl_.c_str(), parsed.error.c_str()));
    } else {
        static_cast<void>(line->open(baud));
    }
    return line;
}

bool NetLine::openFailed(long baud, const std::string& cause) {
    close();
    setup_.log.message(
        formatMessage("Can not init Uart %s at %li Baud\n", setup_.name.c_str(), baud));
    setup_.log.message(formatMessage("  %s: %s\n", url_.hostAndPort().c_str(), cause.c_str()));
    return false;
}

int NetLine::connectSocket() {
    const CancelToken& stop = *setup_.stop;
    stop.check();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(url_.port);
    // May block on a slow name server; the stop is looked at on both sides.
    const int resolved = getaddrinfo(url_.host.c_str(), service.c_str(), &hints, &found);
    stop.check();
    if (resolved != 0) {
        connectError_ = resolved == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(resolved);
        return -1;
    }
    const ReadDeadline deadline(url_.timeout);
    int error = ETIMEDOUT;
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        try {
            fd = connectTo(*a, stop, deadline, error);
        } catch (...) {
            freeaddrinfo(found);
            throw;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) connectError_ = std::strerror(error);
    return fd;
}

bool NetLine::open(long baud) {
    if (baud <= 0 || baud > static_cast<long>(std::numeric_limits<uint32_t>::max())) {
        const std::string mode = formatMessage("%s: %li,n,8,1", setup_.name.c_str(), baud);
        setup_.log.message(formatMessage("illegal data in DCB %s", mode.c_str()));
        return false;
    }
    fd_ = connectSocket();
    if (fd_ < 0) return openFailed(baud, connectError_);
    try {
        return !telnet() || negotiate(baud);
    } catch (const LineLost& lost) {
        // ser2net closes at once on a port that another client holds.
        return openFailed(baud, lost.error());
    }
}

// Offers the options, waits for the server to take COM-PORT-OPTION, then
// sets 8N1 without flow control at the rate and waits for the rate's
// acknowledgement: the first byte of the download meets a line that is set.
// All of it within one time-out.
bool NetLine::negotiate(long baud) {
    send(TelnetCodec::openingOffers());
    const ReadDeadline deadline(url_.timeout);
    while (!codec_.comPortAgreed() && !codec_.comPortRefused())
        if (!receive(deadline))
            return openFailed(
                baud, "no answer to the telnet negotiation within " + secondsText(url_.timeout));
    if (codec_.comPortRefused())
        return openFailed(baud, "the server does not offer RFC 2217 (COM-PORT-OPTION)");
    using namespace telnet;
    const uint8_t dataSize = 8;
    std::string setup = TelnetCodec::comPortCommand(kSetDataSize, {&dataSize, 1});
    setup += TelnetCodec::comPortCommand(kSetParity, {&kParityNone, 1});
    setup += TelnetCodec::comPortCommand(kSetStopSize, {&kStopSizeOne, 1});
    setup += TelnetCodec::comPortCommand(kSetControl, {&kControlNoFlowControl, 1});
    send(setup);
    if (!sendRate(baud, deadline))
        return openFailed(baud, "no acknowledgement of " + std::to_string(baud) + " Baud within " +
                                    secondsText(url_.timeout));
    // The framing's replies are not waited for; none may pass for a later one.
    replies_.clear();
    return true;
}

bool NetLine::receive(const ReadDeadline& deadline) {
    const std::optional<int> waitMs = deadline.pollMilliseconds();
    if (!waitMs) return false;
    const short events = pollWith(fd_, POLLIN, *setup_.stop, *waitMs);
    if (events == 0) return false;
    std::array<uint8_t, 4096> wire{};
    const ssize_t n = ::recv(fd_, wire.data(), wire.size(), MSG_DONTWAIT);
    if (n == 0) lose("connection closed by the server");
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return true;
        lose(std::strerror(errno));
    }
    const std::span<const uint8_t> got(wire.data(), static_cast<std::size_t>(n));
    if (!telnet()) {
        inbox_.insert(inbox_.end(), got.begin(), got.end());
        return true;
    }
    codec_.receive(got, inbox_);
    if (std::string answers = codec_.takeAnswers(); !answers.empty()) send(answers);
    for (ComPortReply& reply : codec_.takeReplies()) replies_.push_back(std::move(reply));
    return true;
}

std::optional<ComPortReply> NetLine::awaitReply(uint8_t command, const ReadDeadline& deadline) {
    const uint8_t code = command + telnet::kServerReply;
    while (true) {
        const auto it = std::find_if(replies_.begin(), replies_.end(),
                                     [code](const ComPortReply& r) { return r.code == code; });
        if (it != replies_.end()) {
            ComPortReply reply = std::move(*it);
            // Replies to earlier commands of the same kind are answered too.
            replies_.erase(replies_.begin(), it + 1);
            return reply;
        }
        if (!receive(deadline)) return std::nullopt;
    }
}

bool NetLine::sendRate(long baud, const ReadDeadline& deadline) {
    send(TelnetCodec::setBaudRate(static_cast<uint32_t>(baud)));
    const std::optional<ComPortReply> reply = awaitReply(telnet::kSetBaudRate, deadline);
    if (!reply) return false;
    const std::optional<uint32_t> set = baudOf(reply->value);
    if (set && *set != static_cast<uint32_t>(baud))
        setup_.log.message(formatMessage("  %s: the server set %lu Baud for %li\n",
                                         shownUrl_.c_str(), static_cast<unsigned long>(*set),
                                         baud));
    return true;
}

std::size_t NetLine::read(void* buffer, std::size_t count, ReadTimeout timeout) {
    if (!isOpen() || count == 0) return 0;
    setup_.stop->check();
    throwIfLost();
    const ReadDeadline deadline(timeout);
    while (inbox_.size() < count && receive(deadline)) {
    }
    const std::size_t got = std::min(count, inbox_.size());
    std::copy_n(inbox_.begin(), got, static_cast<uint8_t*>(buffer));
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(got));
    return got;
}

bool NetLine::write(const void* data, std::size_t count) {
    if (!isOpen()) return false;
    setup_.stop->check();
    throwIfLost();
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), count);
    std::string wire;
    if (telnet())
        TelnetCodec::encodeData(bytes, wire);
    else
        wire.assign(bytes.begin(), bytes.end());
    send(wire);
    wrote_ = true;
    return true;
}

void NetLine::send(const std::string& wire) {
    std::size_t done = 0;
    while (done < wire.size()) {
        const ssize_t n =
            ::send(fd_, wire.data() + done, wire.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) lose(std::strerror(errno));
        // The socket's queue is full: wait for room or a stop request.
        const short events = pollWith(fd_, POLLOUT, *setup_.stop, -1);
        if ((events & (POLLERR | POLLNVAL)) != 0) {
            int error = 0;
            socklen_t size = sizeof error;
            getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
            lose(std::strerror(error != 0 ? error : EPIPE));
        }
    }
}

bool NetLine::setRate(long baud) {
    if (!isOpen()) return false;
    if (!telnet()) {
        setup_.log.message(
            formatMessage("  %s: a raw TCP port keeps the rate its server sets; "
                          "cannot switch to %li Baud\n",
                          shownUrl_.c_str(), baud));
        close();
        return false;
    }
    if (baud <= 0 || baud > static_cast<long>(std::numeric_limits<uint32_t>::max()) ||
        !sendRate(baud, ReadDeadline(url_.timeout))) {
        setup_.log.message(formatMessage("  %s: the server did not acknowledge %li Baud\n",
                                         shownUrl_.c_str(), baud));
        close();
        return false;
    }
    return true;
}

void NetLine::purge() {
    if (!isOpen()) return;
    if (telnet()) {
        send(TelnetCodec::comPortCommand(telnet::kPurgeData, {&telnet::kPurgeBoth, 1}));
        // What came before the acknowledgement was on the line before the
        // purge.
        if (!awaitReply(telnet::kPurgeData, ReadDeadline(url_.timeout)))
            setup_.log.detail(formatMessage("  %s: the server did not acknowledge the purge\n",
                                            shownUrl_.c_str()));
    }
    inbox_.clear();
}

DtrResult NetLine::raiseDtr() {
    if (!isOpen()) return DtrResult::Failed;
    if (telnet() && !url_.ignoreSetControl) {
        send(TelnetCodec::comPortCommand(telnet::kSetControl, {&telnet::kControlDtrOn, 1}));
        const auto wait = std::min<std::chrono::milliseconds>(url_.timeout, kDtrAnswerWait);
        if (awaitReply(telnet::kSetControl, ReadDeadline(wait))) return DtrResult::Raised;
        if (!dtrUnansweredSaid_)
            setup_.log.message(
                formatMessage("  %s: the server did not acknowledge DTR; going on without it\n",
                              shownUrl_.c_str()));
        dtrUnansweredSaid_ = true;
        return DtrResult::NoSuchLine;
    }
    setup_.log.detail(formatMessage("  %s: no DTR line (%s)\n", shownUrl_.c_str(),
                                    telnet() ? "ign_set_control" : "raw TCP"));
    return DtrResult::NoSuchLine;
}

void NetLine::lose(const std::string& error) {
    lostError_ = error;
    throw LineLost(shownUrl_, lostError_);
}

void NetLine::throwIfLost() const {
    if (!lostError_.empty()) throw LineLost(shownUrl_, lostError_);
}

void NetLine::close() {
    if (!isOpen()) return;
    // The last bytes written (the command that starts the new firmware)
    // must reach the receiver, but a server flushes its port's output as
    // the connection ends, and nothing in the protocol says when the port
    // has sent them. An RFC 2217 server answers the question for its rate
    // only after it has passed on the bytes before it; then the port has a
    // moment to send them. A close with unread bytes would reset the
    // connection: the server's own end of it says it has taken everything.
    if (lostError_.empty() && wrote_) {
        try {
            if (telnet()) {
                send(TelnetCodec::setBaudRate(0));
                awaitReply(telnet::kSetBaudRate, ReadDeadline(kCloseWait));
            }
            setup_.stop->sleepFor(kPortDrainWait);
        } catch (const DownloadInterrupted&) {
            // Stopped or lost meanwhile: nothing more to hand over.
        }
        if (lostError_.empty() && ::shutdown(fd_, SHUT_WR) == 0) drainUntilClosed(fd_);
    }
    ::close(fd_);
    fd_ = -1;
    wrote_ = false;
    lostError_.clear();
    inbox_.clear();
    replies_.clear();
    codec_ = TelnetCodec();
}

}  // namespace korvel
