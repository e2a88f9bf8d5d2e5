// SPDX-License-Identifier: MIT
// Download and Stop, and the one-second watchdog: starts the download worker
// on a thread of its own and ends it cooperatively through the stop request,
// which wakes every wait on the serial line at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "records/records_target.h"

namespace korvel {

class DownloadControl {
  public:
    using Worker = std::function<uint32_t(Context&)>;

    DownloadControl(Context& ctx, Worker worker);
    // Stops a running download and waits for its thread.
    ~DownloadControl();
    DownloadControl(const DownloadControl&) = delete;
    DownloadControl& operator=(const DownloadControl&) = delete;

    // The Download button: start when idle, stop while running.
    void command();
    void startDownload();
    // Stop asked for by the button (or window close) or by a signal. The
    // worker reports it as it unwinds, so that its line is the last one and
    // the status line keeps it.
    void stopDownload(StopCause cause = StopCause::Button);
    // Once a second while a download runs.
    void watchdogTick();
    // Ends a running download as one whose receiver can no longer be
    // reached (the watchdog's expiry, a lost line, each of which logs its
    // own reason first): the report, exit status and reset of a timeout.
    // Callable from any thread.
    void endAsTimeout();
    // Called on the worker's thread as the last thing it does, after the
    // reports of a stop or a lost line: a front end that waits for the
    // thread while it carries out the thread's calls learns here that no
    // call will come any more. Set before the first download.
    void setThreadEndedHandler(std::function<void()> handler) { threadEnded_ = std::move(handler); }
    // Keeps a record of every download that reached the receiver's port, in
    // target, under the program's name, once the download has ended however
    // it ended. Without it no record is kept. Set before the first download.
    void setRecords(RecordsTarget target, std::string program);
    // Waits until the worker thread of the last download has ended.
    void join();
    // The last worker's result, once join() has returned.
    uint32_t lastResult() const { return lastResult_; }
    // Whether the watchdog or a lost line ended the last download.
    bool timedOut() const { return timedOut_; }
    // The last download's end in words, as its record's status_text, once
    // join() has returned.
    const std::string& lastStatusText() const { return lastStatusText_; }

  private:
    // How a download ended, for its record: a result code or the status of
    // a timeout or stop, and the same in words.
    struct Outcome {
        uint32_t status = 0;
        std::string text;
    };
    void runWorker();
    Outcome finishedOutcome(uint32_t result) const;
    void keepRecord(const Outcome& outcome, const std::string& firmwareSha256);
    void endWorker();
    std::string stopLine() const;
    std::string reportStop();

    Context& ctx_;
    Worker worker_;
    std::function<void()> threadEnded_;
    std::thread thread_;
    std::atomic<uint32_t> lastResult_{0};
    std::atomic<bool> timedOut_{false};
    SharedText stopStage_;    // the stage a stop ended, read by the unwinding worker
    SharedText timeoutLine_;  // what a timeout said, for the record
    std::string lastStatusText_;
    std::optional<RecordsTarget> records_;
    std::string program_;
    std::chrono::system_clock::time_point startedAt_;
    std::chrono::steady_clock::time_point startedClock_;
};

}  // namespace korvel
