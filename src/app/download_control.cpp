// SPDX-License-Identifier: MIT
#include "app/download_control.h"

#include <ctime>
#include <filesystem>

#include "app/app_settings.h"
#include "app/command_line.h"
#include "base/cancel_token.h"
#include "base/output.h"
#include "base/report_failure.h"
#include "base/result_codes.h"
#include "base/summary_line.h"
#include "base/timeouts.h"
#include "base/version.h"
#include "link/line.h"
#include "link/port_url.h"
#include "records/file_digest.h"
#include "records/run_record.h"

namespace korvel {
namespace {

// What an interrupted download leaves in the flash.
FlashState flashLeft(const DownloadFacts& facts) {
    return facts.flashTouched ? FlashState::PartlyWritten : FlashState::Untouched;
}

}  // namespace

// Only a reference to the context is kept, so the context must outlive this object and its thread.
DownloadControl::DownloadControl(Context& ctx, Worker worker)
    : ctx_(ctx), worker_(std::move(worker)) {}

// The stop request comes first, or the join would wait for the whole download. The join itself is
// required, since destroying a joinable std::thread terminates the program.
DownloadControl::~DownloadControl() {
    ctx_.session.stop.cancel();
    join();
}

void DownloadControl::setRecords(RecordsTarget target, std::string program, std::string slot) {
    records_ = std::move(target);
    program_ = std::move(program);
    slot_ = std::move(slot);
}

// May be called repeatedly, or before any download. The worker's thread must not call it, as a
// thread cannot join itself.
void DownloadControl::join() {
    if (thread_.joinable()) thread_.join();
}

void DownloadControl::command() {
    if (ctx_.session.running)
        stopDownload();
    else
        startDownload();
}

void DownloadControl::startDownload() {
    // A stopped worker has already been woken; it ends within moments.
    join();
    // Safe to clear only after the join above: an earlier worker still unwinding would otherwise
    // lose its stop request. The same holds for the other per-run state reset here.
    ctx_.session.stop.reset();
    timedOut_ = false;
    ctx_.session.stopCause = StopCause::None;
    ctx_.reporter.facts.clear();
    ctx_.reporter.problem.set({});
    // Set by the worker as it opens the port: a download without one never
    // reached the receiver and leaves no record.
    ctx_.session.line = {};
    ctx_.session.receiverClock.reset();
    // The wall clock dates the record, while the steady clock measures the duration, which a
    // change of the system time must not distort.
    startedAt_ = std::chrono::system_clock::now();
    startedClock_ = std::chrono::steady_clock::now();
    // The worker names its stages from "Init" on; a stop before it has
    // begun is a stop during "Init" too.
    ctx_.reporter.stage.set("Init");
    // Set before the thread exists, because stopDownload and watchdogTick do nothing while it is
    // false. A stop that comes before the worker's first step is thus already honoured.
    ctx_.session.running = true;
    report(ctx_.reporter,
           RunStarted{portNameShown(ctx_.settings.port.get()), ctx_.settings.firmware.get()});
    ctx_.reporter.watchdog.start(ctx_.settings.timeoutFactor, kWatchdogAtStart);
    if (ctx_.settings.logFile) {
        ctx_.reporter.verbosity = 3;
        // The header carries UTC. tm_mon counts from 0 and tm_year from 1900, hence the additions
        // below.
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
        // A log file that cannot be written is reported, but does not keep the download from
        // starting.
        if (!appendToLogFile(ctx_.reporter, header))
            logMessage(ctx_.reporter, "Unable to write log file!\n");
    }
    // Comes last, so that the worker finds everything it reads already prepared and RunStarted
    // goes out before any report of its own.
    thread_ = std::thread([this] { runWorker(); });
}

// Returns a copy under the lock, as the worker's thread writes it. While a later download runs,
// this still gives the outcome of the one before.
std::optional<RunOutcome> DownloadControl::outcome() const {
    std::lock_guard lock(outcomeMutex_);
    return outcome_;
}

// The worker's end, or the report of what ended it: a stop, the watchdog or
// a lost line. Each is reported here, after the worker's last word.
RunOutcome DownloadControl::workerOutcome() {
    try {
        return worker_(ctx_);
    } catch (const DownloadCancelled&) {
        // A stop and the watchdog cancel the same token and so arrive as the same exception;
        // timedOut_ tells them apart.
        return timedOut_ ? reportTimeout(RunEnd::TimedOut, {}) : reportStop();
    } catch (const LineLost& lost) {
        // A Stop or the watchdog that came meanwhile has the last word.
        if (timedOut_) return reportTimeout(RunEnd::TimedOut, {});
        if (ctx_.session.stop.cancelled()) return reportStop();
        return reportTimeout(RunEnd::LineLost, std::string("Line lost: ") + lost.what());
    }
}

// The body of the worker's thread. The outcome is completed before the record is built from it,
// and published before running is cleared and RunEnded goes out.
void DownloadControl::runWorker() {
    // Whichever way the thread leaves, its last report is out by then.
    struct Ended {
        // Declared first and therefore destroyed last, so the handler runs after the other locals
        // are gone.
        const std::function<void()>& handler;
        ~Ended() {
            if (handler) handler();
        }
    } ended{threadEnded_};
    // The file the download starts from, before the worker reads it.
    const std::string firmwareSha256 =
        records_ ? sha256OfFile(ctx_.settings.firmware.get()).value_or("") : "";
    RunOutcome outcome = workerOutcome();
    // Done whatever the outcome was: a download that was stopped or failed may already have learnt
    // the clock.
    carryReceiverClock(ctx_.settings, ctx_.session);
    complete(outcome);
    keepRecord(outcome, firmwareSha256);
    {
        // Held for the assignment alone, so that none of the reports below runs under the lock.
        std::lock_guard lock(outcomeMutex_);
        outcome_ = outcome;
    }
    ctx_.reporter.watchdog.off();
    const Progress progress = ctx_.reporter.facts.progress();
    const auto now = std::chrono::steady_clock::now();
    logAt(ctx_.reporter, LogText::Level::Ending, "%s\n",
          summaryLine(progress, now - startedClock_,
                      averageRate(progress.bytesDone, ctx_.reporter.facts.writingSince, now))
              .c_str());
    // Cleared before the event, so that whoever receives RunEnded finds the control idle.
    ctx_.session.running = false;
    report(ctx_.reporter, RunEnded{outcome, progress});
}

// Adds what only this class and the reporter's facts know, and for some ends replaces the worker's
// detail. The stage and the flash state are set before problemLine is called, because its text is
// built from them.
void DownloadControl::complete(RunOutcome& outcome) const {
    // A stop uses the stage saved when it was asked for. Timeouts and lost lines have filled in
    // their stage already.
    if (outcome.stage.empty())
        outcome.stage =
            outcome.end == RunEnd::Stopped ? stopStage_.get() : ctx_.reporter.stage.get();
    outcome.stopCause = ctx_.session.stopCause;
    outcome.notAsked = ctx_.reporter.facts.notAsked;
    outcome.rtcUncalibrated = ctx_.reporter.facts.rtcUncalibrated;
    const FlashState left = flashLeft(ctx_.reporter.facts);
    switch (outcome.end) {
        case RunEnd::Finished:
            // Skipped sectors count for the detail but not for the flash state: 0 written and 5
            // skipped gives Unchanged with the detail "written".
            outcome.flash = ctx_.reporter.facts.sectorsWritten > 0 ? FlashState::Written
                                                                   : FlashState::Unchanged;
            outcome.detail =
                !ctx_.session.writeFlash ? "no update needed"
                : ctx_.reporter.facts.sectorsWritten + ctx_.reporter.facts.sectorsSkipped > 0
                    ? "written"
                    : "nothing written";
            if (outcome.rtcUncalibrated) outcome.detail += ", RTC oscillator uncalibrated";
            break;
        case RunEnd::Declined:
            outcome.flash = FlashState::Untouched;
            outcome.detail = "nothing written";
            break;
        case RunEnd::Failed:
        case RunEnd::PortNotOpened:
        case RunEnd::NoDtr:
            outcome.flash = left;
            // Eight hex digits with leading zeros, so a status of 32 reads "Error 0x00000020".
            outcome.detail =
                formatMessage("Error 0x%08lX", static_cast<unsigned long>(outcome.status));
            outcome.problem = problemLine(outcome);
            break;
        case RunEnd::Verified:
            outcome.flash = FlashState::Unchanged;
            break;
        case RunEnd::Differs:
            outcome.flash = FlashState::Untouched;
            // The worker's detail, which says how the contents differ, is kept and quoted inside
            // the brackets.
            outcome.problem =
                formatMessage("%s: the flash does not hold %s (%s); nothing was written",
                              portNameShown(ctx_.settings.port.get()).c_str(),
                              ctx_.settings.firmware.get().c_str(), outcome.detail.c_str());
            break;
        default:  // the reports of a stop, timeout or lost line have said it
            outcome.flash = left;
            break;
    }
}

// The line left by the failure itself wins, as it is more specific than anything put together here
// from the port, stage and status.
std::string DownloadControl::problemLine(const RunOutcome& outcome) const {
    if (std::string line = ctx_.reporter.problem.get(); !line.empty()) return line;
    const std::string port = portNameShown(ctx_.settings.port.get());
    if (outcome.end == RunEnd::NoDtr)
        return formatMessage("%s: DTR could not be raised; use a cable that carries DTR",
                             port.c_str());
    return formatMessage(
        "%s: the download failed during %s with error 0x%08lX; %s; check the receiver's cables "
        "and power",
        port.c_str(), outcome.stage.c_str(), static_cast<unsigned long>(outcome.status),
        flashStateText(outcome.flash));
}

// Does nothing when setRecords was never called or when the worker opened no port, since such a
// run says nothing about a unit.
void DownloadControl::keepRecord(const RunOutcome& outcome, const std::string& firmwareSha256) {
    if (!records_ || ctx_.session.line.device.empty() || outcome.end == RunEnd::PortNotOpened)
        return;
    const std::string firmware = ctx_.settings.firmware.get();
    // The directory is removed first, because isVersionCheckName matches only a bare file name.
    const std::string name = std::filesystem::path(firmware).filename().string();
    RunSummary run;
    run.startedAt = startedAt_;
    run.endedAt = std::chrono::system_clock::now();
    run.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedClock_).count();
    run.program = program_;
    run.slot = slot_;
    run.firmwareSha256 = firmwareSha256;
    // The stamp is the first 13 characters, six digits, the dash and six digits; the last three
    // characters are left out.
    if (isVersionCheckName(name)) run.firmwareBuildStamp = name.substr(0, 13);
    run.status =
        exitStatusFor(outcome, ctx_.options.batchMode ? RunMode::Batch : RunMode::Attended);
    run.statusText = outcome.detail;
    // Reset before the flag is raised. The other way round, endRecordWait could see the flag,
    // cancel and return true, and the reset would then wipe out its request.
    recordWait_.reset();
    keepingRecord_ = true;
    (void)keepUnitRecord(ctx_, *records_, makeUnitRecord(ctx_, run), &recordWait_);
    keepingRecord_ = false;
}

