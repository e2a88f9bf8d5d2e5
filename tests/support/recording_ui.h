// SPDX-License-Identifier: MIT
// A user interface for tests: records every call and answers prompts from a
// script. Safe to call from the download worker's thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/user_interface.h"

namespace korvel::test {

class RecordingUi : public UserInterface {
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
    bool editFirmwareSettings(EditedBlock edited) override;
    void playSound(Sound sound) override;
    void showRunningMode() override;
    void showIdleMode() override;
    void closeMainWindow() override;

    // Snapshots, taken under the lock.
    std::string log() const;                    // everything appended since the last clear
    std::vector<std::string> logLines() const;  // the log split at "\n"
    std::vector<std::string> events() const;    // "title:Init", "status:...", "sound:fail", ...
    std::vector<Message> messages() const;
    std::string statusText() const;
    int progressPos() const;
    int progressHigh() const;
    bool idle() const;
    bool closed() const;
    bool hasEvent(const std::string& event) const;

  private:
    void record(std::string event);

    mutable std::mutex mutex_;
    std::string log_;
    std::vector<std::string> events_;
    std::vector<Message> messages_;
    std::string status_;
    int progressPos_ = 0;
    int progressHigh_ = 0;
    bool idle_ = true;
    bool closed_ = false;
};

}  // namespace korvel::test
