// SPDX-License-Identifier: MIT
// The run's events and questions on the Qt main window. Events and questions
// from the download worker are carried out on the GUI thread while the
// worker waits; prompts open there, owned by the main window, and block the
// worker until answered. In batch mode nothing waits for a person: a box is
// logged and taken as read, a question logged and answered as nobody's.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "base/prompter.h"
#include "base/run_events.h"
#include "download/context.h"
#include "gui/firmware_settings_edit.h"

namespace korvel::gui {

class MainWindow;

class QtUserInterface : public RunObserver, public Prompter {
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

    void onEvent(const RunEvent& event) override;

    void showMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                     bool ownedByMainWindow) override;
    Answer askYesNo(std::string_view text, std::string_view caption) override;
    Answer askText(std::string_view caption, std::string_view prompt, std::string& text,
                   std::size_t maxLength, bool hidden) override;
    Answer editFirmwareSettings(const EditedBlock& edited) override;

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
    UnattendedPrompter unattended_;
    std::atomic<bool> shuttingDown_{false};
};

}  // namespace korvel::gui
