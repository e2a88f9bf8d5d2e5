// SPDX-License-Identifier: MIT
// The core's user interface on the Qt main window. The download worker's
// calls are carried out on the GUI thread while the worker waits; prompts
// open there, owned by the main window, and block the worker until answered.
// In batch mode nothing waits for a person: a box is logged and taken as
// read, a question logged and answered as a closed box would answer it.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/user_interface.h"
#include "gui/firmware_settings_edit.h"
#include "gui/sound_player.h"

namespace korvel::gui {

class MainWindow;

class QtUserInterface : public UserInterface {
  public:
    QtUserInterface(MainWindow& window, Context& ctx);

    // The "Firmware Settings" dialog that editFirmwareSettings opens.
    SettingsEditor settingsEditor = defaultSettingsEditor();

    // From now on the worker's calls return at once: updates are dropped,
    // questions answered No, prompts cancelled. Called before the GUI thread
    // waits for the worker, so that it never waits on a worker that waits
    // on it.
    void beginShutdown() { shuttingDown_ = true; }
    bool shuttingDown() const { return shuttingDown_; }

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

    // Runs the calls the worker has handed over; on the GUI thread.
    void runPendingCalls();

  private:
    struct PendingCall {
        std::function<void()> run;
        std::promise<void> done;
    };

    // Runs f on the GUI thread and returns when it is done; false when the
    // call was dropped because the program is shutting down.
    template <class F>
    bool onGuiThread(F&& f);
    // Hands a call to the GUI thread and wakes it.
    void post(std::unique_ptr<PendingCall> call);

    MainWindow& window_;
    Context& ctx_;
    // The calls are handed over under a standard mutex and answered through
    // a promise, so the hand-over is visible to race checkers too.
    std::mutex callsMutex_;
    std::deque<std::unique_ptr<PendingCall>> calls_;
    SoundPlayer sounds_;
    std::atomic<bool> shuttingDown_{false};
};

}  // namespace korvel::gui
