// SPDX-License-Identifier: MIT
// Every time limit of a download in one table: the watchdog's budgets, the
// time-outs of the reads that give up and the pauses the tool makes. A change of
// pace on the line or in the receiver is a change here.
#pragma once

#include <chrono>
#include <cstdint>

namespace korvel {

// The watchdog counts seconds down once per tick; each budget is multiplied
// by Timeoutfactor (1, or 2 for slow set-ups) when the counter is armed.
inline constexpr std::chrono::seconds kWatchdogTick{1};
inline constexpr int32_t kWatchdogAtStart = 3;         // from Download until the worker runs
inline constexpr int32_t kWatchdogBeforePortOpen = 2;  // opening the port and the first bytes
inline constexpr int32_t kWatchdogPerProgress = 8;     // renewed by every progress position
inline constexpr int32_t kWatchdogPerSector = 40;      // erasing and programming one sector

// The reads that give up: each of them waits this long for its bytes. Every
// other read of a download waits for all its bytes.
inline constexpr std::chrono::milliseconds kProdBlockReadTimeout{10000};  // the block ("D")
inline constexpr std::chrono::milliseconds kRtcReadTimeout{5000};         // the RTC count ("J")

// Lets the receiver see the opened line settle before the first byte.
inline constexpr std::chrono::milliseconds kPortSettlePause{50};
// Lets the loader's rate command leave the line before the port is closed
// and reopened at the new rate.
inline constexpr std::chrono::milliseconds kBaudSwitchPause{250};

}  // namespace korvel
