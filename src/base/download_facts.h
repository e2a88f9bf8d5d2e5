// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/run_events.h"

namespace korvel {

// What the running download has done so far, for the progress display and
// the summary at its end. Written by the worker, read by any thread.
struct DownloadFacts {
    std::atomic<uint64_t> bytesToWrite{0};    // image bytes programming will send
    std::atomic<uint64_t> bytesWritten{0};    // of those, sent and checked so far
    std::atomic<uint32_t> sectorsWritten{0};  // sectors erased and programmed
    std::atomic<uint32_t> sectorsSkipped{0};  // sectors whose flash already matched
    std::atomic<bool> flashTouched{false};    // an erase or program command was sent
    std::atomic<bool> notAsked{false};        // a question found nobody to answer
    std::atomic<bool> rtcUncalibrated{false};
    // When programming learnt how many bytes it will send, for its rate.
    std::atomic<std::chrono::steady_clock::time_point> writingSince{};
    // Where the progress stands: the phase, the scale of its step, the sector.
    std::atomic<Progress::Phase> phase{Progress::Phase::Idle};
    std::atomic<int> low{0};
    std::atomic<int> high{0};
    std::atomic<int> position{0};
    std::atomic<uint32_t> sector{0};
    std::atomic<uint32_t> sectors{0};

    // Programming begins and will send total image bytes.
    void startWriting(uint64_t total) {
        bytesToWrite = total;
        writingSince = std::chrono::steady_clock::now();
    }

    // The progress as it stands now.
    Progress progress() const {
        Progress p;
        p.phase = phase;
        p.low = low;
        p.high = high;
        p.position = position;
        p.sector = sector;
        p.sectors = sectors;
        p.bytesTotal = bytesToWrite;
        p.bytesDone = std::min<uint64_t>(bytesWritten, p.bytesTotal);
        p.sectorsWritten = sectorsWritten;
        p.sectorsSkipped = sectorsSkipped;
        p.flashTouched = flashTouched;
        return p;
    }

    ReceiverFacts receiver() const {
        std::lock_guard lock(mutex_);
        return receiver_;
    }
    template <typename Change>
    void updateReceiver(Change&& change) {
        std::lock_guard lock(mutex_);
        change(receiver_);
    }
    void clear() {
        bytesToWrite = 0;
        bytesWritten = 0;
        sectorsWritten = 0;
        sectorsSkipped = 0;
        flashTouched = false;
        notAsked = false;
        rtcUncalibrated = false;
        writingSince = std::chrono::steady_clock::time_point{};
        phase = Progress::Phase::Idle;
        low = high = position = 0;
        sector = sectors = 0;
        std::lock_guard lock(mutex_);
        receiver_ = {};
    }

  private:
    mutable std::mutex mutex_;
    ReceiverFacts receiver_;
};

}  // namespace korvel
