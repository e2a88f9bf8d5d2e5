// SPDX-License-Identifier: MIT
#include "sim/line_end.h"

#include <poll.h>

#include <algorithm>
#include <ctime>

namespace korvel::kvsim {

bool LineEnd::rateMatches() const {
    const auto rate = toolRate();
    return rate && window_.accepts(*rate);
}

uint32_t LineEnd::effectiveRate() const {
    const auto rate = toolRate();
    return rate && window_.accepts(*rate) ? *rate : window_.nominal;
}

std::chrono::nanoseconds LineEnd::lineTime(std::size_t bytes) const {
    return std::chrono::nanoseconds(static_cast<int64_t>(bytes) * 10 * 1000000000LL /
                                    effectiveRate());
}

std::vector<uint8_t> LineEnd::receive(std::size_t max) {
    std::vector<uint8_t> bytes(max);
    const std::size_t n = isOpen() ? readSome(bytes.data(), bytes.size()) : 0;
    if (n == 0) return {};
    bytes.resize(n);
    if (pacing_) {
        // Bytes that were already queued behind the last chunk followed it on
        // the line without a gap; chaining from its end (rather than from now)
        // keeps the wake-up latency of each sleep from adding up.
        const auto now = std::chrono::steady_clock::now();
        const auto start = receiveBacklog_ ? receiveFree_ : std::max(receiveFree_, now);
        receiveFree_ = start + lineTime(bytes.size());
        receiveBacklog_ = queued() > 0;
        sleepUntil(receiveFree_);
    }
    if (!rateMatches()) {
        const std::string junk =
            garble(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        bytes.assign(junk.begin(), junk.end());
    }
    return bytes;
}

std::string LineEnd::transmit(std::string_view bytes) {
    const std::string wire = rateMatches() ? std::string(bytes) : garble(bytes);
    std::size_t done = 0;
    // The chunks of one answer leave back to back: each starts where the one
    // before ended, not when the sleep for it happened to return.
    if (pacing_) transmitFree_ = std::max(transmitFree_, std::chrono::steady_clock::now());
    while (done < wire.size() && isOpen()) {
        std::size_t chunk = wire.size() - done;
        if (pacing_) {
            chunk = std::min<std::size_t>(chunk, 64);
            transmitFree_ += lineTime(chunk);
            sleepUntil(transmitFree_);
        }
        const ssize_t n = writeSome(wire.data() + done, chunk);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 || !awaitRoom()) break;
    }
    return wire.substr(0, done);
}

void LineEnd::sleepUntil(std::chrono::steady_clock::time_point deadline) const {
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

std::string LineEnd::garble(std::string_view bytes) {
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
