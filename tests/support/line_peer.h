// SPDX-License-Identifier: MIT
// The receiver's side of an in-memory line, played by a test or a fuzz
// target: what it says waits for the tool's reads, and what the tool sent
// can be taken at once, with no pty and no waiting for a quiet line.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "download/context.h"
#include "download/receiver_port.h"
#include "link/memory_line.h"

namespace korvel::test {

class LinePeer {
  public:
    // The tool's end is opened as a download opens its line: the context's
    // stop request and log.
    explicit LinePeer(Context& ctx, const std::string& device = "memory:kv") {
        auto ends = MemoryLine::pair(
            receiverPortSetup(ctx, LineSettings{.portName = device, .device = device}),
            {.name = "receiver", .device = "memory:receiver", .stop = nullptr, .log = {}});
        tool_ = std::move(ends.first);
        receiver_ = std::move(ends.second);
    }

    // The tool's end, for the code under test.
    MemoryLine& line() { return *tool_; }
    void say(std::string_view bytes) { receiver_->deliver(bytes.data(), bytes.size()); }
    // Everything the tool has sent so far.
    std::string heard() {
        std::string bytes(receiver_->waiting(), '\0');
        bytes.resize(receiver_->take(bytes.data(), bytes.size()));
        return bytes;
    }
    // The receiver drops the line.
    void hangUp() { receiver_->close(); }

  private:
    std::unique_ptr<MemoryLine> tool_;
    std::unique_ptr<MemoryLine> receiver_;
};

}  // namespace korvel::test
