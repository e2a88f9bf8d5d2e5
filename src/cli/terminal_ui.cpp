// SPDX-License-Identifier: MIT
#include "cli/terminal_ui.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/elapsed_text.h"
#include "base/output.h"
#include "cli/terminal_output.h"
#include "settings/param_block.h"

namespace korvel::cli {
namespace {

// Turns run events, messages and prompts into queued text that a single writer thread puts on the
// output streams. Callers add to the pending strings or mark the bar dirty under mutex_ and signal
// changed_; writerLoop takes all of it at once and writes with the mutex released, so a stalled
// terminal holds up the writer and not the caller. flush waits on the same condition variable, and
// readLine uses it to get a question out before waiting for the answer.
std::string_view trimLineEnds(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// A question as the terminal shows it: its caption in brackets, then its text.
std::string questionBox(std::string_view caption, std::string_view text) {
    return "\n[" + std::string(trimLineEnds(caption)) + "]\n" + std::string(trimLineEnds(text)) +
           "\n";
}

}  // namespace

TerminalUi::TerminalUi(int stopFd, int wakeFd, OutputStreams streams)
    : stopFd_(stopFd),
      wakeFd_(wakeFd),
      streams_(streams),
      canAsk_(isatty(STDIN_FILENO) == 1),
      barMode_(!streams.quiet && takesControlSequences(streams.out)),
      unattended_(
          {.why = "No terminal to answer on",
           .editorRefused = "korvel-dl-cli: AdjustSettings is on, but the firmware settings editor "
                            "needs a terminal; the receiver is reset and nothing is written.\n"},
          {.box = [this](std::string_view caption,
                         std::string_view text) { say(questionBox(caption, text)); },
           .say = [this](std::string_view line) { say(line); }}),
      writer_([this] { writerLoop(); }) {}

// The stop flag does not cut output short: writerLoop returns only once its queues are empty, so
// join waits for the text still pending.
TerminalUi::~TerminalUi() {
    {
        std::lock_guard lock(mutex_);
        stopWriter_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

// Call it without mutex_ held. The writer empties the queues before it writes, so empty queues
// alone do not mean the text is out; writing_ covers that gap.
void TerminalUi::flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] {
        return pendingOut_.empty() && pendingErr_.empty() && pendingEvents_.empty() && !barDirty_ &&
               !writing_;
    });
}

void TerminalUi::wake() {
    writeAll(wakeFd_, "w");
}

void TerminalUi::queueOut(std::string_view text) {
    pendingOut_ += text;
    // The writer and flush wait on the same condition variable, so waking just one waiter could
    // pick flush and leave the writer asleep.
    changed_.notify_all();
}

void TerminalUi::queueErr(std::string_view text) {
    pendingErr_ += text;
    changed_.notify_all();
}

// Takes mutex_ itself, unlike queueOut and queueErr, which expect it held. No line feed is added;
// the line has to bring its own.
void TerminalUi::writeEvent(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (streams_.events < 0) return;
    pendingEvents_ += line;
    changed_.notify_all();
}

void TerminalUi::barChanged() {
    // Without a bar barDirty_ stays false, so neither the writer nor flush has a redraw to wait
    // for.
    if (!barMode_) return;
    barDirty_ = true;
    changed_.notify_all();
}

// Reads meter_, so mutex_ must be held. Byte counts are cut to whole KiB: 1536 bytes show as 1.
std::string TerminalUi::progressText() const {
    const auto now = std::chrono::steady_clock::now();
    std::string text =
        formatMessage("%3d%%  %s  ", meter_.percent(), elapsedText(meter_.elapsed(now)).c_str());
    if (!meter_.programming()) return text + meter_.status();
    text += formatMessage("writing %llu of %llu KiB",
                          static_cast<unsigned long long>(meter_.bytesWritten() / 1024),
                          static_cast<unsigned long long>(meter_.bytesTotal() / 1024));
    // The time left is what is still to send at the rate measured so far.
    if (const auto left = meter_.timeLeft(now)) text += ", about " + elapsedText(*left) + " left";
    return text;
}

std::string TerminalUi::barLine() const {
    constexpr int kBarWidth = 24;
    // The percentage has to lie within 0 to 100, as both run lengths become unsigned sizes. 50
    // percent gives 50 * 24 / 100 = 12 marks and 12 dashes.
    const int filled = meter_.percent() * kBarWidth / 100;
    std::string line = "\r\033[K[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] ";
    const int visible = static_cast<int>(line.size()) - 4;  // without "\r\033[K"
    // One column stays free so the bar does not reach the right edge. The frame takes 27 columns,
    // so a terminal of 80 leaves 80 - 1 - 27 = 52 for the text; a narrower one cuts it, down to
    // nothing.
    const int room = std::max(terminalWidth(streams_.out) - 1 - visible, 0);
    line += progressText().substr(0, static_cast<std::size_t>(room));
    return line;
}

void TerminalUi::writerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] {
            return stopWriter_ || !pendingOut_.empty() || !pendingErr_.empty() ||
                   !pendingEvents_.empty() || barDirty_;
        });
        if (pendingOut_.empty() && pendingErr_.empty() && pendingEvents_.empty() && !barDirty_)
            return;  // stopping
        // Everything that piled up since the last round goes out at once; the
        // bar, drawn last, shows the newest state only.
        const std::string err = std::move(pendingErr_);
        // A moved-from string holds an unspecified value, so it is cleared before callers append
        // to it again.
        pendingErr_.clear();
        const std::string text = std::move(pendingOut_);
        pendingOut_.clear();
        const std::string events = std::move(pendingEvents_);
        pendingEvents_.clear();
        barDirty_ = false;
        std::string bar;
        // No bar while the log's last line is open: the bar starts with a carriage return and a
        // line erase, which would wipe that unfinished text.
        if (barMode_ && running_ && !lineOpen_) bar = barLine();
        // A bar on the screen goes before other text; a new bar replaces it.
        const std::string out =
            barShown_ && (!err.empty() || !text.empty() || bar.empty()) ? "\r\033[K" : "";
        barShown_ = !bar.empty();
        writing_ = true;
        lock.unlock();
        // The erase goes first because standard error may be the same terminal; its text would
        // otherwise run on behind the bar.
        writeAll(streams_.out, out);
        writeAll(streams_.err, err);
        writeAll(streams_.out, text);
        writeAll(streams_.out, bar);
        if (!events.empty()) writeAll(streams_.events, events);
        lock.lock();
        writing_ = false;
        // Lets flush look again now that writing_ has dropped.
        changed_.notify_all();
    }
}

