// The serial line to the receiver: a POSIX tty opened exclusively, raw 8N1
// at any integer baud rate, with a total read time-out and a cancel handle
// that wakes every blocked read or write at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/context.h"

namespace korvel {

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

  private:
    friend SerialPort initUart(Context& ctx, std::string_view portName, long baud);
    friend bool setUartTimeout(SerialPort& port, uint32_t milliseconds);
    friend std::size_t readUart(SerialPort& port, void* buffer, std::size_t count);
    friend bool writeUart(SerialPort& port, const void* data, std::size_t count);
    friend bool raiseUartDtr(SerialPort& port);
    friend void closeUart(SerialPort& port);

    int fd_ = -1;
    std::string device_;
    uint32_t timeoutMs_ = 0;  // 0: wait for all bytes
    Context* ctx_ = nullptr;  // the download: its stop request, and detail lines
};

// Opens the named port ("COM<n>", a device path, see portDevicePath) at the
// given rate. On failure logs why and returns no port.
SerialPort initUart(Context& ctx, std::string_view portName, long baud);
// Total time-out of every following read, in milliseconds; 0 = none.
bool setUartTimeout(SerialPort& port, uint32_t milliseconds);
// Reads up to count bytes: returns when all have arrived or the time-out has
// passed (with what arrived, possibly 0). 0 on no port or a closed line.
// Throws DownloadCancelled when the stop request fires.
std::size_t readUart(SerialPort& port, void* buffer, std::size_t count);
// Writes all bytes. Throws DownloadCancelled when the stop request fires.
bool writeUart(SerialPort& port, const void* data, std::size_t count);
// Discards both directions' queued data.
void purgeUart(SerialPort& port);
bool raiseUartDtr(SerialPort& port);
// Harmless on no port and on a port already closed.
void closeUart(SerialPort& port);

}  // namespace korvel
