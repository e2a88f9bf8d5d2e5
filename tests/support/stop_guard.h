// SPDX-License-Identifier: MIT
// Stops a download when a peer that went wrong would leave a test waiting:
// after the time-out the context's stop request wakes every blocked read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "download/context.h"

namespace korvel::test {

class StopGuard {
  public:
    explicit StopGuard(Context& ctx, std::chrono::seconds timeout = std::chrono::seconds(30))
        : thread_([this, &ctx, timeout] {
              std::unique_lock lock(mutex_);
              if (!cv_.wait_for(lock, timeout, [this] { return done_; })) ctx.session.stop.cancel();
          }) {}
    ~StopGuard() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    StopGuard(const StopGuard&) = delete;
    StopGuard& operator=(const StopGuard&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace korvel::test
