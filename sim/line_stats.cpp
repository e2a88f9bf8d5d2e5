// SPDX-License-Identifier: MIT
#include "sim/line_stats.h"

#include <algorithm>
#include <cstdio>

namespace korvel::kvsim {

// Adds up line traffic, flash work and pauses on one simulated clock, modelSeconds, which moves on
// by the time a call charges. A rate of 0 counts the bytes but charges no time. startErase and
// awaitErase work as a pair: the first only notes an end time, the second charges what the calls
// in between have not covered.
void LineStats::fromTool(std::size_t bytes, uint32_t rate) {
    const double seconds = rate ? bytes * 10.0 / rate : 0;
    bytesFromTool += bytes;
    lineSecondsFromTool += seconds;
    modelSeconds += seconds;
}

void LineStats::toTool(std::size_t bytes, uint32_t rate) {
    const double seconds = rate ? bytes * 10.0 / rate : 0;
    bytesToTool += bytes;
    lineSecondsToTool += seconds;
    modelSeconds += seconds;
}

void LineStats::flashBusy(std::chrono::nanoseconds duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    flashSeconds += seconds;
    modelSeconds += seconds;
}

void LineStats::startErase(std::chrono::nanoseconds duration) {
    // A 2 s erase begun at model time 1.0 ends at 3.0; after 1.5 s of traffic awaitErase adds just
    // 0.5 s. A second start replaces the end time.
    eraseDoneAt = modelSeconds + std::chrono::duration<double>(duration).count();
}

void LineStats::awaitErase() {
    const double wait = std::max(0.0, eraseDoneAt - modelSeconds);
    flashSeconds += wait;
    modelSeconds += wait;
}

void LineStats::fixedWait(std::chrono::nanoseconds duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    fixedWaitSeconds += seconds;
    modelSeconds += seconds;
}

std::string LineStats::toJson(double elapsedSeconds, bool paced) const {
    char text[512];
    // The casts match %llu, since uint64_t is unsigned long on some platforms.
    std::snprintf(text, sizeof text,
                  "{\"bytes_from_tool\": %llu, \"bytes_to_tool\": %llu, "
                  "\"line_seconds_from_tool\": %.6f, \"line_seconds_to_tool\": %.6f, "
                  "\"flash_seconds\": %.6f, \"fixed_wait_seconds\": %.6f, "
                  "\"lower_bound_seconds\": %.6f, "
                  "\"elapsed_seconds\": %.6f, \"paced\": %s}\n",
                  static_cast<unsigned long long>(bytesFromTool),
                  static_cast<unsigned long long>(bytesToTool), lineSecondsFromTool,
                  lineSecondsToTool, flashSeconds, fixedWaitSeconds, modelSeconds, elapsedSeconds,
                  paced ? "true" : "false");
    return text;
}

}  // namespace korvel::kvsim
