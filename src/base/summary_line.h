// SPDX-License-Identifier: MIT
// The line every download ends with in the log, in both programs: how long
// it took, what it sent and how fast, and what became of the sectors.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/run_events.h"

namespace korvel {

// "Total time 1 min 05 s, 524288 bytes sent at 11.7 kB/s on average, 11
// sectors written, 2 skipped as unchanged"; the rate only once bytes went,
// the skipped sectors only when there are any.
std::string summaryLine(const Progress& progress, std::chrono::steady_clock::duration total,
                        std::optional<double> bytesPerSecond);

// Bytes a second over the time since writing began, none before a byte went.
std::optional<double> averageRate(uint64_t bytes, std::chrono::steady_clock::time_point since,
                                  std::chrono::steady_clock::time_point now);

}  // namespace korvel
