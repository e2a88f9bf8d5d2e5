#include "cli/terminal_ui.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvel::cli {
namespace {

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

int terminalWidth() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
    return 80;
}

std::string_view trimLineEnds(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

TerminalUi::TerminalUi(int interruptFd, int wakeFd)
    : interruptFd_(interruptFd),
      wakeFd_(wakeFd),
      canAsk_(isatty(STDIN_FILENO) == 1),
      barMode_(isatty(STDOUT_FILENO) == 1),
      writer_([this] { writerLoop(); }) {}

TerminalUi::~TerminalUi() {
    {
        std::lock_guard lock(mutex_);
        stopWriter_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void TerminalUi::flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] {
        return pendingOut_.empty() && pendingErr_.empty() && !barDirty_ && !writing_;
    });
}

void TerminalUi::wake() {
    writeAll(wakeFd_, "w");
}

void TerminalUi::queueOut(std::string_view text) {
    pendingOut_ += text;
    changed_.notify_all();
}

void TerminalUi::queueErr(std::string_view text) {
    pendingErr_ += text;
    changed_.notify_all();
}

void TerminalUi::barChanged() {
    if (!barMode_) return;
    barDirty_ = true;
    changed_.notify_all();
}

std::string TerminalUi::barLine() const {
    const int span = std::max(high_ - low_, 1);
    const int percent = std::clamp((position_ - low_) * 100 / span, 0, 100);
    constexpr int kBarWidth = 24;
    const int filled = percent * kBarWidth / 100;
    std::string line = "\r\033[K[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] ";
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3d%% ", percent);
    line += pct;
    const int visible = static_cast<int>(line.size()) - 4;  // without "\r\033[K"
    const int room = std::max(terminalWidth() - 1 - visible, 0);
    line += status_.substr(0, static_cast<std::size_t>(room));
    return line;
}

void TerminalUi::writerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] {
            return stopWriter_ || !pendingOut_.empty() || !pendingErr_.empty() || barDirty_;
        });
        if (pendingOut_.empty() && pendingErr_.empty() && !barDirty_) return;  // stopping
        // Everything that piled up since the last round goes out at once; the
        // bar, drawn last, shows the newest state only.
        const std::string err = std::move(pendingErr_);
        pendingErr_.clear();
        const std::string text = std::move(pendingOut_);
        pendingOut_.clear();
        barDirty_ = false;
        std::string bar;
        if (barMode_ && running_ && !lineOpen_) bar = barLine();
        // A bar on the screen goes before other text; a new bar replaces it.
        const std::string out =
            barShown_ && (!err.empty() || !text.empty() || bar.empty()) ? "\r\033[K" : "";
        barShown_ = !bar.empty();
        writing_ = true;
        lock.unlock();
        writeAll(STDOUT_FILENO, out);
        writeAll(STDERR_FILENO, err);
        writeAll(STDOUT_FILENO, text);
        writeAll(STDOUT_FILENO, bar);
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

void TerminalUi::appendLog(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (text.empty()) return;
    queueOut(text);
    lineOpen_ = text.back() != '\n';
    barChanged();
}

void TerminalUi::clearLog() {}

void TerminalUi::setProgressRange(uint16_t low, uint16_t high) {
    std::lock_guard lock(mutex_);
    low_ = low;
    high_ = high;
    barChanged();
}

void TerminalUi::setProgressPos(int position) {
    std::lock_guard lock(mutex_);
    position_ = position;
    barChanged();
}

void TerminalUi::setStatusText(std::string_view text) {
    std::lock_guard lock(mutex_);
    status_ = std::string(text);
    if (barMode_) {
        barChanged();
        return;
    }
    // Plain progress lines: every change of stage, programming at most once a
    // second, so a log of a slow line stays readable.
    const auto now = std::chrono::steady_clock::now();
    const bool programming = status_.rfind("Sector ", 0) == 0;
    if (!running_ || status_ == lastPrinted_ ||
        (programming && now - lastPrint_ < std::chrono::seconds(1)))
        return;
    lastPrinted_ = status_;
    lastPrint_ = now;
    std::string line = lineOpen_ ? "\n" : "";
    line += "* " + status_ + "\n";
    queueOut(line);
    lineOpen_ = false;
}

void TerminalUi::setTitle(std::string_view) {}

void TerminalUi::say(std::string_view text) {
    std::lock_guard lock(mutex_);
    queueErr(text);
    barChanged();
}

void TerminalUi::showMessage(std::string_view text, std::string_view caption, MessageIcon, bool) {
    std::string box = "\n[" + std::string(trimLineEnds(caption)) + "]\n";
    box += std::string(trimLineEnds(text)) + "\n\n";
    say(box);
}

bool TerminalUi::readLine(std::string& line, bool hidden) {
    if (!canAsk_) return false;
    flush();  // the question stands on the screen before the answer is read
    termios saved{};
    const bool masked = hidden && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (masked) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    line.clear();
    bool ok = false;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {interruptFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;  // Ctrl-C: the main loop stops the download
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') {
            ok = true;
            break;
        }
        line.push_back(c);
    }
    if (masked) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        say("\n");
    }
    return ok;
}

bool TerminalUi::askYesNo(std::string_view text, std::string_view caption) {
    say("\n[" + std::string(trimLineEnds(caption)) + "]\n" + std::string(trimLineEnds(text)) +
        "\n");
    if (!canAsk_) {
        unanswered_ = true;
        say("No terminal to answer on: taken as No.\n");
        return false;
    }
    say("[y/N] ");
    std::string answer;
    if (!readLine(answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

bool TerminalUi::askText(std::string_view caption, std::string_view prompt, std::string& text,
                         std::size_t maxLength, bool hidden) {
    say("\n[" + std::string(caption) + "] " + std::string(prompt) + "\n");
    if (!canAsk_) {
        say("No terminal to answer on: cancelled.\n");
        return false;
    }
    say("[" + (hidden ? std::string("****") : text) + "] (Enter keeps it): ");
    std::string entry;
    if (!readLine(entry, hidden)) return false;
    if (!entry.empty()) text = entry.substr(0, maxLength > 0 ? maxLength - 1 : 0);
    return true;
}

bool TerminalUi::editFirmwareSettings(ParamBlock& block) {
    if (!canAsk_ || !settingsEditor) {
        unanswered_ = true;
        return false;
    }
    return settingsEditor(block);
}

void TerminalUi::playSound(Sound sound) {
    std::lock_guard lock(mutex_);
    if (sound == Sound::Fail && barMode_) queueOut("\a");
}

void TerminalUi::showRunningMode() {
    std::lock_guard lock(mutex_);
    running_ = true;
    barChanged();
}

void TerminalUi::showIdleMode() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        barChanged();  // takes the bar off the screen
    }
    wake();
}

void TerminalUi::closeMainWindow() {
    closed_ = true;
    wake();
}

}  // namespace korvel::cli
