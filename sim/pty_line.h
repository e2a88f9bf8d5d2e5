// SPDX-License-Identifier: MIT
// The receiver's end of the serial line: a pseudo-terminal master. Watches
// the rate the tool set on the slave, garbles bytes when it lies outside the
// receiver UART's window, and can pace the bytes at the line rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/line.h"

namespace korvel::kvsim {

class PtyLine {
  public:
    // Opens the master, sets the slave raw at 38400 baud. wakeFd becomes
    // readable when every wait must end (it is never drained). Throws
    // std::system_error on failure.
    explicit PtyLine(int wakeFd);
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Closes the master: the tool sees a hang-up.
    void close();

    // The rate the tool set on the slave (TCGETS2 on the master).
    std::optional<uint32_t> toolRate() const;
    const RateWindow& window() const { return window_; }
    void setWindow(const RateWindow& window) { window_ = window; }
    // Whether the tool's rate lies in the window; a mismatch garbles bytes.
    bool rateMatches() const;
    // The rate bytes travel at: the tool's when it matches, else nominal.
    uint32_t effectiveRate() const;

    enum class Poll { Data, Closed, Idle, Woken };
    // What the master shows now, or after waiting up to timeout (Idle).
    Poll wait(std::optional<std::chrono::milliseconds> timeout);
    // Reads what arrived (up to max bytes), garbled on a rate mismatch.
    // Empty when the slave is closed and nothing is left.
    std::vector<uint8_t> receive(std::size_t max);
    // Writes all bytes, garbled on a rate mismatch. Bytes that find no room
    // while the slave stays full or closed for a second are dropped.
    // Returns the bytes as they went on the line.
    std::string transmit(std::string_view bytes);

    // Pacing: when on, receive() and transmit() take 10 bits per byte at
    // the effective rate, and sleepFor() really sleeps.
    void setPacing(bool on) { pacing_ = on; }
    bool pacing() const { return pacing_; }
    // Sleeps (woken early by the wake descriptor).
    void sleepUntil(std::chrono::steady_clock::time_point deadline) const;

  private:
    std::string garble(std::string_view bytes);
    std::chrono::nanoseconds lineTime(std::size_t bytes) const;

    int fd_ = -1;
    int wakeFd_;
    std::string slavePath_;
    RateWindow window_ = kMonitorRate;
    bool pacing_ = false;
    uint32_t junkState_ = 0x2545F491;
    std::chrono::steady_clock::time_point receiveFree_{};  // end of the last byte received
    bool receiveBacklog_ = false;  // more bytes were queued when the last chunk was read
    std::chrono::steady_clock::time_point transmitFree_{};
};

}  // namespace korvel::kvsim
