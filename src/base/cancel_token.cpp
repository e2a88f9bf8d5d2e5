// SPDX-License-Identifier: MIT
#include "base/cancel_token.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace korvel {

// Holds a stop request twice: as a flag that is cheap to test and as an eventfd counter that wakes
// a poll. Nothing reads the counter on waking, so it stays readable for every waiter until it is
// reset.
CancelToken::CancelToken() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

CancelToken::~CancelToken() {
    close(fd_);
}

void CancelToken::cancel() {
    // Set before the write, so that a thread woken by the descriptor already finds the flag.
    cancelled_.store(true);
    const uint64_t one = 1;
    // A full counter already wakes every waiter; nothing else can fail here.
    [[maybe_unused]] auto n = write(fd_, &one, sizeof one);
}

void CancelToken::reset() {
    uint64_t value = 0;
    // One read takes the whole counter and zeroes it; the next fails at once and ends the loop.
    while (read(fd_, &value, sizeof value) > 0) {
    }
    cancelled_.store(false);
}

void CancelToken::check() const {
    if (cancelled()) throw DownloadCancelled();
}

void CancelToken::sleepFor(std::chrono::milliseconds duration) const {
    check();
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        // Rounded up: a pause never ends before its time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd_, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0 || cancelled()) throw DownloadCancelled();
        // A signal only cuts the poll short: the next round waits for what is left until the fixed
        // deadline.
        if (r < 0 && errno != EINTR) return;
    }
}

}  // namespace korvel
