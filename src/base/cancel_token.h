// SPDX-License-Identifier: MIT
// A stop request that wakes every blocked wait of a download at once.
#pragma once

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace korvel {

// What ends a download from outside its own steps: a stop request, the
// watchdog, or a line that was lost. Only the download control catches
// these, in one place, and says how the run ended.
class DownloadInterrupted : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Thrown by a serial read, write or pause that a stop request has woken.
class DownloadCancelled : public DownloadInterrupted {
  public:
    DownloadCancelled() : DownloadInterrupted("download stopped") {}
};

// An eventfd that poll() can wait on beside a device. cancel() may be called
// from any thread; reset() only while no download runs.
class CancelToken {
  public:
    CancelToken();
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void cancel();
    void reset();
    bool cancelled() const { return cancelled_.load(); }
    // The descriptor that becomes readable once cancel() was called.
    int fd() const { return fd_; }
    // Throws DownloadCancelled when a stop was requested.
    void check() const;
    // Sleeps for the given time; throws DownloadCancelled when woken by a stop.
    void sleepFor(std::chrono::milliseconds duration) const;

  private:
    int fd_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace korvel
