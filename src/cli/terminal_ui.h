// The user interface on a terminal: the log on standard output, a progress
// line (a bar on a terminal, plain progress lines otherwise), message boxes
// on standard error, and questions and prompts answered on standard input.
// Output is queued and written by a thread of its own, so the download never
// waits for a slow or stopped terminal (Ctrl-S, a full pipe); bar redraws
// that pile up meanwhile are drawn once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/user_interface.h"

namespace korvel::cli {

class TerminalUi : public UserInterface {
  public:
    // interruptFd: becomes readable when the user presses Ctrl-C; a prompt
    // then gives up. wakeFd: written when the main loop should look again.
    TerminalUi(int interruptFd, int wakeFd);
    // Writes what is still queued.
    ~TerminalUi() override;
    TerminalUi(const TerminalUi&) = delete;
    TerminalUi& operator=(const TerminalUi&) = delete;

    // Returns once everything queued so far has been written.
    void flush();

    // The settings editor for a terminal; without one every edit is refused.
    std::function<bool(ParamBlock&)> settingsEditor;

    bool canAsk() const { return canAsk_; }
    // A question that needed a person found no terminal to ask.
    bool questionUnanswered() const { return unanswered_; }
    bool closed() const { return closed_; }

    // Reads one line from standard input; false on end of input or Ctrl-C.
    bool readLine(std::string& line, bool hidden = false);
    // Writes a prompt or a report on the terminal outside the log.
    void say(std::string_view text);

    void appendLog(std::string_view text) override;
    void clearLog() override;
    void setProgressRange(uint16_t low, uint16_t high) override;
    void setProgressPos(int position) override;
    void setStatusText(std::string_view text) override;
    void setTitle(std::string_view stage) override;
    void showMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                     bool ownedByMainWindow) override;
    bool askYesNo(std::string_view text, std::string_view caption) override;
    bool askText(std::string_view caption, std::string_view prompt, std::string& text,
                 std::size_t maxLength, bool hidden) override;
    bool editFirmwareSettings(ParamBlock& block) override;
    void playSound(Sound sound) override;
    void showRunningMode() override;
    void showIdleMode() override;
    void closeMainWindow() override;

  private:
    // With mutex_ held: queue text for standard output or error, or ask for
    // the bar to be drawn again.
    void queueOut(std::string_view text);
    void queueErr(std::string_view text);
    void barChanged();
    std::string barLine() const;
    void writerLoop();
    void wake();

    std::mutex mutex_;
    std::condition_variable changed_;  // work for the writer, or work done
    std::string pendingOut_;
    std::string pendingErr_;
    bool barDirty_ = false;
    bool writing_ = false;  // the writer holds text it has not written yet
    bool stopWriter_ = false;
    const int interruptFd_;
    const int wakeFd_;
    const bool canAsk_;      // standard input is a terminal
    const bool barMode_;     // standard output is a terminal
    bool lineOpen_ = false;  // the last log text did not end its line
    bool barShown_ = false;
    bool running_ = false;
    std::atomic<bool> unanswered_{false};
    std::atomic<bool> closed_{false};
    int low_ = 0, high_ = 0, position_ = 0;
    std::string status_;
    std::string lastPrinted_;
    std::chrono::steady_clock::time_point lastPrint_{};
    std::thread writer_;  // last: starts once everything above is set up
};

}  // namespace korvel::cli