// A false result means no record was being kept at that moment, and nothing has been cancelled.
bool DownloadControl::endRecordWait() {
    if (!keepingRecord_) return false;
    recordWait_.cancel();
    return true;
}

// Only the first request counts. Once the token is cancelled, by an earlier stop or by the
// watchdog, a later call changes neither the stage nor the cause.
void DownloadControl::stopDownload(StopCause cause) {
    if (!ctx_.session.running || ctx_.session.stop.cancelled()) return;
    // Stage and cause are stored before the cancel below, because the woken worker reads both in
    // stopLine and the stage may have moved on by then.
    stopStage_.set(ctx_.reporter.stage.get());
    ctx_.session.stopCause = cause;
    if (ctx_.settings.logFile && (cause == StopCause::Button || cause == StopCause::Interrupt))
        appendToLogFile(ctx_.reporter, "Interrupted by user\n");
    // Wakes the worker wherever it waits on the line; from then on it sends
    // nothing, and its port is closed as it unwinds.
    ctx_.session.stop.cancel();
}

// The bracket appears only when the cause has a signal name; a stop without one reads "Stopped by
// user during Init: " followed by the state of the flash.
std::string DownloadControl::stopLine() const {
    const char* signal = stopSignalName(ctx_.session.stopCause);
    const std::string by = signal ? formatMessage(" (%s)", signal) : std::string();
    const char* who = ctx_.session.stopCause == StopCause::StationKilled
                          ? "Stopped because the station was killed"
                          : "Stopped by user";
    return formatMessage("%s%s during %s: %s", who, by.c_str(), stopStage_.get().c_str(),
                         flashStateText(flashLeft(ctx_.reporter.facts)));
}

