// SPDX-License-Identifier: MIT
#include "cli/json_events.h"

#include <unistd.h>

#include <cmath>

#include "base/output.h"
#include "base/utc_time.h"
#include "base/version.h"
#include "cli/result_text.h"
#include "records/file_digest.h"
#include "records/run_record.h"
#include "settings/param_block.h"

namespace korvel::cli {
namespace {

std::string_view trimLineEnds(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

using Json = nlohmann::ordered_json;

template <class T>
Json orNull(const std::optional<T>& value) {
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

double seconds(std::chrono::steady_clock::duration d) {
    // Milliseconds are all a line system can use.
    return std::round(std::chrono::duration<double>(d).count() * 1000) / 1000;
}

}  // namespace

JsonEvents::JsonEvents(UserInterface& inner, const Context& ctx, Hooks hooks)
    : inner_(inner), ctx_(ctx), hooks_(std::move(hooks)), meter_(ctx.facts) {}

Json JsonEvents::event(const char* name) const {
    Json e;
    e["event"] = name;
    e["time"] = utcTimeText(std::chrono::system_clock::now());
    // The port the run was started on; the settings get the file's own back
    // before the result.
    e["port"] = port_.empty() ? ctx_.settings.port.get() : port_;
    return e;
}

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
    std::string sha256 = sha256OfFile(given).value_or("");
    std::lock_guard lock(mutex_);
    port_ = ctx_.settings.port.get();
    firmware_ = absoluteFirmwarePath(given);
    firmwareSha256_ = std::move(sha256);
    startedAt_ = std::chrono::system_clock::now();
    startedSteady_ = hooks_.now();
    Json e = event("start");
    e["program"] = "korvel-dl-cli";
    e["program_version"] = kVersionText;
    e["pid"] = static_cast<long>(::getpid());
    e["batch"] = ctx_.batchMode;
    e["firmware_path"] = firmware_;
    e["firmware_sha256"] = firmwareSha256_;
    emit(e);
}

void JsonEvents::checkReceiver() {
    if (receiverSent_) return;
    const ReceiverFacts receiver = ctx_.facts.receiver();
    if (!receiver.hardwareVersionRead && !receiver.hardwareVersionWritten) return;
    receiverSent_ = true;
    Json e = event("receiver");
    addReceiver(e, receiver);
    emit(e);
}

void JsonEvents::progressChanged() {
    checkReceiver();
    if (!running_) return;
    const Clock::time_point now = hooks_.now();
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

void JsonEvents::appendLog(std::string_view text) {
    inner_.appendLog(text);
    std::lock_guard lock(mutex_);
    openLine_ += text;
    for (std::size_t end; (end = openLine_.find('\n')) != std::string::npos;) {
        emitLog(std::string_view(openLine_).substr(0, end));
        openLine_.erase(0, end + 1);
    }
    checkReceiver();
}

void JsonEvents::clearLog() {
    inner_.clearLog();
}

void JsonEvents::setProgressRange(uint16_t low, uint16_t high) {
    inner_.setProgressRange(low, high);
    std::lock_guard lock(mutex_);
    meter_.setRange(low, high, hooks_.now());
    progressChanged();
}

void JsonEvents::setProgressPos(int position) {
    inner_.setProgressPos(position);
    std::lock_guard lock(mutex_);
    meter_.setPosition(position);
    progressChanged();
}

void JsonEvents::setStatusText(std::string_view text) {
    inner_.setStatusText(text);
    std::lock_guard lock(mutex_);
    meter_.setStatus(text, hooks_.now());
    progressChanged();
}

void JsonEvents::setTitle(std::string_view stage) {
    inner_.setTitle(stage);
    std::lock_guard lock(mutex_);
    checkReceiver();
    // The title goes back to none when the run returns to idle; that is no stage.
    if (stage.empty() || stage == stage_) return;
    stage_ = std::string(stage);
    Json e = event("stage");
    e["stage"] = stage_;
    emit(e);
}

void JsonEvents::showMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                             bool ownedByMainWindow) {
    inner_.showMessage(text, caption, icon, ownedByMainWindow);
    std::lock_guard lock(mutex_);
    Json e = event("message");
    e["caption"] = std::string(trimLineEnds(caption));
    e["text"] = std::string(trimLineEnds(text));
    emit(e);
}

void JsonEvents::promptReturned(const char* prompt, std::string_view caption,
                                std::string_view text) {
    if (!hooks_.promptRefused || !hooks_.promptRefused()) return;
    std::lock_guard lock(mutex_);
    Json e = event("prompt_refused");
    e["prompt"] = prompt;
    e["caption"] = std::string(trimLineEnds(caption));
    e["text"] = std::string(trimLineEnds(text));
    emit(e);
}

bool JsonEvents::askYesNo(std::string_view text, std::string_view caption) {
    const bool yes = inner_.askYesNo(text, caption);
    promptReturned("yes_no", caption, text);
    return yes;
}

bool JsonEvents::askText(std::string_view caption, std::string_view prompt, std::string& text,
                         std::size_t maxLength, bool hidden) {
    const bool confirmed = inner_.askText(caption, prompt, text, maxLength, hidden);
    promptReturned("text", caption, prompt);
    return confirmed;
}

bool JsonEvents::editFirmwareSettings(EditedBlock edited) {
    const bool confirmed = inner_.editFirmwareSettings(edited);
    promptReturned("settings_editor", "Firmware Settings", "");
    return confirmed;
}

void JsonEvents::playSound(Sound sound) {
    inner_.playSound(sound);
}

void JsonEvents::showRunningMode() {
    inner_.showRunningMode();
    std::lock_guard lock(mutex_);
    running_ = true;
    meter_.start(hooks_.now());
    lastProgress_.reset();
    stage_.clear();
}

void JsonEvents::showIdleMode() {
    inner_.showIdleMode();
    std::lock_guard lock(mutex_);
    running_ = false;
    meter_.end(hooks_.now());
}

void JsonEvents::closeMainWindow() {
    inner_.closeMainWindow();
}

void JsonEvents::result(uint32_t status, int exitCode, const std::string& statusText) {
    std::lock_guard lock(mutex_);
    if (!openLine_.empty()) {
        emitLog(openLine_);
        openLine_.clear();
    }
    checkReceiver();
    const ReceiverFacts receiver = ctx_.facts.receiver();
    Json e = event("result");
    e["status"] = status;
    e["status_hex"] = formatMessage("0x%08lX", static_cast<unsigned long>(status));
    e["status_text"] = statusText;
    e["exit_status"] = exitCode;
    e["result"] = resultText(exitCode);
    addReceiver(e, receiver);
    e["clock_hz"] = orNull(receiver.clock);
    e["firmware_path"] = firmware_;
    e["firmware_sha256"] = firmwareSha256_;
    e["started_at"] = utcTimeText(startedAt_);
    e["ended_at"] = utcTimeText(std::chrono::system_clock::now());
    e["seconds"] = seconds(hooks_.now() - startedSteady_);
    e["bytes_sent"] = ctx_.facts.bytesWritten.load();
    e["sectors_written"] = ctx_.facts.sectorsWritten.load();
    e["sectors_skipped"] = ctx_.facts.sectorsSkipped.load();
    e["flash_touched"] = ctx_.facts.flashTouched.load();
    emit(e);
}

}  // namespace korvel::cli
