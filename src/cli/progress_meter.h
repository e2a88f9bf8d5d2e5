// SPDX-License-Identifier: MIT
// How far a download has come, as the terminal's bar and the JSON progress
// events both tell it from the run's progress events: one percentage for the
// whole run (bytes while the flash is written, else the progress position),
// and the rate and time left measured from the start of programming. Not
// locked: its owner serialises.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_events.h"

namespace korvel::cli {

class ProgressMeter {
  public:
    using Clock = std::chrono::steady_clock;

    // A download begins; everything measured before is forgotten.
    void start(Clock::time_point now);
    void update(const Progress& progress, Clock::time_point now);
    void setStatus(std::string_view text) { status_ = std::string(text); }

    bool started() const { return started_ != Clock::time_point{}; }
    const std::string& status() const { return status_; }
    int percent() const;
    // The flash is being written: the status line counts sectors.
    bool programming() const;
    uint64_t bytesTotal() const { return progress_.bytesTotal; }
    // Of bytesTotal, sent and checked so far.
    uint64_t bytesWritten() const { return std::min(progress_.bytesDone, progress_.bytesTotal); }
    const Progress& progress() const { return progress_; }
    Clock::duration elapsed(Clock::time_point now) const { return now - started_; }
    // Bytes a second since programming began; nothing before the first byte.
    std::optional<double> rate(Clock::time_point now) const;
    // What is still to send at that rate.
    std::optional<Clock::duration> timeLeft(Clock::time_point now) const;

  private:
    Progress progress_;
    std::string status_;
    Clock::time_point started_{};
    Clock::time_point writingSince_{};
};

}  // namespace korvel::cli