void TerminalUi::appendLog(std::string_view text) {
    std::lock_guard lock(mutex_);
    // back() below needs at least one character, and empty text must not change lineOpen_.
    if (text.empty()) return;
    queueOut(text);
    lineOpen_ = text.back() != '\n';
    barChanged();
}

// Runs in the thread that reports the event. The methods called here take mutex_ themselves, so it
// must not be held; an event kind without a branch is ignored.
void TerminalUi::onEvent(const RunEvent& event) {
    if (const auto* log = std::get_if<LogText>(&event)) {
        const bool shown = streams_.quiet ? log->level == LogText::Level::Warning ||
                                                log->level == LogText::Level::Ending
                                          : log->level != LogText::Level::Detail;
        if (shown) appendLog(log->text);
    } else if (const auto* status = std::get_if<StatusText>(&event)) {
        setStatusText(*status);
    } else if (const auto* progress = std::get_if<Progress>(&event)) {
        progressChanged(*progress);
    } else if (std::holds_alternative<RunStarted>(event)) {
        started();
    } else if (const auto* end = std::get_if<RunEnded>(&event)) {
        ended(*end);
    }
}

void TerminalUi::progressChanged(const Progress& progress) {
    std::lock_guard lock(mutex_);
    meter_.update(progress, std::chrono::steady_clock::now());
    barChanged();
}

