// SPDX-License-Identifier: MIT
// The receiver's end of the serial line, whatever carries it (a pty master,
// or an in-memory line to a tool in the same process). Garbles bytes when
// the tool's rate lies outside the receiver UART's window, and can pace the
// bytes at the line rate; the carrier only moves bytes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/line.h"

namespace korvel::kvsim {

class LineEnd {
  public:
    // wakeFd becomes readable when every wait must end (it is never drained).
    explicit LineEnd(int wakeFd) : wakeFd_(wakeFd) {}
    virtual ~LineEnd() = default;
    LineEnd(const LineEnd&) = delete;
    LineEnd& operator=(const LineEnd&) = delete;

    virtual bool isOpen() const = 0;
    // Closes this end: the tool sees a hang-up.
    virtual void close() = 0;
    // The rate the tool set on its end; none when it cannot be known.
    virtual std::optional<uint32_t> toolRate() const = 0;

    enum class Poll { Data, Closed, Idle, Woken };
    // What the line shows now, or after waiting up to timeout (Idle).
    virtual Poll wait(std::optional<std::chrono::milliseconds> timeout) = 0;

    const RateWindow& window() const { return window_; }
    void setWindow(const RateWindow& window) { window_ = window; }
    // Whether the tool's rate lies in the window; a mismatch garbles bytes.
    bool rateMatches() const;
    // The rate bytes travel at: the tool's when it matches, else nominal.
    uint32_t effectiveRate() const;

    // Reads what arrived (up to max bytes), garbled on a rate mismatch.
    // Empty when the tool's end is closed and nothing is left.
    std::vector<uint8_t> receive(std::size_t max);
    // Writes all bytes, garbled on a rate mismatch. Bytes that find no room
    // while the tool's end stays full or closed for a second are dropped.
    // Returns the bytes as they went on the line.
    std::string transmit(std::string_view bytes);

    // Pacing: when on, receive() and transmit() take 10 bits per byte at
    // the effective rate, and sleepFor() really sleeps.
    void setPacing(bool on) { pacing_ = on; }
    bool pacing() const { return pacing_; }
    // Sleeps (woken early by the wake descriptor).
    void sleepUntil(std::chrono::steady_clock::time_point deadline) const;

  protected:
    // What the carrier does: reads what has arrived, up to max bytes (0:
    // nothing); the bytes still queued behind that; writes some bytes
    // (> 0: how many, 0: no room now, -1: the line is gone); waits up to a
    // second for room, false when none came or the wait was woken.
    virtual std::size_t readSome(uint8_t* out, std::size_t max) = 0;
    virtual std::size_t queued() const = 0;
    virtual ssize_t writeSome(const char* data, std::size_t count) = 0;
    virtual bool awaitRoom() = 0;

    const int wakeFd_;

  private:
    std::string garble(std::string_view bytes);
    std::chrono::nanoseconds lineTime(std::size_t bytes) const;

    RateWindow window_ = kMonitorRate;
    bool pacing_ = false;
    uint32_t junkState_ = 0x2545F491;
    std::chrono::steady_clock::time_point receiveFree_{};  // end of the last byte received
    bool receiveBacklog_ = false;  // more bytes were queued when the last chunk was read
    std::chrono::steady_clock::time_point transmitFree_{};
};

}  // namespace korvel::kvsim
