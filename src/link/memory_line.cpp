// SPDX-License-Identifier: MIT
#include "link/memory_line.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>

namespace korvel {
namespace {

// What a read or write on an end whose other end closed reports, as a tty
// whose other side hung up does.
constexpr const char* kHungUp = "hung up";
constexpr long kStartRate = 38400;

// Adds one to the eventfd's counter, so several signals before a drain merge into one wake-up. The
// result can be ignored: a write refused because the counter is full leaves the descriptor
// readable anyway.
void signal(int fd) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

// One read sets the counter back to zero. When it is zero already, the non-blocking descriptor
// makes the read fail at once instead of waiting.
void drain(int fd) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
}

}  // namespace

// Both ends' state. toward[i] holds the bytes end i has still to read;
// wake[i] becomes readable when bytes join it or the other end closes.
struct MemoryLine::Shared {
    Shared() {
        for (int& fd : wake) {
            fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
        }
    }
    ~Shared() {
        for (const int fd : wake) ::close(fd);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Guards toward, open and rate. The wake descriptors do not change after construction and are
    // used without it.
    std::mutex mutex;
    std::array<std::deque<uint8_t>, 2> toward;
    std::array<int, 2> wake{-1, -1};
    std::array<bool, 2> open{true, true};
    std::array<long, 2> rate{kStartRate, kStartRate};
};

std::pair<std::unique_ptr<MemoryLine>, std::unique_ptr<MemoryLine>> MemoryLine::pair(
    const PortSetup& first, const PortSetup& second) {
    // Both ends own this state together, so it and its descriptors last until the second end is
    // gone, and an end left alone can still see that its peer closed.
    auto shared = std::make_shared<Shared>();
    return {std::unique_ptr<MemoryLine>(new MemoryLine(shared, 0, first)),
            std::unique_ptr<MemoryLine>(new MemoryLine(shared, 1, second))};
}

MemoryLine::MemoryLine(std::shared_ptr<Shared> shared, int side, PortSetup setup)
    : shared_(std::move(shared)), side_(side), setup_(std::move(setup)) {}

MemoryLine::~MemoryLine() {
    close();
}

bool MemoryLine::isOpen() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->open[side_];
}

void MemoryLine::lose() {
    lostError_ = kHungUp;
    throw LineLost(setup_.device, lostError_);
}

void MemoryLine::throwIfLost() const {
    if (!lostError_.empty()) throw LineLost(setup_.device, lostError_);
}

void MemoryLine::checkStop() const {
    if (setup_.stop) setup_.stop->check();
}

bool MemoryLine::awaitSignal(int waitMs) const {
    // poll skips a negative descriptor, so without a stop request just the wake descriptor counts.
    std::array<pollfd, 2> fds{{{shared_->wake[side_], POLLIN, 0}, {-1, POLLIN, 0}}};
    if (setup_.stop) fds[1].fd = setup_.stop->fd();
    int ready = 0;
    do {
        ready = ::poll(fds.data(), fds.size(), waitMs);
    } while (ready < 0 && errno == EINTR);
    // Checked before the result is used, so a stop wins over bytes that arrived at the same time.
    checkStop();
    return ready > 0;
}

std::size_t MemoryLine::read(void* buffer, std::size_t count, ReadTimeout timeout) {
    if (!isOpen() || count == 0) return 0;
    checkStop();
    throwIfLost();
    // Made once, outside the loop, so that all the waits of one read share a single time-out.
    const ReadDeadline deadline(timeout);
    auto* out = static_cast<uint8_t*>(buffer);
    std::size_t got = 0;
    for (;;) {
        bool peerGone = false;
        got += takeSome(out + got, count - got, peerGone);
        if (got == count) return got;
        // Bytes that came before the hang-up are still taken; the read after
        // them reports the loss.
        if (peerGone) lose();
        const std::optional<int> waitMs = deadline.pollMilliseconds();
        // On a time-out the bytes taken so far are returned as a short count; they are not put
        // back into the queue.
        if (!waitMs || !awaitSignal(*waitMs)) return got;
    }
}

bool MemoryLine::write(const void* data, std::size_t count) {
    if (!isOpen()) return false;
    checkStop();
    throwIfLost();
    if (!deliver(data, count)) lose();
    return true;
}

bool MemoryLine::deliver(const void* data, std::size_t count) {
    const int peer = 1 - side_;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->open[peer]) return false;
        const auto* in = static_cast<const uint8_t*>(data);
        shared_->toward[peer].insert(shared_->toward[peer].end(), in, in + count);
    }
    // Has to follow the insert: a reader woken earlier could reset the signal, find the queue
    // empty and sleep on beside the new bytes. Outside the lock, the woken reader need not wait
    // for the mutex.
    signal(shared_->wake[peer]);
    return true;
}

bool MemoryLine::setRate(long baud) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->open[side_] || baud <= 0) return false;
    shared_->rate[side_] = baud;
    return true;
}

void MemoryLine::purge() {
    std::lock_guard lock(shared_->mutex);
    // The wake descriptor may stay readable, which costs the next wait no more than one look at an
    // empty queue.
    shared_->toward[side_].clear();
}

void MemoryLine::close() {
    {
        std::lock_guard lock(shared_->mutex);
        // Makes a second close harmless, such as the destructor's after an explicit one, and
        // spares the peer another signal.
        if (!shared_->open[side_]) return;
        shared_->open[side_] = false;
        // Drops just what this end had still to read; what it wrote stays in the peer's queue and
        // can be read after the close.
        shared_->toward[side_].clear();
    }
    lostError_.clear();
    signal(shared_->wake[1 - side_]);
}

int MemoryLine::readableFd() const {
    // The descriptor belongs to the shared state, so the caller may poll it but must not close it.
    return shared_->wake[side_];
}

std::size_t MemoryLine::waiting() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->toward[side_].size();
}

// Resets the wake descriptor even when bytes are left over: with 10 waiting and a max of 4, 6
// remain and no longer wake a poll. An event loop should therefore go on taking until waiting() is
// 0.
std::size_t MemoryLine::take(void* buffer, std::size_t max) {
    bool peerGone = false;
    return takeSome(buffer, max, peerGone);
}

std::size_t MemoryLine::takeSome(void* buffer, std::size_t max, bool& peerGone) {
    // Reset before looking, so that bytes that come after the look wake the
    // next wait.
    drain(shared_->wake[side_]);
    std::lock_guard lock(shared_->mutex);
    std::deque<uint8_t>& queue = shared_->toward[side_];
    const std::size_t n = std::min(max, queue.size());
    std::copy_n(queue.begin(), n, static_cast<uint8_t*>(buffer));
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    // Under the same lock: bytes sent just before a close are never missed.
    peerGone = n == 0 && !shared_->open[1 - side_];
    return n;
}

bool MemoryLine::peerOpen() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->open[1 - side_];
}

long MemoryLine::peerRate() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->rate[1 - side_];
}

}  // namespace korvel
