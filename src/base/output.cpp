// SPDX-License-Identifier: MIT
#include "base/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "base/regular_file.h"
#include "base/timeouts.h"

namespace korvel {
namespace {

// Turns the run's operations into typed events for the observer and passes its questions to the
// prompter, recording when nobody answered. logMessage and logAt go through logText, which writes
// the log file before it raises the event, while logDetail writes the file alone. The progress
// calls change out.facts first, so their event carries the new state. Observer, prompter and log
// switch may each be null. Formatting is bounded by a fixed buffer: for 2000 characters vsnprintf
// returns 2000, and the smaller value, 1023, is the length copied.
__attribute__((format(printf, 1, 0))) std::string vformat(const char* format, va_list args) {
    char buffer[kMaxMessageLength + 1];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return {};
    return std::string(buffer,
                       std::min<std::size_t>(static_cast<std::size_t>(n), kMaxMessageLength));
}

}  // namespace

std::string formatMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

namespace {

// A null switch means no file, the same as a switch at 0.
bool logging(const Reporter& out) {
    return out.logFile && *out.logFile != 0;
}

}  // namespace

void report(Reporter& out, const RunEvent& event) {
    if (out.events) out.events->onEvent(event);
}

bool appendToLogFile(Reporter& out, std::string_view text) {
    // Opened and closed per message so that the file survives a forced end.
    // A link planted in its place is never followed and a FIFO never waited
    // on: the log of a run as root must not land in a file someone else named.
    RegularFile file(out.logPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
    if (!file.isOpen()) {
        // Whichever thread clears Logfile first says why, once; the file is
        // then left alone for the rest of the run.
        if (out.logFile && out.logFile->exchange(0) != 0) {
            // ENXIO is what a FIFO without a reader gives a non-blocking open for writing; with a
            // reader it opens and notRegular() catches it. Another error, such as EACCES, leaves
            // why null, and the switch goes off without a message.
            const char* why = file.error() == ELOOP ? "it is a symbolic link"
                              : file.error() == ENXIO || file.notRegular()
                                  ? "it is not a regular file"
                                  : nullptr;
            // This comes back through logText, but the switch is already 0, so the line goes to
            // the observer and no second open is tried.
            if (why) logMessage(out, "Not writing the log to %s: %s\n", out.logPath.c_str(), why);
        }
        return false;
    }
    bool written = true;
    // write may take only a part: of 10 bytes, a first call that takes 4 leaves done at 4, and the
    // next is offered the other 6. Empty text skips the loop and leaves written true.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(file.fd(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close() stands first so that its result is taken whatever written holds.
    return file.close() && written;
}

namespace {

void logText(Reporter& out, LogText::Level level, std::string text) {
    // The append may switch the log off and report why, so the observer gets that reason before
    // this text.
    if (logging(out)) appendToLogFile(out, text);
    report(out, LogText{level, std::move(text)});
}

}  // namespace

void logMessage(Reporter& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    logText(out, LogText::Level::Message, std::move(text));
}

void logAt(Reporter& out, LogText::Level level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    logText(out, level, std::move(text));
}

void logDetail(Reporter& out, const char* format, ...) {
    // Tested before formatting, so a detail costs no formatting while the log is off.
    if (!logging(out)) return;
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    appendToLogFile(out, text);
}

namespace {

void emitProgress(Reporter& out) {
    report(out, out.facts.progress());
}

void refused(Reporter& out, const char* prompt, std::string_view caption, std::string_view text,
             bool decision) {
    // askText passes false: a prompt nobody answered raises the event but leaves notAsked as it
    // was.
    if (decision) out.facts.notAsked = true;
    report(out, PromptRefused{prompt, std::string(caption), std::string(text)});
}

}  // namespace

void setProgressRange(Reporter& out, Progress::Phase phase, uint16_t low, uint16_t high) {
    out.facts.phase = phase;
    out.facts.low = low;
    out.facts.high = high;
    emitProgress(out);
}

void setProgressPos(Reporter& out, int position) {
    out.watchdog.rearm(kWatchdogPerProgress);
    out.facts.position = position;
    emitProgress(out);
}

void setProgressSector(Reporter& out, Progress::Phase phase, uint32_t sector) {
    out.facts.phase = phase;
    out.facts.sector = sector;
    emitProgress(out);
}

void addBytesWritten(Reporter& out, uint64_t count) {
    out.facts.bytesWritten += count;
    emitProgress(out);
}

void setStatusText(Reporter& out, std::string_view text) {
    report(out, StatusText{std::string(text)});
}

void setFinalStatus(Reporter& out, std::string_view text) {
    report(out, StatusText{std::string(text), true});
}

void setTitle(Reporter& out, std::string_view stage) {
    out.stage.set(std::string(stage));
    report(out, StageEntered{std::string(stage)});
}

void reportReceiver(Reporter& out) {
    report(out, ReceiverKnown{out.facts.receiver()});
}

void showMessage(Reporter& out, std::string_view text, std::string_view caption, MessageIcon icon,
                 bool ownedByMainWindow) {
    report(out, Notice{std::string(caption), std::string(text)});
    if (out.prompter) out.prompter->showMessage(text, caption, icon, ownedByMainWindow);
}

Answer askYesNo(Reporter& out, std::string_view text, std::string_view caption) {
    // A missing prompter counts as Nobody and takes the same path as an unattended one; a person's
    // No returns without an event.
    const Answer answer = out.prompter ? out.prompter->askYesNo(text, caption) : Answer::Nobody;
    if (answer == Answer::Nobody) refused(out, "yes_no", caption, text, true);
    return answer;
}

Answer askText(Reporter& out, std::string_view caption, std::string_view prompt, std::string& text,
               std::size_t maxLength, bool hidden) {
    const Answer answer = out.prompter
                              ? out.prompter->askText(caption, prompt, text, maxLength, hidden)
                              : Answer::Nobody;
    if (answer == Answer::Nobody) refused(out, "text", caption, prompt, false);
    return answer;
}

Answer editFirmwareSettings(Reporter& out, const EditedBlock& edited) {
    const Answer answer =
        out.prompter ? out.prompter->editFirmwareSettings(edited) : Answer::Nobody;
    if (answer == Answer::Nobody) refused(out, "settings_editor", "Firmware Settings", "", true);
    return answer;
}

}  // namespace korvel
