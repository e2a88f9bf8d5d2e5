// SPDX-License-Identifier: MIT
// The progress bar holds a 16-bit range; a 512 KiB image does not fit. A
// total above 0xFFFF is shifted down until it fits, and every position with it.
#pragma once

#include <cstdint>

namespace korvel {

class ProgressScale {
  public:
    explicit ProgressScale(uint64_t total) {
        while ((total >> shift_) > 0xFFFF) ++shift_;
        high_ = static_cast<uint16_t>(total >> shift_);
    }
    uint16_t high() const { return high_; }
    int position(uint64_t done) const { return static_cast<int>(done >> shift_); }

  private:
    unsigned shift_ = 0;
    uint16_t high_ = 0;
};

}  // namespace korvel
