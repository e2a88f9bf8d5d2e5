// SPDX-License-Identifier: MIT
#include "support/recording_ui.h"

#include <algorithm>

#include "settings/param_block.h"

namespace korvel::test {

// Stands in for the user interface in tests: it stores what a run reports and answers its
// questions from optional callbacks. Run events enter through onEvent, messages and questions
// through their own methods, and each leaves a short text such as "title:..." or "question:..." in
// one ordered list that tests can search. The mutex guards this state, because a run may report
// from one thread while the test looks from another. record takes no lock itself, so its callers
// must already hold it.
void RecordingUi::record(std::string event) {
    events_.push_back(std::move(event));
}

void RecordingUi::onEvent(const RunEvent& event) {
    std::lock_guard lock(mutex_);
    if (const auto* log = std::get_if<LogText>(&event)) {
        // Detail text is left out here and leaves no event either, so log() shows only the other
        // levels.
        if (log->level != LogText::Level::Detail) log_ += log->text;
    } else if (const auto* status = std::get_if<StatusText>(&event)) {
        status_ = status->text;
        record("status:" + status_);
    } else if (const auto* stage = std::get_if<StageEntered>(&event)) {
        record("title:" + stage->stage);
    } else if (const auto* progress = std::get_if<Progress>(&event)) {
        // Only a change of range becomes an event; a mere move of the position updates the fields
        // below without flooding the list.
        if (progress->high != progressHigh_ || progress->low != progressLow_)
            record("range:" + std::to_string(progress->low) + ".." +
                   std::to_string(progress->high));
        progressLow_ = progress->low;
        progressHigh_ = progress->high;
        progressPos_ = progress->position;
        progress_ = *progress;
    } else if (const auto* refused = std::get_if<PromptRefused>(&event)) {
        record("refused:" + refused->prompt);
    } else if (std::holds_alternative<RunStarted>(event)) {
        idle_ = false;
        record("running");
        // The log starts afresh with each run, while events, messages and the previous outcome
        // stay.
        log_.clear();
    } else if (const auto* end = std::get_if<RunEnded>(&event)) {
        idle_ = true;
        outcome_ = end->outcome;
        progress_ = end->progress;
        // The position returns to 0 as the run ends, though progress_ keeps the final values from
        // the event; progressPos() and progress() can therefore differ afterwards.
        progressPos_ = 0;
        record("idle");
    }
}

void RecordingUi::showMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                              bool owned) {
    std::lock_guard lock(mutex_);
    messages_.push_back({std::string(text), std::string(caption), icon, owned});
    record("message:" + std::string(caption));
}

Answer RecordingUi::askYesNo(std::string_view text, std::string_view caption) {
    {
        // The lock ends with this block, before the callback runs, so the callback can itself call
        // log() or events() and other threads can go on recording.
        std::lock_guard lock(mutex_);
        messages_.push_back({std::string(text), std::string(caption), MessageIcon::Question, true});
        record("question:" + std::string(caption));
    }
    // Without a callback the answer is Yes.
    return !onYesNo || onYesNo(std::string(text), std::string(caption)) ? Answer::Yes : Answer::No;
}

Answer RecordingUi::askText(std::string_view caption, std::string_view prompt, std::string& text,
                            std::size_t maxLength, bool) {
    {
        std::lock_guard lock(mutex_);
        record("ask:" + std::string(caption) + ":" + std::string(prompt));
    }
    if (!onAskText) return Answer::Yes;
    // The callback edits a copy that starts with the current text; when it declines, the caller's
    // text stays untouched.
    std::string entry = text;
    if (!onAskText(entry)) return Answer::No;
    // One place of maxLength is kept back, as for a terminating zero: a limit of 8 keeps at most 7
    // characters, and a limit of 0 gives an empty text.
    text = entry.substr(0, maxLength > 0 ? maxLength - 1 : 0);
    return Answer::Yes;
}

Answer RecordingUi::editFirmwareSettings(const EditedBlock& edited) {
    {
        std::lock_guard lock(mutex_);
        record("editSettings");
    }
    return !onEditSettings || onEditSettings(edited) ? Answer::Yes : Answer::No;
}

void RecordingUi::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

std::string RecordingUi::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<std::string> RecordingUi::logLines() const {
    // Works on a copy, so the lock is not held while splitting.
    const std::string text = log();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    // Only an unfinished last line is added here: "a\nb" gives a and b, and "a\n" gives just a.
    // Empty lines in between are kept.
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

std::optional<RunOutcome> RecordingUi::outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

Progress RecordingUi::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

bool RecordingUi::hasEvent(const std::string& event) const {
    std::lock_guard lock(mutex_);
    // Compares whole entries, so the full text is needed, as in "range:0..100".
    return std::find(events_.begin(), events_.end(), event) != events_.end();
}

}  // namespace korvel::test
