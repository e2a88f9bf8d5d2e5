// SPDX-License-Identifier: MIT
// One run of either program, from the download's start to the process's
// exit status: the download control, the watchdog's tick on a thread of its
// own, the stop signals (SIGINT, SIGTERM, SIGHUP, each a stop request; SIGPIPE
// ignored), the wait for the download's end, and the end of the run: the
// settings written back and the exit status from the last outcome. The
// terminal program, a station's child and the window program all run
// through one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "app/download_control.h"
#include "app/startup.h"
#include "base/run_outcome.h"
#include "base/timeouts.h"
#include "download/context.h"

namespace korvel {

class RunSession {
  public:
    RunSession(Context& ctx, DownloadControl::Worker worker, RunMode mode);
    // Stops a running download, then the tick, and waits for both.
    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    DownloadControl& control() { return control_; }
    RunMode mode() const { return mode_; }
    // Once the command line has said whether the run is a batch run.
    void setMode(RunMode mode) { mode_ = mode; }

    // The stop signals reach this session from now on; false when the
    // signal pipe could not be made.
    [[nodiscard]] bool catchSignals();
    // Readable when a stop signal has come.
    int signalFd() const;
    // Takes the signals that have come: the first stops a running download
    // with its cause, and is the one the program ends with.
    void takeSignals();
    // The stop signal that came first; None when none came.
    StopCause signalled() const { return signalled_; }

    // The watchdog's period; tests shorten it.
    void setTickInterval(std::chrono::milliseconds interval);

    // Serves the stop signals until the download has ended, and waits for
    // its thread. wakeFd, when given, is drained whenever it is readable.
    void waitForEnd(int wakeFd = -1);

    // The status the program ends with: a stop signal's, else the last
    // download's outcome in this session's mode; 0 when none ran.
    [[nodiscard]] uint32_t exitStatus() const;
    // Writes the settings back and gives the exit code (finishRun).
    [[nodiscard]] ProgramEnd finish();

    // This run is a station's child: a SIGTERM that comes once the station
    // is gone (its children get one as it dies) says the station was killed.
    void startedByStation(pid_t station) { station_ = station; }

  private:
    void tickLoop();

    Context& ctx_;
    RunMode mode_;
    DownloadControl control_;
    StopCause signalled_ = StopCause::None;
    pid_t station_ = 0;  // the station that started this run, if one did
    std::mutex tickMutex_;
    std::condition_variable tickChanged_;
    bool tickEnds_ = false;
    std::chrono::milliseconds tickInterval_{kWatchdogTick};
    std::thread ticker_;  // last: starts once everything above is set up
};

}  // namespace korvel
