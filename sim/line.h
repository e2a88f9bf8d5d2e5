// SPDX-License-Identifier: MIT
// What the receiver's programs (boot monitor, flash loader) see of the
// serial line and the hardware around it. The simulator implements it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace korvel::kvsim {

// The rates at which the receiver's UART understands the tool: a nominal
// rate and the inclusive window of tool rates that still work.
struct RateWindow {
    uint32_t nominal;
    uint32_t low;
    uint32_t high;
    bool accepts(uint32_t rate) const { return rate >= low && rate <= high; }
};

// Start-up rate, with a real UART's tolerance of 2 %.
inline constexpr RateWindow kMonitorRate{38400, 37632, 39168};
// The loader's faster rates, as the tool's baud windows define them.
inline constexpr RateWindow kRate57600{57600, 55296, 59904};
inline constexpr RateWindow kRate96000{96000, 92160, 99840};
inline constexpr RateWindow kRate128000{128000, 122880, 133120};
inline constexpr RateWindow kRate192000{192000, 184320, 199680};

class Line {
  public:
    virtual ~Line() = default;

    // Bytes to the tool.
    virtual void send(std::string_view bytes) = 0;
    // A place where the tool discards whatever arrives: noise may go here.
    virtual void noise() = 0;
    // The receiver's UART changes its rate.
    virtual void switchRate(const RateWindow& window) = 0;
    // The receiver drops the line (like an unplugged cable).
    virtual void hangup() = 0;
    // A flash operation that keeps the loader busy for the given time.
    virtual void flashBusy(std::chrono::nanoseconds duration) = 0;
    // An erase that runs in the background until awaitErase().
    virtual void startErase(std::chrono::nanoseconds duration) = 0;
    virtual void awaitErase() = 0;
    // The loader handed the receiver back ("G" or "r"): the flash is final.
    virtual void handedBack() = 0;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // The RTC count starts. An unpaced run lets it count a moment before it
    // answers, so that the tool's frequency measurement spans more than the
    // scheduling jitter of a fast download.
    virtual void rtcStarted() = 0;
};

}  // namespace korvel::kvsim
