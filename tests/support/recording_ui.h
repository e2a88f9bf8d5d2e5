// SPDX-License-Identifier: MIT
// A front end for tests: records every event and question and answers
// questions from a script. Safe to call from the download worker's thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/prompter.h"
#include "base/run_events.h"

namespace korvel::test {

class RecordingUi : public RunObserver, public Prompter {
  public:
    struct Message {
        std::string text;
        std::string caption;
        MessageIcon icon;
        bool owned;
    };

    // Answers; the defaults are Yes, OK with the text unchanged, and Okay.
    std::function<bool(const std::string& text, const std::string& caption)> onYesNo;
    std::function<bool(std::string& text)> onAskText;
    std::function<bool(EditedBlock edited)> onEditSettings;

    void onEvent(const RunEvent& event) override;
    void showMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                     bool ownedByMainWindow) override;
    Answer askYesNo(std::string_view text, std::string_view caption) override;
    Answer askText(std::string_view caption, std::string_view prompt, std::string& text,
                   std::size_t maxLength, bool hidden) override;
    Answer editFirmwareSettings(const EditedBlock& edited) override;

    // Forgets the log recorded so far.
    void clearLog();

    // Snapshots, taken under the lock.
    std::string log() const;                    // everything appended since the last clear
    std::vector<std::string> logLines() const;  // the log split at "\n"
    std::vector<std::string> events() const;    // "title:Init", "status:...", "sound:fail", ...
    std::vector<Message> messages() const;
    std::string statusText() const;
    int progressPos() const;
    int progressHigh() const;
    bool idle() const;
    // How the last run ended, once it has; its last progress.
    std::optional<RunOutcome> outcome() const;
    Progress progress() const;
    bool hasEvent(const std::string& event) const;

  private:
    void record(std::string event);

    mutable std::mutex mutex_;
    std::string log_;
    std::vector<std::string> events_;
    std::vector<Message> messages_;
    std::string status_;
    int progressPos_ = 0;
    int progressLow_ = 0;
    int progressHigh_ = 0;
    Progress progress_;
    bool idle_ = true;
    std::optional<RunOutcome> outcome_;
};

}  // namespace korvel::test
