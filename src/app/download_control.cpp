#include "app/download_control.h"

#include <ctime>

#include "app/output.h"
#include "app/user_interface.h"
#include "app/version.h"
#include "link/cancel_token.h"
#include "link/serial_port.h"

namespace korvel {

void resetAfterDownload(Context& ctx) {
    ctx.downloadRunning = false;
    ctx.ui->showIdleMode();
    setTitle(ctx, "");
    setProgressPos(ctx, 0);
}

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
        try {
            lastResult_ = worker_(ctx_);
        } catch (const DownloadCancelled&) {
            // Stop or the watchdog has already reported and reset the window.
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

void DownloadControl::stopDownload() {
    if (ctx_.settings.logFile) appendToLogFile(ctx_, "Interrupted by user\n");
    endWorker();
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
    endWorker();
    setTitle(ctx_, "Error");
    if (ctx_.settings.audio) ctx_.ui->playSound(Sound::Fail);
    if (ctx_.batchMode)
        ctx_.exitStatus = 3;
    else
        ctx_.ui->showMessage(
            "Connection to target failed or interrupted!\n\nCheck cables and power of your GPS "
            "receiver.",
            "Timeout!", MessageIcon::None, true);
    setTitle(ctx_, "");
    setStatusText(ctx_, ctx_.settings.firmware.get());
    if (ctx_.batchMode) ctx_.ui->closeMainWindow();
}

}  // namespace korvel
