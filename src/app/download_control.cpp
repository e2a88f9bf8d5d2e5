// SPDX-License-Identifier: MIT
#include "app/download_control.h"

#include <ctime>
#include <filesystem>

#include "app/command_line.h"
#include "base/cancel_token.h"
#include "base/output.h"
#include "base/report_failure.h"
#include "base/result_codes.h"
#include "base/timeouts.h"
#include "base/user_interface.h"
#include "base/version.h"
#include "link/line.h"
#include "records/file_digest.h"
#include "records/run_record.h"

namespace korvel {

DownloadControl::DownloadControl(Context& ctx, Worker worker)
    : ctx_(ctx), worker_(std::move(worker)) {}

DownloadControl::~DownloadControl() {
    ctx_.stop.cancel();
    join();
}

void DownloadControl::setRecords(RecordsTarget target, std::string program) {
    records_ = std::move(target);
    program_ = std::move(program);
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
    // Set by the worker as it opens the port: a download without one never
    // reached the receiver and leaves no record.
    ctx_.line = {};
    startedAt_ = std::chrono::system_clock::now();
    startedClock_ = std::chrono::steady_clock::now();
    // The worker names its stages from "Init" on; a stop before it has
    // begun is a stop during "Init" too.
    ctx_.stage.set("Init");
    ctx_.downloadRunning = true;
    ctx_.ui->showRunningMode();
    clearLog(ctx_);
    ctx_.watchdogCounter = ctx_.settings.timeoutFactor * kWatchdogAtStart;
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
    thread_ = std::thread([this] { runWorker(); });
}

void DownloadControl::runWorker() {
    // Whichever way the thread leaves, its last report is out by then.
    struct Ended {
        const std::function<void()>& handler;
        ~Ended() {
            if (handler) handler();
        }
    } ended{threadEnded_};
    // The file the download starts from, before the worker reads it.
    const std::string firmwareSha256 =
        records_ ? sha256OfFile(ctx_.settings.firmware.get()).value_or("") : "";
    Outcome outcome;
    try {
        lastResult_ = worker_(ctx_);
        outcome = finishedOutcome(lastResult_);
    } catch (const DownloadCancelled&) {
        // The watchdog has reported already; a stop is reported here, after
        // the worker's last word.
        if (timedOut_)
            outcome = {kExitTimeout, timeoutLine_.get()};
        else
            outcome = {stopExitStatus(ctx_.stopCause),
                       ctx_.stopCause != StopCause::None ? reportStop() : stopLine()};
    } catch (const LineLost& lost) {
        if (ctx_.stop.cancelled()) {
            // A Stop or the watchdog that came meanwhile has reset already.
            outcome = timedOut_ ? Outcome{kExitTimeout, timeoutLine_.get()}
                                : Outcome{stopExitStatus(ctx_.stopCause), stopLine()};
        } else {
            logMessage(ctx_, "Line lost: %s\n", lost.what());
            endAsTimeout();
            outcome = {kExitTimeout, std::string("Line lost: ") + lost.what()};
        }
    }
    keepRecord(outcome, firmwareSha256);
}

DownloadControl::Outcome DownloadControl::finishedOutcome(uint32_t result) const {
    if (result != 0)
        return {result, formatMessage("Error 0x%08lX", static_cast<unsigned long>(result))};
    std::string text = !ctx_.writeFlash ? "no update needed"
                       : ctx_.facts.sectorsWritten + ctx_.facts.sectorsSkipped > 0
                           ? "written"
                           : "nothing written";
    if (ctx_.exitStatus != kExitRtcUncalibrated) return {0, text};
    return {kExitRtcUncalibrated, text + ", RTC oscillator uncalibrated"};
}

void DownloadControl::keepRecord(const Outcome& outcome, const std::string& firmwareSha256) {
    if (!records_ || ctx_.line.device.empty() || outcome.status == kResultPortNotOpened) return;
    const std::string firmware = ctx_.settings.firmware.get();
    const std::string name = std::filesystem::path(firmware).filename().string();
    RunSummary run;
    run.startedAt = startedAt_;
    run.endedAt = std::chrono::system_clock::now();
    run.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedClock_).count();
    run.program = program_;
    run.firmwareSha256 = firmwareSha256;
    if (isVersionCheckName(name)) run.firmwareBuildStamp = name.substr(0, 13);
    run.status = outcome.status;
    run.statusText = outcome.text;
    (void)keepUnitRecord(ctx_, *records_, makeUnitRecord(ctx_, run));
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

std::string DownloadControl::stopLine() const {
    const char* signal = stopSignalName(ctx_.stopCause);
    const std::string by = signal ? formatMessage(" (%s)", signal) : std::string();
    return formatMessage("Stopped by user%s during %s: %s", by.c_str(), stopStage_.get().c_str(),
                         ctx_.facts.flashTouched
                             ? "the flash is partly written; run the download again"
                             : "nothing was written yet");
}

std::string DownloadControl::reportStop() {
    std::string line = stopLine();
    logMessage(ctx_, "%s\n", line.c_str());
    setStatusText(ctx_, line);
    return line;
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
    timeoutLine_.set(line);
    endWorker();
    setTitle(ctx_, "Error");
    if (ctx_.settings.audio) ctx_.ui->playSound(Sound::Fail);
    logMessage(ctx_, "%s\n", line.c_str());
    reportFailure(ctx_, {.text = "Connection to target failed or interrupted!\n\nCheck cables "
                                 "and power of your GPS receiver.",
                         .caption = "Timeout!",
                         .exitStatus = kExitTimeout});
    setTitle(ctx_, "");
    setStatusText(ctx_, line);
    if (ctx_.batchMode) ctx_.ui->closeMainWindow();
}

}  // namespace korvel
