// SPDX-License-Identifier: MIT
// The tool's end of the line for simulator tests: the pty slave opened with
// plain POSIX calls, raw 8N1 at any rate (termios2), reads with deadlines.
#pragma once

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::kvsim::test {

inline constexpr auto kReplyTimeout = std::chrono::seconds(10);  // safety only

class SimClient {
  public:
    SimClient() = default;
    SimClient(const std::string& path, uint32_t rate) { open(path, rate); }
    ~SimClient() { close(); }
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    bool open(const std::string& path, uint32_t rate) {
        close();
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        return fd_ >= 0 && setRate(rate);
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool isOpen() const { return fd_ >= 0; }

    bool setRate(uint32_t rate) {
        struct termios2 tio {};
        if (ioctl(fd_, TCGETS2, &tio) != 0) return false;
        tio.c_iflag = 0;
        tio.c_oflag = 0;
        tio.c_lflag = 0;
        tio.c_cflag =
            (tio.c_cflag & ~(CBAUD | CSIZE | PARENB | CSTOPB)) | CS8 | CREAD | CLOCAL | BOTHER;
        tio.c_ispeed = tio.c_ospeed = rate;
        return ioctl(fd_, TCSETS2, &tio) == 0;
    }

    void write(std::string_view bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0) return;
            }
        }
    }
    void write(char c) const { write(std::string_view(&c, 1)); }
    void writeLe32(uint32_t value) const {
        char bytes[4];
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
        write(std::string_view(bytes, 4));
    }

    // Exactly count bytes, or what arrived before the deadline.
    std::string read(std::size_t count, std::chrono::milliseconds timeout = kReplyTimeout) const {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - out.size()));
            if (n <= 0) {
                if (p.revents & (POLLHUP | POLLERR)) break;
                continue;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Bytes up to and including the first one in stops; nullopt on time-out.
    std::optional<std::string> readThrough(
        std::string_view stops, std::chrono::milliseconds timeout = kReplyTimeout) const {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const std::string c = read(1, std::max(left, std::chrono::milliseconds(0)));
            if (c.empty()) return std::nullopt;
            out += c;
            if (stops.find(c[0]) != std::string_view::npos) return out;
        }
    }
    // Everything that arrives within the time (for checking that nothing does).
    std::string drain(std::chrono::milliseconds time) const { return read(1 << 20, time); }

  private:
    int fd_ = -1;
};

// "$text#cs" as the tool frames a packet.
inline std::string gdbPacket(std::string_view text) {
    uint8_t sum = 0;
    for (const char c : text) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", sum);
    return "$" + std::string(text) + "#" + digits;
}

// One monitor exchange as the tool reads it: the acknowledgement, then (after
// "+") bytes up to "$" discarded, the raw reply text and its checksum digits.
struct GdbReply {
    char ack = 0;
    std::string text;      // raw, before run-length expansion
    std::string checksum;  // the two digits as received
    bool checksumOk = false;
};

inline std::optional<GdbReply> gdbExchange(const SimClient& client, std::string_view text,
                                           bool wantReply = true) {
    client.write(gdbPacket(text));
    GdbReply reply;
    const auto ack = client.readThrough("+-");
    if (!ack) return std::nullopt;
    reply.ack = ack->back();
    if (reply.ack != '+' || !wantReply) return reply;
    if (!client.readThrough("$")) return std::nullopt;
    uint8_t sum = 0;
    for (;;) {
        const std::string c = client.read(1);
        if (c.empty()) return std::nullopt;
        if (c[0] == '#') break;
        reply.text += c;
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c[0]));
        if (c[0] == '*') {  // the count byte is taken unexamined
            const std::string count = client.read(1);
            if (count.empty()) return std::nullopt;
            reply.text += count;
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(count[0]));
        }
    }
    reply.checksum = client.read(2);
    reply.checksumOk =
        reply.checksum.size() == 2 && std::strtoul(reply.checksum.c_str(), nullptr, 16) == sum;
    return reply;
}

// The tool's run-length expansion: "x*" and a count byte n give n - 28 times x.
inline std::string expandRunLength(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (i + 2 < raw.size() + 0 && raw[i + 1] == '*') {
            const int count = static_cast<uint8_t>(raw[i + 2]);
            if (count > 28) out.append(static_cast<std::size_t>(count - 28), raw[i]);
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

inline std::string le32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

inline uint32_t fromLe32(std::string_view bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[i]);
    return value;
}

}  // namespace korvel::kvsim::test
