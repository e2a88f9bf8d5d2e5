// SPDX-License-Identifier: MIT
// The receiver's end of an in-memory line, for a tool in the same process:
// no pty, no device path. The tool's rate is the one its end last set.
#pragma once

#include <memory>

#include "link/memory_line.h"
#include "sim/line_end.h"

namespace korvel::kvsim {

class MemoryEnd final : public LineEnd {
  public:
    MemoryEnd(std::unique_ptr<MemoryLine> end, int wakeFd);

    bool isOpen() const override { return end_->isOpen(); }
    void close() override { end_->close(); }
    std::optional<uint32_t> toolRate() const override;
    Poll wait(std::optional<std::chrono::milliseconds> timeout) override;

  private:
    std::size_t readSome(uint8_t* out, std::size_t max) override { return end_->take(out, max); }
    std::size_t queued() const override { return end_->waiting(); }
    // The tool's end queues whatever comes: room never runs out.
    ssize_t writeSome(const char* data, std::size_t count) override;
    bool awaitRoom() override { return false; }

    std::unique_ptr<MemoryLine> end_;
};

}  // namespace korvel::kvsim
