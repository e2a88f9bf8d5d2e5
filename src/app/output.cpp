/*
 * Formats printf-style messages into text of bounded length and passes them to the log file and to
 * the user interface behind ctx.ui. logMessage serves both, logDetail the file alone. Both test
 * settings.logFile first, and appendToLogFile clears it when the file cannot be opened, so later
 * messages skip the file. A progress step also restarts the watchdog counter unless it is off.
 */
#include "app/output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "app/user_interface.h"

namespace korvel {
namespace {

__attribute__((format(printf, 1, 0))) std::string vformat(const char* format, va_list args) {
    char buffer[kMaxMessageLength + 1];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return {};
    // vsnprintf returns the length the whole text would need, so a longer message is cut here to
    // kMaxMessageLength.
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

bool appendToLogFile(Context& ctx, std::string_view text) {
    // Opened and closed per message so that the file survives a forced end.
    std::FILE* file = std::fopen(ctx.logPath.c_str(), "a");
    if (!file) {
        ctx.settings.logFile = 0;
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Buffered text may fail to reach the file only at fclose, so both results count.
    return std::fclose(file) == 0 && written;
}

void logMessage(Context& ctx, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    if (ctx.settings.logFile) appendToLogFile(ctx, text);
    ctx.ui->appendLog(text);
}

void logDetail(Context& ctx, const char* format, ...) {
    if (!ctx.settings.logFile) return;
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    appendToLogFile(ctx, text);
}

void clearLog(Context& ctx) {
    ctx.ui->clearLog();
}

void setProgressRange(Context& ctx, uint16_t low, uint16_t high) {
    ctx.ui->setProgressRange(low, high);
}

void setProgressPos(Context& ctx, int position) {
    // A failed exchange reloads current, so a kWatchdogOff stored meanwhile ends the loop. A
    // factor of 2 restarts the count at 16.
    int32_t current = ctx.watchdogCounter.load();
    // The worker and the timer both write the counter; an "off" stays off.
    while (current != kWatchdogOff &&
           !ctx.watchdogCounter.compare_exchange_weak(current, ctx.settings.timeoutFactor * 8)) {
    }
    ctx.ui->setProgressPos(position);
}

void setStatusText(Context& ctx, std::string_view text) {
    ctx.ui->setStatusText(text);
}

void setTitle(Context& ctx, std::string_view stage) {
    ctx.ui->setTitle(stage);
}

}  // namespace korvel
