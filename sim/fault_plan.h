// SPDX-License-Identifier: MIT
// The faults a run injects, with the match counters of the one-shot ones.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/sim_options.h"

namespace korvel::kvsim {

// "M*" matches every text starting with "M"; anything else matches exactly.
bool matchesPattern(std::string_view pattern, std::string_view text);

class FaultPlan {
  public:
    explicit FaultPlan(const SimOptions& options);

    bool nak(std::string_view packet) const;
    bool badChecksum(std::string_view packet) const;
    std::optional<std::string> replyFor(std::string_view packet) const;
    // Count a match; true when the trigger's chosen occurrence is reached.
    bool silentAfter(std::string_view command) { return fire(silent_, command); }
    bool hangupAfter(std::string_view command) { return fire(hangup_, command); }
    // Count a sector erase; true for the one the power loss cuts short.
    bool cutErase() { return cutErase_ && ++erases_ == *cutErase_; }

  private:
    struct Trigger {
        std::string pattern;
        int occurrence = 1;
        int seen = 0;
    };
    static std::vector<Trigger> triggers(const std::vector<std::string>& patterns);
    static bool fire(std::vector<Trigger>& list, std::string_view command);

    std::vector<std::string> nak_;
    std::vector<std::string> badChecksum_;
    std::vector<std::pair<std::string, std::string>> replies_;
    std::vector<Trigger> silent_;
    std::vector<Trigger> hangup_;
    std::optional<int> cutErase_;
    int erases_ = 0;
};

}  // namespace korvel::kvsim
