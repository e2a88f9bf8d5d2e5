// SPDX-License-Identifier: MIT
// The line on a POSIX tty: the device opened exclusively, raw 8N1 at any
// integer baud rate, reads with a total time-out each and a cancel handle
// that wakes every blocked read or write at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/line.h"

namespace korvel {

// An open serial device, or no line. Closes itself when destroyed.
class TtyLine final : public Line {
  public:
    TtyLine() = default;
    ~TtyLine() override;

    bool isOpen() const override { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& portName() const override { return setup_.name; }
    const std::string& devicePath() const override { return device_; }
    const std::string& lostError() const override { return lostError_; }
    std::size_t read(void* buffer, std::size_t count, ReadTimeout timeout) override;
    bool write(const void* data, std::size_t count) override;
    // Closes the device and opens it again with the same setup at the new
    // rate: the receiver's side sees the line close and open again. False
    // on a closed line.
    bool setRate(long baud) override;
    void purge() override;
    // Logs a detail line when the device has no DTR line.
    DtrResult raiseDtr() override;
    void close() override;

  private:
    friend std::unique_ptr<TtyLine> initUart(const PortSetup& setup, long baud);

    // Opens setup_.device at the rate; false (logged, closed) on failure.
    bool open(long baud);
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
    PortSetup setup_;
};

// Opens setup.device at the given rate. On failure logs why and returns a
// closed line.
std::unique_ptr<TtyLine> initUart(const PortSetup& setup, long baud);

}  // namespace korvel
