// The user interface on a terminal: the log on standard output, a progress
// line (a bar on a terminal, plain progress lines otherwise), message boxes
// on standard error, and questions and prompts answered on standard input.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "app/user_interface.h"

namespace korvel::cli {

class TerminalUi : public UserInterface {
  public:
    // interruptFd: becomes readable when the user presses Ctrl-C; a prompt
    // then gives up. wakeFd: written when the main loop should look again.
    TerminalUi(int interruptFd, int wakeFd);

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
    void clearBar();
    void drawBar();
    void wake();

    std::mutex mutex_;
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
};

}  // namespace korvel::cli
