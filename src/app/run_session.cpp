// SPDX-License-Identifier: MIT
#include "app/run_session.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include "app/stop_signals.h"
#include "base/result_codes.h"

namespace korvel {

RunSession::RunSession(Context& ctx, DownloadControl::Worker worker, RunMode mode)
    : ctx_(ctx), mode_(mode), control_(ctx, std::move(worker)), ticker_([this] { tickLoop(); }) {}

RunSession::~RunSession() {
    ctx_.session.stop.cancel();
    control_.join();
    {
        std::lock_guard lock(tickMutex_);
        tickEnds_ = true;
    }
    tickChanged_.notify_all();
    ticker_.join();
}

void RunSession::setTickInterval(std::chrono::milliseconds interval) {
    {
        std::lock_guard lock(tickMutex_);
        tickInterval_ = interval;
    }
    tickChanged_.notify_all();
}

// Once a period, whatever the front end's thread is doing. Ticks missed
// while the process stood still (SIGTSTP, a loaded machine) are not owed:
// the wait starts again from now.
void RunSession::tickLoop() {
    std::unique_lock lock(tickMutex_);
    while (!tickEnds_) {
        const std::chrono::milliseconds interval = tickInterval_;
        if (tickChanged_.wait_for(lock, interval,
                                  [&] { return tickEnds_ || interval != tickInterval_; }))
            continue;
        lock.unlock();
        control_.watchdogTick();
        lock.lock();
    }
}

bool RunSession::catchSignals() {
    return StopSignals{}.install();
}

int RunSession::signalFd() const {
    return StopSignals{}.fd();
}

void RunSession::takeSignals() {
    while (const std::optional<int> number = StopSignals{}.take()) {
        // A station's child gets SIGTERM when the station dies; by then it
        // has another parent.
        const StopCause cause = *number == SIGTERM && station_ != 0 && ::getppid() != station_
                                    ? StopCause::StationKilled
                                    : stopCauseOf(*number);
        // Once the download has ended, a stop ends the wait for its record
        // and nothing else: the run ends as the download did.
        if (control_.endRecordWait()) continue;
        if (signalled_ == StopCause::None) signalled_ = cause;
        if (ctx_.session.running && ctx_.session.stopCause == StopCause::None)
            control_.stopDownload(cause);
    }
}

void RunSession::waitForEnd(int wakeFd) {
    const int signals = signalFd();
    while (ctx_.session.running) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, wakeFd >= 0 ? 2 : 1, 250) <= 0) continue;
        if (fds[0].revents) takeSignals();
        if (wakeFd >= 0 && fds[1].revents) {
            char buffer[64];
            while (::read(wakeFd, buffer, sizeof buffer) > 0) {
            }
        }
    }
    control_.join();
}

uint32_t RunSession::exitStatus() const {
    const std::optional<RunOutcome> last = control_.outcome();
    // A signal that came while no download ran ends the program as it ends
    // a download.
    if (signalled_ != StopCause::None && (!last || last->end != RunEnd::Stopped))
        return stopExitStatus(signalled_);
    return last ? exitStatusFor(*last, mode_) : kExitSuccess;
}

ProgramEnd RunSession::finish() {
    return finishRun(ctx_, exitStatus());
}

}  // namespace korvel
