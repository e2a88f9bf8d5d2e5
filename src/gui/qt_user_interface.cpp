// SPDX-License-Identifier: MIT
#include "gui/qt_user_interface.h"

#include <QThread>

#include "base/output.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/text_prompt.h"
#include "settings/param_block.h"

namespace korvel::gui {
namespace {

QString toQString(std::string_view text) {
    // The length is passed along because a view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string_view withoutLineEnds(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// A box as the log shows it in batch mode, as the terminal program shows it.
void logBox(Context& ctx, std::string_view caption, std::string_view text) {
    logMessage(ctx.reporter, "[%s] %s\n", std::string(withoutLineEnds(caption)).c_str(),
               std::string(withoutLineEnds(text)).c_str());
}

}  // namespace

QtUserInterface::QtUserInterface(MainWindow& window, Context& ctx)
    : window_(window),
      ctx_(ctx),
      unattended_({.why = "Batch mode", .editorRefused = {}},
                  {.box = [this](std::string_view caption,
                                 std::string_view text) { logBox(ctx_, caption, text); },
                   .say =
                       [this](std::string_view line) {
                           // Passed as an argument, not as the format, so that a % in the line is
                           // printed as it stands.
                           logMessage(ctx_.reporter, "%s", std::string(line).c_str());
                       }}) {}

void QtUserInterface::post(std::unique_ptr<PendingCall> call) {
    {
        std::lock_guard lock(callsMutex_);
        calls_.push_back(std::move(call));
    }
    // Comes after the push, so that the wake-up finds the call in the queue.
    QMetaObject::invokeMethod(&window_, "runPendingCalls", Qt::QueuedConnection);
}

// Each wake-up empties the queue, so one may serve several calls and a later one find nothing left
// and return.
void QtUserInterface::runPendingCalls() {
    for (;;) {
        std::unique_ptr<PendingCall> call;
        {
            std::lock_guard lock(callsMutex_);
            if (calls_.empty()) return;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        // Runs with the mutex released: a dialog opened here has its own event loop, which may
        // enter this method again, and a worker may post meanwhile; either would block on a held
        // lock.
        call->run();
        // Set last, because it lets the waiting thread go on and end the life of the f that run
        // refers to.
        call->done.set_value();
    }
}

template <class F>
bool QtUserInterface::onGuiThread(F&& f) {
    // A call from the GUI thread itself has to run directly; queued, it would wait for the very
    // thread that is to serve it.
    if (QThread::currentThread() == window_.thread()) {
        f();
        return true;
    }
    if (shuttingDown_) return false;
    // The GUI thread never waits for the worker while it runs its event
    // loop, and during shutdown it keeps serving these calls until the
    // worker has ended, so the worker's wait always ends.
    auto call = std::make_unique<PendingCall>();
    // A reference is enough, as f outlives the call: this method does not return before done is
    // set.
    call->run = std::ref(f);
    std::future<void> done = call->done.get_future();
    post(std::move(call));
    done.wait();
    return true;
}

void QtUserInterface::onEvent(const RunEvent& event) {
    // Detail text is for the log file alone, which the core writes itself.
    if (const auto* log = std::get_if<LogText>(&event); log && log->level == LogText::Level::Detail)
        return;
    onGuiThread([&] { window_.render(event); });
}

void QtUserInterface::showMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                                  bool ownedByMainWindow) {
    if (ctx_.options.batchMode) {
        unattended_.showMessage(text, caption, icon, ownedByMainWindow);
        return;
    }
    onGuiThread([&] {
        showMessageBox(ownedByMainWindow ? &window_ : nullptr, toQString(text), toQString(caption),
                       toQtIcon(icon));
    });
}

Answer QtUserInterface::askYesNo(std::string_view text, std::string_view caption) {
    if (ctx_.options.batchMode) return unattended_.askYesNo(text, caption);
    // Stays Nobody when the call is dropped, so a shutdown can be told from a No.
    Answer answer = Answer::Nobody;
    onGuiThread([&] {
        // Tested again because shutdown may begin between the check in onGuiThread and this call's
        // turn in the queue.
        if (shuttingDown_) return;
        answer =
            showMessageBox(&window_, toQString(text), toQString(caption), QMessageBox::Question,
                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
                ? Answer::Yes
                : Answer::No;
    });
    return answer;
}

Answer QtUserInterface::askText(std::string_view caption, std::string_view prompt,
                                std::string& text, std::size_t maxLength, bool hidden) {
    if (ctx_.options.batchMode)
        return unattended_.askText(caption, prompt, text, maxLength, hidden);
    Answer answer = Answer::Nobody;
    // text is handed over by reference; a worker that asked is waiting meanwhile, so the two
    // threads do not use it at once.
    onGuiThread([&] {
        if (shuttingDown_) return;
        answer =
            gui::askText(&window_, toQString(caption), toQString(prompt), text, maxLength, hidden)
                ? Answer::Yes
                : Answer::No;
    });
    return answer;
}

Answer QtUserInterface::editFirmwareSettings(const EditedBlock& edited) {
    // In batch mode nobody is there to edit: the dialog would wait for ever.
    if (ctx_.options.batchMode) return unattended_.editFirmwareSettings(edited);
    Answer answer = Answer::Nobody;
    onGuiThread([&] {
        // Without an editor the answer stays Nobody, distinct from No, which means that the editor
        // ran and returned false.
        if (shuttingDown_ || !settingsEditor) return;
        answer = settingsEditor(&window_, edited) ? Answer::Yes : Answer::No;
    });
    return answer;
}

}  // namespace korvel::gui
