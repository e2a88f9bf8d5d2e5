// SPDX-License-Identifier: MIT
#include "sim/memory_end.h"

#include <poll.h>

namespace korvel::kvsim {

MemoryEnd::MemoryEnd(std::unique_ptr<MemoryLine> end, int wakeFd)
    : LineEnd(wakeFd), end_(std::move(end)) {}

std::optional<uint32_t> MemoryEnd::toolRate() const {
    if (!end_->isOpen()) return std::nullopt;
    return static_cast<uint32_t>(end_->peerRate());
}

LineEnd::Poll MemoryEnd::wait(std::optional<std::chrono::milliseconds> timeout) {
    const auto look = [this]() -> std::optional<Poll> {
        if (!end_->isOpen()) return Poll::Closed;
        if (end_->waiting() > 0) return Poll::Data;
        if (!end_->peerOpen()) return Poll::Closed;
        return std::nullopt;
    };
    if (const auto now = look()) return *now;
    pollfd fds[2] = {{end_->readableFd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
    const int ready = ::poll(fds, 2, ms);
    if (ready < 0) return Poll::Idle;  // a signal: the caller looks again
    if (fds[1].revents & POLLIN) return Poll::Woken;
    if (const auto after = look()) return *after;
    // A signal for bytes that an earlier take already got: clear it, so
    // that the next wait sleeps.
    if (ready > 0) end_->take(nullptr, 0);
    return Poll::Idle;
}

ssize_t MemoryEnd::writeSome(const char* data, std::size_t count) {
    return end_->deliver(data, count) ? static_cast<ssize_t>(count) : -1;
}

}  // namespace korvel::kvsim
