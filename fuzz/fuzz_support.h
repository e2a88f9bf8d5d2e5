// SPDX-License-Identifier: MIT
// What the fuzz targets share: a context that reports to nobody, and an
// in-memory line whose receiver side the fuzzer plays.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "download/context.h"
#include "sim/silent_ui.h"
#include "support/line_peer.h"

namespace korvel::fuzz {

// The most a target puts on the line for one input: enough for every reply
// worth trying, and a bound on the work per input.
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
        ctx.reporter.events = quiet;
        ctx.reporter.prompter = quiet;
    }
};

// A fresh line per input, so that no run sees bytes another run left behind.
class FakeLine {
  public:
    explicit FakeLine(Context& ctx) : peer_(ctx) {}
    Line& port() { return peer_.line(); }
    // What the receiver says; callers keep the total below kMaxLineBytes.
    void send(std::string_view bytes) { peer_.say(bytes); }

  private:
    test::LinePeer peer_;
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
