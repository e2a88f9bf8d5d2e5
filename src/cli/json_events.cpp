// SPDX-License-Identifier: MIT
#include "cli/json_events.h"

#include <unistd.h>

#include <cmath>

#include "base/hex_text.h"
#include "base/output.h"
#include "base/utc_time.h"
#include "base/version.h"
#include "cli/result_text.h"
#include "link/port_url.h"
#include "records/file_digest.h"
#include "records/run_record.h"
#include "settings/param_block.h"

namespace korvel::cli {
namespace {

// Turns a run's typed events into JSON objects, one a line, and hands them to hooks_.write. The
// public calls start, onEvent and result each take mutex_ and hold it while they write; the
// private helpers rely on it being held, so they must not call the public ones, which would lock
// it again. In between, the meter, receiver_ and ended_ keep the latest figures, which the result
// event draws on. start has to come before result, because it sets the port, firmware and start
// times repeated there.
std::string_view trimLineEnds(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

using Json = nlohmann::ordered_json;

template <class T>
Json orNull(const std::optional<T>& value) {
    // Both arms are spelled as Json because the conditional needs one common type.
    return value ? Json(*value) : Json(nullptr);
}

// The receiver's facts as far as they are known, under the record's
// column names: numbers null where not read, the serial number "" then.
void addReceiver(Json& e, const ReceiverFacts& receiver) {
    e["serial_number"] = receiver.serialNumber;
    e["hardware_version"] = orNull(receiver.hardwareVersionWritten);
    e["hardware_version_read"] = orNull(receiver.hardwareVersionRead);
    e["update_counter_before"] = orNull(receiver.updateCounterBefore);
    e["update_counter_after"] = orNull(receiver.updateCounterAfter);
}

// Rounds to three decimals: 1.23456 s becomes 1234.56, then 1235, and is returned as 1.235.
double seconds(std::chrono::steady_clock::duration d) {
    // Milliseconds are all a line system can use.
    return std::round(std::chrono::duration<double>(d).count() * 1000) / 1000;
}

}  // namespace

JsonEvents::JsonEvents(const Context& ctx, Hooks hooks) : ctx_(ctx), hooks_(std::move(hooks)) {}

Json JsonEvents::event(const char* name) const {
    Json e;
    e["event"] = name;
    e["time"] = utcTimeText(std::chrono::system_clock::now());
    // The port the run was started on; the settings get the file's own back
    // before the result.
    e["port"] = portNameShown(port_.empty() ? ctx_.settings.port.get() : port_);
    return e;
}

// An indent of -1 keeps the object on one line, and line ends inside its strings come out escaped,
// so the "\n" added here is the only one in the event.
void JsonEvents::emit(const Json& e) {
    // Text from a file or the receiver that is not UTF-8 must not cost the
    // event: such bytes come out as U+FFFD.
    hooks_.write(e.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

void JsonEvents::emitLog(std::string_view line) {
    Json e = event("log");
    e["text"] = std::string(trimLineEnds(line));
    emit(e);
}

void JsonEvents::start() {
    const std::string given = ctx_.settings.firmware.get();
    // The file is hashed before the lock is taken, so that reading a large one does not hold up
    // events from another thread.
    std::string sha256 = sha256OfFile(given).value_or("");
    std::lock_guard lock(mutex_);
    port_ = portNameShown(ctx_.settings.port.get());
    firmware_ = absoluteFirmwarePath(given);
    firmwareSha256_ = std::move(sha256);
    startedAt_ = std::chrono::system_clock::now();
    // The steady clock measures the run's length, which a change of the system time must not
    // alter; startedAt_ is only for showing.
    startedSteady_ = hooks_.now();
    Json e = event("start");
    e["program"] = "korvel-dl-cli";
    e["program_version"] = kVersionText;
    e["pid"] = static_cast<long>(::getpid());
    e["batch"] = ctx_.options.batchMode;
    e["firmware_path"] = firmware_;
    e["firmware_sha256"] = firmwareSha256_;
    emit(e);
}

// Sends the receiver event at most once, on the first call that finds either hardware version
// known. onEvent only stores the facts when they arrive; the log, progress, stage and result paths
// call this before or after their own work, so the event goes out with the next of them.
void JsonEvents::checkReceiver() {
    if (receiverSent_) return;
    if (!receiver_.hardwareVersionRead && !receiver_.hardwareVersionWritten) return;
    receiverSent_ = true;
    Json e = event("receiver");
    addReceiver(e, receiver_);
    // The block's own bytes: a copy that outlives a disk that took no file.
    e["prod_block"] = hexText(receiver_.prodBlock);
    emit(e);
}

void JsonEvents::progressChanged() {
    checkReceiver();
    // Updates outside a run still reach the meter, but no progress event is sent for them.
    if (!running_) return;
    const Clock::time_point now = hooks_.now();
    // An update that comes too soon is dropped, not queued. After an event at 1000 ms, one at 1249
    // ms is skipped and one at 1250 ms is sent, with the meter's figures of that moment.
    if (lastProgress_ && now - *lastProgress_ < kProgressSpacing) return;
    lastProgress_ = now;
    Json e = event("progress");
    e["percent"] = meter_.percent();
    e["writing"] = meter_.programming();
    e["status_line"] = meter_.status();
    e["bytes_sent"] = meter_.bytesWritten();
    e["bytes_total"] = meter_.bytesTotal();
    const std::optional<double> rate = meter_.rate(now);
    e["rate"] = rate ? Json(std::lround(*rate)) : Json(nullptr);
    const auto left = meter_.timeLeft(now);
    e["seconds_left"] = left ? Json(seconds(*left)) : Json(nullptr);
    e["elapsed"] = seconds(meter_.elapsed(now));
    emit(e);
}

void JsonEvents::onEvent(const RunEvent& event) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = hooks_.now();
    if (const auto* log = std::get_if<LogText>(&event)) {
        // Detail text is left out of the events, yet it still gives the receiver event its chance
        // below.
        if (log->level != LogText::Level::Detail) appendLog(log->text);
        checkReceiver();
    } else if (const auto* progress = std::get_if<Progress>(&event)) {
        // The meter takes every update before the spacing is checked, so a skipped event loses no
        // figures.
        meter_.update(*progress, now);
        progressChanged();
    } else if (const auto* status = std::get_if<StatusText>(&event)) {
        meter_.setStatus(status->text);
        progressChanged();
    } else if (const auto* stage = std::get_if<StageEntered>(&event)) {
        stageEntered(stage->stage);
    } else if (const auto* receiver = std::get_if<ReceiverKnown>(&event)) {
        receiver_ = receiver->facts;
        // The facts may arrive several times; the path is announced once, when it is first filled.
        if (!savedSent_ && !receiver_.prodBlockSaved.empty()) {
            savedSent_ = true;
            // The parameter hides the method of the same name, hence this->.
            Json e = this->event("prod_block_saved");
            e["path"] = receiver_.prodBlockSaved;
            emit(e);
        }
    } else if (const auto* notice = std::get_if<Notice>(&event)) {
        Json e = this->event("message");
        e["caption"] = std::string(trimLineEnds(notice->caption));
        e["text"] = std::string(trimLineEnds(notice->text));
        emit(e);
    } else if (const auto* refused = std::get_if<PromptRefused>(&event)) {
        Json e = this->event("prompt_refused");
        e["prompt"] = refused->prompt;
        e["caption"] = std::string(trimLineEnds(refused->caption));
        e["text"] = std::string(trimLineEnds(refused->text));
        emit(e);
    } else if (std::holds_alternative<RunStarted>(event)) {
        started();
    } else if (const auto* end = std::get_if<RunEnded>(&event)) {
        // No progress event follows from here; the last figures reach the reader through ended_ in
        // the result event.
        meter_.update(end->progress, now);
        running_ = false;
        ended_ = *end;
    }
}

// Log text comes in pieces that need not end at a line end. "Era" followed by "sing\nDo" sends
// "Erasing" and leaves "Do" in openLine_ for the next piece.
void JsonEvents::appendLog(std::string_view text) {
    openLine_ += text;
    for (std::size_t end; (end = openLine_.find('\n')) != std::string::npos;) {
        // The view points into openLine_, so the line must be sent before it is erased.
        emitLog(std::string_view(openLine_).substr(0, end));
        openLine_.erase(0, end + 1);
    }
}

void JsonEvents::stageEntered(const std::string& stage) {
    // Comes first so that a receiver already known is announced ahead of the stage.
    checkReceiver();
    if (stage.empty() || stage == stage_) return;
    stage_ = stage;
    Json e = event("stage");
    e["stage"] = stage_;
    emit(e);
}

void JsonEvents::started() {
    running_ = true;
    meter_.start(hooks_.now());
    // Without this, the spacing left from an earlier run could hold back the new run's first
    // progress event; clearing stage_ likewise lets the same stage be announced again.
    lastProgress_.reset();
    stage_.clear();
}

void JsonEvents::result(uint32_t status, int exitCode, const std::string& statusText) {
    std::lock_guard lock(mutex_);
    // A last line without a line end would otherwise be lost; it is sent ahead of the result.
    if (!openLine_.empty()) {
        emitLog(openLine_);
        openLine_.clear();
    }
    checkReceiver();
    Json e = event("result");
    e["status"] = status;
    e["status_hex"] = formatMessage("0x%08lX", static_cast<unsigned long>(status));
    e["status_text"] = statusText;
    e["exit_status"] = exitCode;
    // A verified end takes precedence over the words for the exit code.
    e["result"] = ended_ && ended_->outcome.end == RunEnd::Verified ? std::string("verified")
                                                                    : resultText(exitCode);
    addReceiver(e, receiver_);
    e["clock_hz"] = orNull(receiver_.clock);
    e["firmware_path"] = firmware_;
    e["firmware_sha256"] = firmwareSha256_;
    e["started_at"] = utcTimeText(startedAt_);
    e["ended_at"] = utcTimeText(std::chrono::system_clock::now());
    e["seconds"] = seconds(hooks_.now() - startedSteady_);
    // A run refused before it started has no RunEnded, so the fields below then come from a
    // default Progress.
    const Progress last = ended_ ? ended_->progress : Progress{};
    e["bytes_sent"] = last.bytesDone;
    e["sectors_written"] = last.sectorsWritten;
    e["sectors_skipped"] = last.sectorsSkipped;
    e["flash_touched"] = last.flashTouched;
    emit(e);
}

}  // namespace korvel::cli
