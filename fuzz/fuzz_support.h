// SPDX-License-Identifier: MIT
// What the fuzz targets share: a context that reports to nobody, and a fake
// serial line on a pseudo-terminal whose device side the fuzzer plays.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/context.h"
#include "download/receiver_port.h"
#include "link/serial_port.h"
#include "sim/silent_ui.h"
#include "support/pty_pair.h"

namespace korvel::fuzz {

// A pty takes about 18 KiB before a writer blocks; every line a target fills
// in one go stays well below that, so that filling it never waits for the
// reader that runs after it.
inline constexpr std::size_t kMaxLineBytes = 8192;

inline std::string_view asText(const uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A context whose messages, prompts and progress go nowhere.
struct QuietContext {
    kvsim::SilentUi silent;
    Context ctx;
    explicit QuietContext(kvsim::SilentUi* ui = nullptr) {
        kvsim::SilentUi* quiet = ui ? ui : &silent;
        ctx.events = quiet;
        ctx.prompter = quiet;
    }
};

// A fresh pty per input, so that no run sees bytes another run left behind.
// The port is the tool's own serial code, opened on the slave device.
class FakeLine {
  public:
    explicit FakeLine(Context& ctx) : port_(openReceiverPort(ctx, pty_.slavePath(), 38400)) {
        if (!port_.isOpen()) std::abort();
    }
    SerialPort& port() { return port_; }
    // What the receiver says; callers keep the total below kMaxLineBytes.
    void send(std::string_view bytes) {
        if (!pty_.write(bytes)) std::abort();
    }

  private:
    test::PtyPair pty_;
    SerialPort port_;
};

// A failed property: abort so that libFuzzer keeps the input.
#define KORVEL_FUZZ_CHECK(condition)                                                            \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

}  // namespace korvel::fuzz
