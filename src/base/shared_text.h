// SPDX-License-Identifier: MIT
// A text that one thread may replace while another reads it.
#pragma once

#include <mutex>
#include <string>

namespace korvel {

class SharedText {
  public:
    SharedText() = default;
    explicit SharedText(std::string value) : value_(std::move(value)) {}
    std::string get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::string value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

  private:
    mutable std::mutex mutex_;
    std::string value_;
};

}  // namespace korvel
