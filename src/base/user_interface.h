// SPDX-License-Identifier: MIT
// The one way the core reaches a person: the main window's log pane,
// progress bar, status line and title, message boxes, questions, the clock
// prompt, the firmware settings editor, sounds, and the window's modes.
// The Qt program, the terminal program and the tests implement it.
//
// The download worker calls these from its own thread; an implementation
// carries each call out on its user-interface thread and returns when it is
// done (a prompt returns when the user has answered).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

struct EditedBlock;

enum class MessageIcon { None, Error, Question, Information };
enum class Sound { Success, Fail };

class UserInterface {
  public:
    virtual ~UserInterface() = default;

    // Log pane: text is appended as it comes; a "\n" ends a pane line, text
    // after the last "\n" stays open for the next call to continue.
    virtual void appendLog(std::string_view text) = 0;
    virtual void clearLog() = 0;

    virtual void setProgressRange(uint16_t low, uint16_t high) = 0;
    virtual void setProgressPos(int position) = 0;
    virtual void setStatusText(std::string_view text) = 0;
    // The stage a download enters ("Init", "Testing", "Erase & Write",
    // "Success", "Error"); empty when the window returns to idle.
    virtual void setTitle(std::string_view stage) = 0;

    // A message box with an OK button. ownedByMainWindow is false only for
    // the boxes that have no owner window.
    virtual void showMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                             bool ownedByMainWindow) = 0;
    // A Yes/No question; true only for Yes.
    virtual bool askYesNo(std::string_view text, std::string_view caption) = 0;
    // One-line input prompt. On OK the text receives the entry, cut to
    // maxLength - 1 characters, and the result is true; Cancel leaves the
    // text as it was and returns false.
    virtual bool askText(std::string_view caption, std::string_view prompt, std::string& text,
                         std::size_t maxLength, bool hidden) = 0;
    // The "Firmware Settings" editor on the host-order block of one edit,
    // which it changes as the user goes; true for "&Okay".
    virtual bool editFirmwareSettings(EditedBlock edited) = 0;

    // Played without waiting; the core asks only when Audio is set.
    virtual void playSound(Sound sound) = 0;

    // The window's modes: running (Stop button, Exit and Options disabled,
    // no file drops) and idle.
    virtual void showRunningMode() = 0;
    virtual void showIdleMode() = 0;
    // Ends the main window and with it the run.
    virtual void closeMainWindow() = 0;
};

}  // namespace korvel
