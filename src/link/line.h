// SPDX-License-Identifier: MIT
// The line to the receiver, whatever carries it: a tty, or the in-memory
// pair of the tests. The protocol code sees only this. Every read carries
// its own time-out, so no exchange depends on what an earlier one set.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/cancel_token.h"

namespace korvel {

// Thrown by a read or write on a line that the device has dropped (an
// adapter unplugged, the other end hung up). what() names the device and
// the error.
class LineLost : public DownloadInterrupted {
  public:
    LineLost(const std::string& device, const std::string& error)
        : DownloadInterrupted(device + ": " + error), device_(device), error_(error) {}
    const std::string& device() const { return device_; }
    const std::string& error() const { return error_; }

  private:
    std::string device_;
    std::string error_;
};

// Where a line's own messages go. The layer above decides what the user is
// told and how much; the line only reports.
struct PortLog {
    std::function<void(const std::string&)> message;  // for the user
    std::function<void(const std::string&)> detail;   // diagnostics, when wanted
    // The system refused the open with error: the layer above says what to
    // do about it.
    std::function<void(const std::string& device, int error)> openRefused;
};

// What a line is opened with: the name the user gave (for messages), the
// device path the caller resolved it to, the stop request that wakes every
// blocked read and write, and the log sink.
struct PortSetup {
    std::string name;
    std::string device;
    const CancelToken* stop = nullptr;
    PortLog log;
};

// How long one read may wait for all its bytes, counted from its start.
// kWaitForAll waits until every byte came: only a stop or a lost line ends
// that wait.
using ReadTimeout = std::optional<std::chrono::milliseconds>;
inline constexpr ReadTimeout kWaitForAll = std::nullopt;

// The end of one read's wait: its start plus its time-out, or none.
class ReadDeadline {
  public:
    explicit ReadDeadline(ReadTimeout timeout);
    // poll()'s wait until the deadline: -1 without one, none once it has
    // passed.
    std::optional<int> pollMilliseconds() const;

  private:
    std::optional<std::chrono::steady_clock::time_point> at_;
};

// What raising DTR came to. A line without modem-control lines (a
// pseudo-terminal, a network bridge, memory) has nothing to raise; that is
// not a failure.
enum class DtrResult { Raised, NoSuchLine, Failed };

class Line {
  public:
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    virtual ~Line() = default;

    virtual bool isOpen() const = 0;
    // The name the user gave, and the device it stands for (for messages).
    virtual const std::string& portName() const = 0;
    virtual const std::string& devicePath() const = 0;
    // Why the line was lost; empty while it stands.
    virtual const std::string& lostError() const = 0;

    // Reads up to count bytes: returns when all have arrived or the time-out
    // has passed (with what arrived, possibly 0). 0 on a closed line. Throws
    // DownloadCancelled when the stop request fires, LineLost when the line
    // is gone.
    virtual std::size_t read(void* buffer, std::size_t count, ReadTimeout timeout) = 0;
    // Writes all bytes; false on a closed line. Throws as read does.
    virtual bool write(const void* data, std::size_t count) = 0;
    // Changes the line rate (after the receiver was told to switch). False,
    // logged, with the line closed, when the line cannot go on at that rate.
    virtual bool setRate(long baud) = 0;
    // Discards both directions' queued data.
    virtual void purge() = 0;
    virtual DtrResult raiseDtr() = 0;
    // Harmless on a line already closed.
    virtual void close() = 0;
};

}  // namespace korvel
