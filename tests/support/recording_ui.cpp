// SPDX-License-Identifier: MIT
#include "support/recording_ui.h"

#include <algorithm>

#include "settings/param_block.h"

namespace korvel::test {

void RecordingUi::record(std::string event) {
    events_.push_back(std::move(event));
}

void RecordingUi::appendLog(std::string_view text) {
    std::lock_guard lock(mutex_);
    log_ += text;
}

void RecordingUi::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
    record("clearLog");
}

void RecordingUi::setProgressRange(uint16_t low, uint16_t high) {
    std::lock_guard lock(mutex_);
    progressHigh_ = high;
    record("range:" + std::to_string(low) + ".." + std::to_string(high));
}

void RecordingUi::setProgressPos(int position) {
    std::lock_guard lock(mutex_);
    progressPos_ = position;
}

void RecordingUi::setStatusText(std::string_view text) {
    std::lock_guard lock(mutex_);
    status_ = std::string(text);
    record("status:" + status_);
}

void RecordingUi::setTitle(std::string_view stage) {
    std::lock_guard lock(mutex_);
    record("title:" + std::string(stage));
}

void RecordingUi::showMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                              bool owned) {
    std::lock_guard lock(mutex_);
    messages_.push_back({std::string(text), std::string(caption), icon, owned});
    record("message:" + std::string(caption));
}

bool RecordingUi::askYesNo(std::string_view text, std::string_view caption) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back({std::string(text), std::string(caption), MessageIcon::Question, true});
        record("question:" + std::string(caption));
    }
    return onYesNo ? onYesNo(std::string(text), std::string(caption)) : true;
}

bool RecordingUi::askText(std::string_view caption, std::string_view prompt, std::string& text,
                          std::size_t maxLength, bool) {
    {
        std::lock_guard lock(mutex_);
        record("ask:" + std::string(caption) + ":" + std::string(prompt));
    }
    if (!onAskText) return true;
    std::string entry = text;
    if (!onAskText(entry)) return false;
    text = entry.substr(0, maxLength > 0 ? maxLength - 1 : 0);
    return true;
}

bool RecordingUi::editFirmwareSettings(EditedBlock edited) {
    {
        std::lock_guard lock(mutex_);
        record("editSettings");
    }
    return onEditSettings ? onEditSettings(edited) : true;
}

void RecordingUi::playSound(Sound sound) {
    std::lock_guard lock(mutex_);
    record(sound == Sound::Success ? "sound:success" : "sound:fail");
}

void RecordingUi::showRunningMode() {
    std::lock_guard lock(mutex_);
    idle_ = false;
    record("running");
}

void RecordingUi::showIdleMode() {
    std::lock_guard lock(mutex_);
    idle_ = true;
    record("idle");
}

void RecordingUi::closeMainWindow() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    record("close");
}

std::string RecordingUi::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<std::string> RecordingUi::logLines() const {
    const std::string text = log();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string> RecordingUi::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordingUi::Message> RecordingUi::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::string RecordingUi::statusText() const {
    std::lock_guard lock(mutex_);
    return status_;
}

int RecordingUi::progressPos() const {
    std::lock_guard lock(mutex_);
    return progressPos_;
}

int RecordingUi::progressHigh() const {
    std::lock_guard lock(mutex_);
    return progressHigh_;
}

bool RecordingUi::idle() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

bool RecordingUi::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool RecordingUi::hasEvent(const std::string& event) const {
    std::lock_guard lock(mutex_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
}

}  // namespace korvel::test