// Runs on the worker's thread while it unwinds. Log, status line and outcome all get the same
// text, and complete() later leaves that detail alone.
RunOutcome DownloadControl::reportStop() {
    RunOutcome outcome = outcomeOf(RunEnd::Stopped);
    outcome.detail = stopLine();
    logAt(ctx_.reporter, LogText::Level::Ending, "%s\n", outcome.detail.c_str());
    setFinalStatus(ctx_.reporter, outcome.detail);
    return outcome;
}

// Runs on a thread other than the worker's, so it only raises the flag and cancels. The flag goes
// up before the cancel, so that the woken worker finds it set, and the exchange lets only the
// first expiry of a run cancel.
void DownloadControl::watchdogTick() {
    if (!ctx_.session.running) return;
    if (!ctx_.reporter.watchdog.tick()) return;
    // The worker reports the timeout as it unwinds.
    if (!timedOut_.exchange(true)) ctx_.session.stop.cancel();
}

RunOutcome DownloadControl::reportTimeout(RunEnd end, const std::string& lost) {
    // Needed for a lost line, where the watchdog has not set it: a tick that expires during this
    // report then finds the flag up and does not cancel.
    timedOut_ = true;
    RunOutcome outcome = outcomeOf(end);
    // Taken here because the texts below need it; complete() fills in a stage only where none is
    // set.
    outcome.stage = ctx_.reporter.stage.get();
    // One line names the one cause, where it struck and what the flash holds.
    const std::string cause = lost.empty() ? "Timeout: the receiver stopped answering" : lost;
    // For example "Timeout: the receiver stopped answering during Init; " followed by the state of
    // the flash. The problem line below extends this text with advice and, for a timeout, puts the
    // port in front.
    outcome.detail = formatMessage("%s during %s; %s", cause.c_str(), outcome.stage.c_str(),
                                   flashStateText(flashLeft(ctx_.reporter.facts)));
    // A lost line's cause names its device already.
    outcome.problem =
        (lost.empty() ? portNameShown(ctx_.settings.port.get()) + ": " : std::string()) +
        outcome.detail + "; check the cables and the receiver's power";
    setTitle(ctx_.reporter, "Error");
    logAt(ctx_.reporter, LogText::Level::Ending, "%s\n", outcome.detail.c_str());
    reportFailure(ctx_.reporter,
                  {.text = "Connection to target failed or interrupted!\n\nCheck cables "
                           "and power of your GPS receiver.",
                   .caption = lost.empty() ? "Timeout!" : "Line lost"});
    // Set after the failure report, so that the status line ends on the full cause rather than on
    // the general advice.
    setFinalStatus(ctx_.reporter, outcome.detail);
    return outcome;
}

}  // namespace korvel
