// SPDX-License-Identifier: MIT
// Milliseconds since an arbitrary origin, as an unsigned 32-bit count whose
// differences stay right across a wrap: the time base of the programming
// rate and the RTC measurement.
#pragma once

#include <chrono>
#include <cstdint>

namespace korvel {

inline uint32_t tickCountMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace korvel
