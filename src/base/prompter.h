// SPDX-License-Identifier: MIT
// The questions a run asks a person: message boxes to close, Yes/No
// questions, a line of text, and the firmware settings editor. The window
// program, the terminal program and the tests implement it; where nobody is
// there to answer (batch mode, no terminal, a station's child) the answer is
// Nobody, which the run keeps apart from a person's No.
//
// The download worker calls these from its own thread; an implementation
// returns when the person has answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korvel {

struct EditedBlock;

enum class MessageIcon { None, Error, Question, Information };

enum class Answer : uint8_t {
    Yes,     // Yes, OK, Okay
    No,      // No, Cancel, by a person
    Nobody,  // nobody was there to answer: taken as No
};

class Prompter {
  public:
    virtual ~Prompter() = default;

    // A message box with an OK button. ownedByMainWindow is false only for
    // the boxes that have no owner window.
    virtual void showMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                             bool ownedByMainWindow) = 0;
    // A box that tells of a failure which ends the run; a front end that
    // gives the run's failure line as the run ends may leave it out.
    virtual void showFailure(std::string_view text, std::string_view caption, MessageIcon icon,
                             bool ownedByMainWindow) {
        showMessage(text, caption, icon, ownedByMainWindow);
    }
    virtual Answer askYesNo(std::string_view text, std::string_view caption) = 0;
    // One-line input prompt. On Yes the text receives the entry, cut to
    // maxLength - 1 characters; otherwise the text stays as it was.
    virtual Answer askText(std::string_view caption, std::string_view prompt, std::string& text,
                           std::size_t maxLength, bool hidden) = 0;
    // The "Firmware Settings" editor on the host-order block of one edit,
    // which it changes as the user goes; Yes for "&Okay".
    virtual Answer editFirmwareSettings(const EditedBlock& edited) = 0;
};

// The one rule for where nobody is there to answer: a box is shown as text
// and taken as read, a question shown and taken as No, a prompt as cancelled,
// the editor refused; each answer is Nobody. The reason is said in the words
// of the program ("Batch mode", "No terminal to answer on").
class UnattendedPrompter : public Prompter {
  public:
    struct Texts {
        std::string why;            // "Batch mode"
        std::string editorRefused;  // said when the editor is refused; may be empty
    };
    struct Output {
        // A box, question or prompt as text: its caption and its text.
        std::function<void(std::string_view caption, std::string_view text)> box;
        // A whole line that says what was answered, with its line end.
        std::function<void(std::string_view line)> say;
    };
    UnattendedPrompter(Texts texts, Output output)
        : texts_(std::move(texts)), output_(std::move(output)) {}

    void showMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                     bool ownedByMainWindow) override;
    Answer askYesNo(std::string_view text, std::string_view caption) override;
    Answer askText(std::string_view caption, std::string_view prompt, std::string& text,
                   std::size_t maxLength, bool hidden) override;
    Answer editFirmwareSettings(const EditedBlock& edited) override;

  private:
    Texts texts_;
    Output output_;
};

}  // namespace korvel
