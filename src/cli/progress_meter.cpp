// SPDX-License-Identifier: MIT
#include "cli/progress_meter.h"

#include <algorithm>

namespace korvel::cli {

void ProgressMeter::start(Clock::time_point now) {
    started_ = now;
    writingSince_ = {};
    ended_ = {};
}

void ProgressMeter::end(Clock::time_point now) {
    if (ended_ == Clock::time_point{}) ended_ = now;
}

// Programming has begun once the worker knows how many bytes it will send;
// the rate is measured from the first report after that.
void ProgressMeter::noteWriting(Clock::time_point now) {
    if (facts_.bytesToWrite > 0 && writingSince_ == Clock::time_point{}) writingSince_ = now;
}

void ProgressMeter::setRange(int low, int high, Clock::time_point now) {
    noteWriting(now);
    low_ = low;
    high_ = high;
}

void ProgressMeter::setStatus(std::string_view text, Clock::time_point now) {
    status_ = std::string(text);
    noteWriting(now);
}

bool ProgressMeter::programming() const {
    return facts_.bytesToWrite > 0 && status_.rfind("Sector ", 0) == 0;
}

uint64_t ProgressMeter::bytesWritten() const {
    return std::min<uint64_t>(facts_.bytesWritten, facts_.bytesToWrite);
}

int ProgressMeter::percent() const {
    if (const uint64_t total = facts_.bytesToWrite; total > 0)
        return static_cast<int>(bytesWritten() * 100 / total);
    const int span = std::max(high_ - low_, 1);
    return std::clamp((position_ - low_) * 100 / span, 0, 100);
}

std::optional<double> ProgressMeter::rate(Clock::time_point now) const {
    const uint64_t written = bytesWritten();
    const double seconds = std::chrono::duration<double>(now - writingSince_).count();
    if (writingSince_ == Clock::time_point{} || written == 0 || seconds <= 0) return std::nullopt;
    return static_cast<double>(written) / seconds;
}

std::optional<ProgressMeter::Clock::duration> ProgressMeter::timeLeft(Clock::time_point now) const {
    const std::optional<double> bytesPerSecond = rate(now);
    if (!bytesPerSecond) return std::nullopt;
    const std::chrono::duration<double> left(
        static_cast<double>(facts_.bytesToWrite - bytesWritten()) / *bytesPerSecond);
    return std::chrono::duration_cast<Clock::duration>(left);
}

}  // namespace korvel::cli
