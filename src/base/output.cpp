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

void report(Context& ctx, const RunEvent& event) {
    if (ctx.events) ctx.events->onEvent(event);
}

bool appendToLogFile(Context& ctx, std::string_view text) {
    // Opened and closed per message so that the file survives a forced end.
    // A link planted in its place is never followed and a FIFO never waited
    // on: the log of a run as root must not land in a file someone else named.
    RegularFile file(ctx.logPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
    if (!file.isOpen()) {
        // Whichever thread clears Logfile first says why, once; the file is
        // then left alone for the rest of the run.
        if (ctx.settings.logFile.exchange(0) != 0) {
            const char* why = file.error() == ELOOP ? "it is a symbolic link"
                              : file.error() == ENXIO || file.notRegular()
                                  ? "it is not a regular file"
                                  : nullptr;
            if (why) logMessage(ctx, "Not writing the log to %s: %s\n", ctx.logPath.c_str(), why);
        }
        return false;
    }
    bool written = true;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(file.fd(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return file.close() && written;
}

void logMessage(Context& ctx, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    if (ctx.settings.logFile) appendToLogFile(ctx, text);
    report(ctx, LogText{LogText::Level::Message, text});
}

void logDetail(Context& ctx, const char* format, ...) {
    if (!ctx.settings.logFile) return;
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    appendToLogFile(ctx, text);
}

namespace {

void emitProgress(Context& ctx) {
    report(ctx, ctx.facts.progress());
}

void refused(Context& ctx, const char* prompt, std::string_view caption, std::string_view text,
             bool decision) {
    if (decision) ctx.facts.notAsked = true;
    report(ctx, PromptRefused{prompt, std::string(caption), std::string(text)});
}

}  // namespace

void setProgressRange(Context& ctx, Progress::Phase phase, uint16_t low, uint16_t high) {
    ctx.facts.phase = phase;
    ctx.facts.low = low;
    ctx.facts.high = high;
    emitProgress(ctx);
}

void setProgressPos(Context& ctx, int position) {
    int32_t current = ctx.watchdogCounter.load();
    // The worker and the timer both write the counter; an "off" stays off.
    while (current != kWatchdogOff &&
           !ctx.watchdogCounter.compare_exchange_weak(
               current, ctx.settings.timeoutFactor * kWatchdogPerProgress)) {
    }
    ctx.facts.position = position;
    emitProgress(ctx);
}

void setProgressSector(Context& ctx, Progress::Phase phase, uint32_t sector) {
    ctx.facts.phase = phase;
    ctx.facts.sector = sector;
    emitProgress(ctx);
}

void addBytesWritten(Context& ctx, uint64_t count) {
    ctx.facts.bytesWritten += count;
    emitProgress(ctx);
}

void setStatusText(Context& ctx, std::string_view text) {
    report(ctx, StatusText{std::string(text)});
}

void setFinalStatus(Context& ctx, std::string_view text) {
    report(ctx, StatusText{std::string(text), true});
}

void setTitle(Context& ctx, std::string_view stage) {
    ctx.stage.set(std::string(stage));
    report(ctx, StageEntered{std::string(stage)});
}

void reportReceiver(Context& ctx) {
    report(ctx, ReceiverKnown{ctx.facts.receiver()});
}

void showMessage(Context& ctx, std::string_view text, std::string_view caption, MessageIcon icon,
                 bool ownedByMainWindow) {
    report(ctx, Notice{std::string(caption), std::string(text)});
    if (ctx.prompter) ctx.prompter->showMessage(text, caption, icon, ownedByMainWindow);
}

Answer askYesNo(Context& ctx, std::string_view text, std::string_view caption) {
    const Answer answer = ctx.prompter ? ctx.prompter->askYesNo(text, caption) : Answer::Nobody;
    if (answer == Answer::Nobody) refused(ctx, "yes_no", caption, text, true);
    return answer;
}

Answer askText(Context& ctx, std::string_view caption, std::string_view prompt, std::string& text,
               std::size_t maxLength, bool hidden) {
    const Answer answer = ctx.prompter
                              ? ctx.prompter->askText(caption, prompt, text, maxLength, hidden)
                              : Answer::Nobody;
    if (answer == Answer::Nobody) refused(ctx, "text", caption, prompt, false);
    return answer;
}

Answer editFirmwareSettings(Context& ctx, const EditedBlock& edited) {
    const Answer answer =
        ctx.prompter ? ctx.prompter->editFirmwareSettings(edited) : Answer::Nobody;
    if (answer == Answer::Nobody) refused(ctx, "settings_editor", "Firmware Settings", "", true);
    return answer;
}

}  // namespace korvel
