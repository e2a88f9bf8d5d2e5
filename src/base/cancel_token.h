// SPDX-License-Identifier: MIT
// A stop request that wakes every blocked wait of a download at once.
#pragma once

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace korvel {

// Thrown by a serial read, write or pause that a stop request has woken.
// Used for cancellation only: the download worker catches it at its top.
class DownloadCancelled : public std::runtime_error {
  public:
    DownloadCancelled() : std::runtime_error("download stopped") {}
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
