// SPDX-License-Identifier: MIT
#include "base/summary_line.h"

#include "base/elapsed_text.h"
#include "base/output.h"

namespace korvel {

// Builds the closing log line from the last progress counts, and works out the average rate it can
// include. A rate that averageRate leaves empty drops that part of the line.
std::string summaryLine(const Progress& progress, std::chrono::steady_clock::duration total,
                        std::optional<double> bytesPerSecond) {
    std::string line =
        "Total time " + elapsedText(total) + ", " +
        formatMessage("%llu bytes sent", static_cast<unsigned long long>(progress.bytesDone));
    // Divides by 1000, not 1024: 524288 bytes in 44.8 s are about 11703 bytes a second, shown as
    // 11.7 kB/s.
    if (bytesPerSecond) line += formatMessage(" at %.1f kB/s on average", *bytesPerSecond / 1000);
    line += formatMessage(", %u sector%s written", progress.sectorsWritten,
                          progress.sectorsWritten == 1 ? "" : "s");
    if (progress.sectorsSkipped > 0)
        line += formatMessage(", %u skipped as unchanged", progress.sectorsSkipped);
    return line;
}

std::optional<double> averageRate(uint64_t bytes, std::chrono::steady_clock::time_point since,
                                  std::chrono::steady_clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - since).count();
    // A default time point means writing never began; the check on seconds also prevents a
    // division by zero.
    if (since == std::chrono::steady_clock::time_point{} || bytes == 0 || seconds <= 0)
        return std::nullopt;
    return static_cast<double>(bytes) / seconds;
}

}  // namespace korvel
