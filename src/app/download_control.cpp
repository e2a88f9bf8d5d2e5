// SPDX-License-Identifier: MIT
#include "app/download_control.h"

#include <ctime>

#include "base/cancel_token.h"
#include "base/output.h"
#include "base/result_codes.h"
#include "base/user_interface.h"
#include "base/version.h"
#include "link/serial_port.h"

namespace korvel {

DownloadControl::DownloadControl(Context& ctx, Worker worker)
    : ctx_(ctx), worker_(std::move(worker)) {}

DownloadControl::~DownloadControl() {
    ctx_.stop.cancel();
    join();
}

void DownloadControl::join() {
    if (thread_.joinable()) thread_.join();
}

void DownloadControl::command() {
    if (ctx_.downloadRunning)
        stopDownload();
    else
        startDownload();
}

void DownloadControl::startDownload() {
    // A stopped worker has already been woken; it ends within moments.
    join();
    ctx_.stop.reset();
    lastResult_ = 0;
    timedOut_ = false;
    ctx_.stopCause = StopCause::None;
    ctx_.facts.clear();
    // The worker names its stages from "Init" on; a stop before it has
    // begun is a stop during "Init" too.
    ctx_.stage.set("Init");
    ctx_.downloadRunning = true;
    ctx_.ui->showRunningMode();
    clearLog(ctx_);
    ctx_.watchdogCounter = ctx_.settings.timeoutFactor * 3;
    if (ctx_.settings.logFile) {
        ctx_.verbosity = 3;
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        const std::string header =
            formatMessage("\n--- %2u:%02u:%02u --- %u. %u. %4u ----------------------\n",
                          utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_mday, utc.tm_mon + 1,
                          utc.tm_year + 1900) +
            formatMessage("   %s Version %s\n", kProgramTitle, kVersionText) +
            formatMessage("   built %s\n", kBuiltText) +
            "---------------------------------------------------\n";
        if (!appendToLogFile(ctx_, header)) logMessage(ctx_, "Unable to write log file!\n");
    }
    thread_ = std::thread([this] {
        // Whichever way the thread leaves, its last report is out by then.
        struct Ended {
            const std::function<void()>& handler;
            ~Ended() {
                if (handler) handler();
            }
        } ended{threadEnded_};
        try {
            lastResult_ = worker_(ctx_);
        } catch (const DownloadCancelled&) {
            // The watchdog has reported already; a stop is reported here,
            // after the worker's last word.
            if (!timedOut_ && ctx_.stopCause != StopCause::None) reportStop();
        } catch (const LineLost& lost) {
            // A Stop that came meanwhile has already reported and reset.
            if (ctx_.stop.cancelled()) return;
            logMessage(ctx_, "Line lost: %s\n", lost.what());
            endAsTimeout();
        }
    });
}

void DownloadControl::endWorker() {
    // Wakes the worker wherever it waits on the line; from then on it sends
    // nothing and reports nothing, and its port is closed as it unwinds.
    ctx_.stop.cancel();
    resetAfterDownload(ctx_);
}

void DownloadControl::stopDownload(StopCause cause) {
    if (!ctx_.downloadRunning) return;
    stopStage_.set(ctx_.stage.get());
    ctx_.stopCause = cause;
    if (ctx_.settings.logFile && (cause == StopCause::Button || cause == StopCause::Interrupt))
        appendToLogFile(ctx_, "Interrupted by user\n");
    if (ctx_.batchMode) ctx_.exitStatus = stopExitStatus(cause);
    endWorker();
}

void DownloadControl::reportStop() {
    const char* by = "";
    switch (ctx_.stopCause.load()) {
        case StopCause::Interrupt:
            by = " (Ctrl-C)";
            break;
        case StopCause::Terminate:
            by = " (SIGTERM)";
            break;
        case StopCause::HangUp:
            by = " (SIGHUP)";
            break;
        default:
            break;
    }
    const std::string line = formatMessage(
        "Stopped by user%s during %s: %s", by, stopStage_.get().c_str(),
        ctx_.facts.flashTouched ? "the flash is partly written; run the download again"
                                : "nothing was written yet");
    logMessage(ctx_, "%s\n", line.c_str());
    setStatusText(ctx_, line);
}

void DownloadControl::watchdogTick() {
    if (!ctx_.downloadRunning) return;
    int32_t current = ctx_.watchdogCounter.load();
    do {
        if (current == kWatchdogOff) return;
    } while (!ctx_.watchdogCounter.compare_exchange_weak(current, current - 1));
    if (current - 1 >= 1) return;
    endAsTimeout();
}

void DownloadControl::endAsTimeout() {
    // The watchdog's tick and the worker's lost line may both get here.
    if (timedOut_.exchange(true)) return;
    const std::string line = "Timeout: the receiver stopped answering during " + ctx_.stage.get();
    endWorker();
    setTitle(ctx_, "Error");
    if (ctx_.settings.audio) ctx_.ui->playSound(Sound::Fail);
    logMessage(ctx_, "%s\n", line.c_str());
    if (ctx_.batchMode)
        ctx_.exitStatus = kExitTimeout;
    else
        ctx_.ui->showMessage(
            "Connection to target failed or interrupted!\n\nCheck cables and power of your GPS "
            "receiver.",
            "Timeout!", MessageIcon::None, true);
    setTitle(ctx_, "");
    setStatusText(ctx_, line);
    if (ctx_.batchMode) ctx_.ui->closeMainWindow();
}

}  // namespace korvel
