// SPDX-License-Identifier: MIT
// A line in memory: two connected ends, each a Line, for a receiver served
// in the same process (kvsim in the tests and fuzzers). What one end writes
// the other reads; closing an end is a hang-up for the other; a rate change
// is recorded for the other end to see. No modem-control lines.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "link/line.h"

namespace korvel {

class MemoryLine final : public Line {
  public:
    // Two open ends at 38400 baud. Each end's setup names it, gives its stop
    // request (none: only the time-out and a hang-up end a wait) and its log.
    static std::pair<std::unique_ptr<MemoryLine>, std::unique_ptr<MemoryLine>> pair(
        const PortSetup& first, const PortSetup& second);
    ~MemoryLine() override;

    bool isOpen() const override;
    const std::string& portName() const override { return setup_.name; }
    const std::string& devicePath() const override { return setup_.device; }
    const std::string& lostError() const override { return lostError_; }
    std::size_t read(void* buffer, std::size_t count, ReadTimeout timeout) override;
    bool write(const void* data, std::size_t count) override;
    // Any rate above 0 is carried; the other end sees it as peerRate().
    bool setRate(long baud) override;
    // Drops what waits to be read here; what this end wrote has already
    // reached the other end, as if the line had carried it.
    void purge() override;
    DtrResult raiseDtr() override { return isOpen() ? DtrResult::NoSuchLine : DtrResult::Failed; }
    void close() override;

    // For a peer that serves its end from an event loop of its own, without
    // blocking and without exceptions:
    // a descriptor that becomes readable when bytes arrive here or the other
    // end closes (check waiting() and peerOpen() after it woke);
    int readableFd() const;
    // the bytes waiting here now, and taking up to max of them;
    std::size_t waiting() const;
    std::size_t take(void* buffer, std::size_t max);
    // sending all bytes to the other end: false (nothing sent) when it is
    // closed;
    bool deliver(const void* data, std::size_t count);
    bool peerOpen() const;
    // the rate the other end last set.
    long peerRate() const;

  private:
    struct Shared;
    MemoryLine(std::shared_ptr<Shared> shared, int side, PortSetup setup);
    // Marks the line lost and throws LineLost; later reads and writes throw
    // again.
    [[noreturn]] void lose();
    void throwIfLost() const;
    void checkStop() const;
    // Takes up to max waiting bytes; peerGone when none waited and the other
    // end has closed.
    std::size_t takeSome(void* buffer, std::size_t max, bool& peerGone);
    // Waits until bytes may have arrived or the time-out passes (false).
    bool awaitSignal(int waitMs) const;

    std::shared_ptr<Shared> shared_;
    int side_;
    PortSetup setup_;
    std::string lostError_;
};

}  // namespace korvel
