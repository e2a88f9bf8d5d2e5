// SPDX-License-Identifier: MIT
#include "sim/fault_plan.h"

#include <algorithm>
#include <cstdlib>

namespace korvel::kvsim {

// The star is special only at the end: "M*x" is compared literally, while a lone "*" leaves an
// empty prefix that matches every text.
bool matchesPattern(std::string_view pattern, std::string_view text) {
    if (!pattern.empty() && pattern.back() == '*') {
        pattern.remove_suffix(1);
        // substr() stops at the end of text, so a text shorter than the prefix simply compares
        // unequal.
        return text.substr(0, pattern.size()) == pattern;
    }
    return pattern == text;
}

FaultPlan::FaultPlan(const SimOptions& options)
    : nak_(options.nak),
      badChecksum_(options.badChecksum),
      replies_(options.replies),
      silent_(triggers(options.silentAfter)),
      hangup_(triggers(options.hangupAfter)),
      cutErase_(options.cutErase) {}

bool FaultPlan::nak(std::string_view packet) const {
    return std::any_of(nak_.begin(), nak_.end(),
                       [&](const std::string& p) { return matchesPattern(p, packet); });
}

bool FaultPlan::badChecksum(std::string_view packet) const {
    return std::any_of(badChecksum_.begin(), badChecksum_.end(),
                       [&](const std::string& p) { return matchesPattern(p, packet); });
}

std::optional<std::string> FaultPlan::replyFor(std::string_view packet) const {
    // The first match in option order wins, so a narrow pattern has to be listed before a wider
    // one that covers it.
    for (const auto& [pattern, text] : replies_)
        if (matchesPattern(pattern, packet)) return text;
    return std::nullopt;
}

std::vector<FaultPlan::Trigger> FaultPlan::triggers(const std::vector<std::string>& patterns) {
    std::vector<Trigger> list;
    for (const std::string& text : patterns) {
        // Without a valid "@n" the occurrence keeps its default of 1 and the trigger fires at the
        // first match.
        Trigger trigger{text};
        // "Es@3": the third "Es". A lone "@" or a non-number stays part of the pattern.
        if (const auto at = text.rfind('@');
            at != std::string::npos && at > 0 && at + 1 < text.size()) {
            char* end = nullptr;
            const long n = std::strtol(text.c_str() + at + 1, &end, 10);
            // strtol must consume everything after the "@": "Es@3x" stops at the "x" and "Es@0" is
            // not positive, so both remain whole patterns.
            if (*end == '\0' && n > 0) {
                trigger.pattern = text.substr(0, at);
                trigger.occurrence = static_cast<int>(n);
            }
        }
        list.push_back(trigger);
    }
    return list;
}

bool FaultPlan::fire(std::vector<Trigger>& list, std::string_view command) {
    bool fired = false;
    for (Trigger& trigger : list) {
        if (!matchesPattern(trigger.pattern, command)) continue;
        // Equality makes the trigger one-shot: with occurrence 3 the third match fires and the
        // fourth, at 4, does not. The loop carries on after a hit so that overlapping patterns
        // keep counting too.
        if (++trigger.seen == trigger.occurrence) fired = true;
    }
    return fired;
}

}  // namespace korvel::kvsim
