// SPDX-License-Identifier: MIT
// The receiver's end of the serial line as a pseudo-terminal master: the
// tool opens the slave as its serial port. The tool's rate is read from the
// slave's settings.
#pragma once

#include <string>

#include "sim/line_end.h"

namespace korvel::kvsim {

class PtyLine final : public LineEnd {
  public:
    // Opens the master, sets the slave raw at 38400 baud. Throws
    // std::system_error on failure.
    explicit PtyLine(int wakeFd);
    ~PtyLine() override;

    const std::string& slavePath() const { return slavePath_; }
    bool isOpen() const override { return fd_ >= 0; }
    void close() override;
    // TCGETS2 on the master.
    std::optional<uint32_t> toolRate() const override;
    Poll wait(std::optional<std::chrono::milliseconds> timeout) override;

  private:
    std::size_t readSome(uint8_t* out, std::size_t max) override;
    std::size_t queued() const override;
    ssize_t writeSome(const char* data, std::size_t count) override;
    bool awaitRoom() override;

    int fd_ = -1;
    std::string slavePath_;
};

}  // namespace korvel::kvsim
