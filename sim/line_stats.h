// SPDX-License-Identifier: MIT
// Counters of what crossed the line and a model of the shortest time a
// download could take over it: every byte costs 10 bits at the rate it
// travelled, flash operations cost their modelled time, an erase started
// with "EE" runs while the line is busy, so only its rest counts, and the
// pauses the tool must make (after opening the port, after a rate switch
// command) count whole. The model does not depend on pacing or on how fast
// the host runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace korvel::kvsim {

struct LineStats {
    uint64_t bytesFromTool = 0;
    uint64_t bytesToTool = 0;
    double lineSecondsFromTool = 0;
    double lineSecondsToTool = 0;
    double flashSeconds = 0;      // flash time not hidden behind line traffic
    double fixedWaitSeconds = 0;  // pauses the tool must make on a quiet line
    double modelSeconds = 0;      // the lower bound: line time both ways, flash, fixed waits
    double eraseDoneAt = 0;       // model time at which a background erase ends

    void fromTool(std::size_t bytes, uint32_t rate);
    void toTool(std::size_t bytes, uint32_t rate);
    void flashBusy(std::chrono::nanoseconds duration);
    void startErase(std::chrono::nanoseconds duration);
    void awaitErase();
    void fixedWait(std::chrono::nanoseconds duration);

    // One JSON object; elapsed is the real run time, paced whether --pace was on.
    std::string toJson(double elapsedSeconds, bool paced) const;
};

}  // namespace korvel::kvsim
