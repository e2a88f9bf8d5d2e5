// SPDX-License-Identifier: MIT
// One slot of a station driven by the fuzzer's bytes: plugs, pulls, clock
// steps, ends, retries, drains and stops in any order, each answer checked
// against what is physically there (tests/support/slot_model.h).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"
#include "support/slot_model.h"

using namespace korvel;

namespace {

// Bounds the work per input.
constexpr std::size_t kMaxSteps = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the settle delay, 0 included: the fixed-port station's.
    const std::chrono::milliseconds settle(data[0] % 4 == 0 ? 0 : 250 * (data[0] % 8));
    test::SlotModel model(settle);
    for (std::size_t i = 1; i < size && i <= kMaxSteps; ++i) {
        // Low bits: what happens; high bits: how far the clock moves first,
        // around the settle delay so that both sides of it are reached.
        const auto step = static_cast<test::SlotStep>((data[i] & 7) % test::kSlotStepKinds);
        const int clock = data[i] >> 3;
        const std::chrono::milliseconds advance =
            clock < 8 ? std::chrono::milliseconds(clock)
                      : settle + std::chrono::milliseconds(clock - 16);
        const char* broken = model.apply(step, std::max(advance, std::chrono::milliseconds(0)));
        if (broken) std::fprintf(stderr, "step %zu: %s\n", i, broken);
        KORVEL_FUZZ_CHECK(broken == nullptr);
    }
    return 0;
}
