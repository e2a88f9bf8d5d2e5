// SPDX-License-Identifier: MIT
// Download and Stop, and the one-second watchdog: starts the download worker
// on a thread of its own and ends it cooperatively through the stop request,
// which wakes every wait on the serial line at once. The worker's thread
// reports the end of every download, however it ended (finished, failed,
// stopped, timed out, line lost), as one outcome: its last line, the unit
// record and the RunEnded event, in that order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/run_outcome.h"
#include "download/context.h"
#include "records/records_target.h"

namespace korvel {

class DownloadControl {
  public:
    using Worker = std::function<RunOutcome(Context&)>;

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
    // Once a second while a download runs; its expiry stops the download,
    // which the worker then reports as a timeout. Any thread.
    void watchdogTick();
    // Called on the worker's thread as the last thing it does, after
    // RunEnded: a front end that waits for the thread while it carries out
    // the thread's calls learns here that no call will come any more. Set
    // before the first download.
    void setThreadEndedHandler(std::function<void()> handler) { threadEnded_ = std::move(handler); }
    // Keeps a record of every download that reached the receiver's port, in
    // target, under the program's name, once the download has ended however
    // it ended. Without it no record is kept. Set before the first download.
    // slot: the watching station's slot the run's unit is in, if any.
    void setRecords(RecordsTarget target, std::string program, std::string slot = {});
    // Waits until the worker thread of the last download has ended.
    void join();
    // A stop that comes while the record is being kept: the wait for the
    // database ends, and the record waits locally. Whether a record was
    // being kept (the download itself has ended then). Any thread.
    bool endRecordWait();
    // How the last download ended, once join() has returned; none before
    // the first has ended.
    std::optional<RunOutcome> outcome() const;

  private:
    void runWorker();
    RunOutcome workerOutcome();
    // The facts of the run that the worker's own outcome leaves out.
    void complete(RunOutcome& outcome) const;
    // The failure line of a failed run: its first failure's, else one from
    // the port, the stage and the result code.
    std::string problemLine(const RunOutcome& outcome) const;
    void keepRecord(const RunOutcome& outcome, const std::string& firmwareSha256);
    std::string stopLine() const;
    RunOutcome reportStop();
    // The report of a receiver that can no longer be reached: the watchdog's
    // timeout, or with lost ("Line lost: PORT: why") a line that went.
    RunOutcome reportTimeout(RunEnd end, const std::string& lost);

    Context& ctx_;
    Worker worker_;
    std::function<void()> threadEnded_;
    std::thread thread_;
    std::atomic<bool> timedOut_{false};
    SharedText stopStage_;  // the stage a stop ended, read by the unwinding worker
    mutable std::mutex outcomeMutex_;
    std::optional<RunOutcome> outcome_;
    std::optional<RecordsTarget> records_;
    CancelToken recordWait_;  // ends the wait of the record being kept
    std::atomic<bool> keepingRecord_{false};
    std::string program_;
    std::string slot_;
    std::chrono::system_clock::time_point startedAt_;
    std::chrono::steady_clock::time_point startedClock_;
};

}  // namespace korvel