void TerminalUi::setStatusText(const StatusText& status) {
    std::lock_guard lock(mutex_);
    meter_.setStatus(status.text);
    if (barMode_) {
        barChanged();
        return;
    }
    // Plain progress lines: every change of stage, programming at most once a
    // second, so a log of a slow line stays readable. How the run ended is
    // the log's last word and the summary's, not a progress line.
    const auto now = std::chrono::steady_clock::now();
    const bool writing = meter_.programming();
    // The one-second limit is measured from the last programming line, so an earlier stage's line
    // does not delay the first one. With texts at 0.0, 0.4 and 1.1 seconds, the first and third
    // are printed and the second is dropped, not kept for later.
    if (streams_.quiet || !running_ || status.final || meter_.status() == lastPrinted_ ||
        (writing && now - lastPrint_ < std::chrono::seconds(1)))
        return;
    lastPrinted_ = meter_.status();
    if (writing) lastPrint_ = now;
    // Ends an unfinished log line first, so the progress line starts in the first column.
    std::string line = lineOpen_ ? "\n" : "";
    line += "* " + (writing ? progressText() : meter_.status()) + "\n";
    queueOut(line);
    lineOpen_ = false;
}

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
    // The echo is touched only if the current settings could be read, since they are what gets
    // restored at the end.
    const bool masked = hidden && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (masked) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    line.clear();
    bool ok = false;
    for (;;) {
        // Waits without a time limit on the keyboard and the stop descriptor together. If both are
        // ready the stop wins, and what was typed is not taken as an answer.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;  // the download was stopped meanwhile
        char c = 0;
        // One byte at a time, so nothing behind the line feed is consumed and lines typed ahead
        // stay for the next prompt.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Tells a terminal that went away from a stop; the prompts turn it into
            // Answer::Nobody. It is not reset afterwards.
            inputEnded_ = true;  // end of input, or a terminal that hung up
            break;
        }
        if (c == '\n') {
            ok = true;
            break;
        }
        line.push_back(c);
    }
    // The loop is left by break alone, so each way out passes here and gets its echo back. The
    // Enter was not echoed either, hence the line feed.
    if (masked) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        say("\n");
    }
    return ok;
}

Answer TerminalUi::askYesNo(std::string_view text, std::string_view caption) {
    if (!canAsk_) return unattended_.askYesNo(text, caption);
    say(questionBox(caption, text));
    say("[y/N] ");
    std::string answer;
    if (!readLine(answer))
        // Nobody is left to answer: not a No by a person.
        return inputEnded_ ? Answer::Nobody : Answer::No;
    // Only these four spellings agree; an empty line or "YES" is a No.
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" ? Answer::Yes
                                                                                : Answer::No;
}

Answer TerminalUi::askText(std::string_view caption, std::string_view prompt, std::string& text,
                           std::size_t maxLength, bool hidden) {
    if (!canAsk_) return unattended_.askText(caption, prompt, text, maxLength, hidden);
    say("\n[" + std::string(caption) + "] " + std::string(prompt) + "\n");
    // Four stars whatever the length of a hidden value, so its length does not show.
    say("[" + (hidden ? std::string("****") : text) + "] (Enter keeps it): ");
    std::string entry;
    if (!readLine(entry, hidden)) return inputEnded_ ? Answer::Nobody : Answer::No;
    // maxLength counts one place more than the text may fill: 16 keeps at most 15 characters, and
    // 0 keeps none instead of wrapping around. An empty entry leaves text as it was and still
    // returns Yes.
    if (!entry.empty()) text = entry.substr(0, maxLength > 0 ? maxLength - 1 : 0);
    return Answer::Yes;
}

Answer TerminalUi::editFirmwareSettings(const EditedBlock& edited) {
    // settingsEditor may be unset, and calling an empty std::function throws, so that case is
    // refused before the call.
    if (!canAsk_ || !settingsEditor) return unattended_.editFirmwareSettings(edited);
    if (settingsEditor(edited)) return Answer::Yes;
    return inputEnded_ ? Answer::Nobody : Answer::No;  // not a Cancel by a person
}

void TerminalUi::started() {
    std::lock_guard lock(mutex_);
    running_ = true;
    meter_.start(std::chrono::steady_clock::now());
    barChanged();
}

void TerminalUi::ended(const RunEnded& end) {
    {
        std::lock_guard lock(mutex_);
        meter_.update(end.progress, std::chrono::steady_clock::now());
        // With running_ false the writer builds no bar, and the redraw request below gives it a
        // round in which to erase the old one.
        running_ = false;
        barChanged();  // takes the bar off the screen
        // The bell sounds only in bar mode, so a pipe or a file does not get the control
        // character.
        if (barMode_ && endedInFailure(end.outcome)) queueOut("\a");
    }
    // Done after the lock is released, as it writes to a descriptor directly.
    wake();
}

}  // namespace korvel::cli
