// SPDX-License-Identifier: MIT
// The serial line to the receiver: a POSIX tty opened exclusively, raw 8N1
// at any integer baud rate, with a total read time-out and a cancel handle
// that wakes every blocked read or write at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/cancel_token.h"

namespace korvel {

// Thrown by a read or write on a line that the device has dropped (an
// adapter unplugged, the other end hung up). what() names the device and
// the error. Like DownloadCancelled, only the worker's thread entry catches it.
class LineLost : public std::runtime_error {
  public:
    LineLost(const std::string& device, const std::string& error)
        : std::runtime_error(device + ": " + error), device_(device), error_(error) {}
    const std::string& device() const { return device_; }
    const std::string& error() const { return error_; }

  private:
    std::string device_;
    std::string error_;
};

// Where a port's own lines go. The layer above decides what the user is
// told and how much; the port only reports.
struct PortLog {
    std::function<void(const std::string&)> message;  // for the user
    std::function<void(const std::string&)> detail;   // diagnostics, when wanted
    // The system refused the open with error: the layer above says what to
    // do about it.
    std::function<void(const std::string& device, int error)> openRefused;
};

// What a port is opened with: the name the user gave (for messages), the
// device path the caller resolved it to, the stop request that wakes every
// blocked read and write, and the log sink.
struct PortSetup {
    std::string name;
    std::string device;
    const CancelToken* stop = nullptr;
    PortLog log;
};

// An open serial device, or no port. Move-only; closes itself when destroyed.
class SerialPort {
  public:
    SerialPort() = default;
    SerialPort(SerialPort&& other) noexcept;
    SerialPort& operator=(SerialPort&& other) noexcept;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& devicePath() const { return device_; }
    // Why the line was lost; empty while it stands.
    const std::string& lostError() const { return lostError_; }

  private:
    friend SerialPort initUart(const PortSetup& setup, long baud);
    friend SerialPort reopenUart(SerialPort& port, long baud);
    friend bool setUartTimeout(SerialPort& port, uint32_t milliseconds);
    friend std::size_t readUart(SerialPort& port, void* buffer, std::size_t count);
    friend bool writeUart(SerialPort& port, const void* data, std::size_t count);
    friend bool raiseUartDtr(SerialPort& port);
    friend void closeUart(SerialPort& port);

    // Marks the line lost and throws LineLost; from then on every read and
    // write throws again without touching the device.
    [[noreturn]] void lose(const std::string& error);
    // One read after poll() reported events: the bytes it brought (0: none
    // yet); throws LineLost when the device is gone.
    std::size_t readReady(unsigned char* out, std::size_t count, short events);
    void throwIfLost() const;

    int fd_ = -1;
    std::string device_;
    std::string lostError_;
    uint32_t timeoutMs_ = 0;  // 0: wait for all bytes
    PortSetup setup_;
};

// Opens setup.device at the given rate. On failure logs why and returns no
// port.
SerialPort initUart(const PortSetup& setup, long baud);
// Closes the port and opens its device again with the same setup at another
// rate (after the receiver was told to switch). No port when that fails.
SerialPort reopenUart(SerialPort& port, long baud);
// Total time-out of every following read, in milliseconds; 0 = none.
bool setUartTimeout(SerialPort& port, uint32_t milliseconds);
// Reads up to count bytes: returns when all have arrived or the time-out has
// passed (with what arrived, possibly 0). 0 on no port. Throws
// DownloadCancelled when the stop request fires, LineLost when the device
// reports a hang-up or an error.
std::size_t readUart(SerialPort& port, void* buffer, std::size_t count);
// Writes all bytes; false on no port. Throws DownloadCancelled when the stop
// request fires, LineLost when the device is gone.
bool writeUart(SerialPort& port, const void* data, std::size_t count);
// Discards both directions' queued data.
void purgeUart(SerialPort& port);
bool raiseUartDtr(SerialPort& port);
// Harmless on no port and on a port already closed.
void closeUart(SerialPort& port);

}  // namespace korvel
