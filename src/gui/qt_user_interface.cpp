// SPDX-License-Identifier: MIT
#include "gui/qt_user_interface.h"

#include <QThread>

#include "base/output.h"
#include "base/result_codes.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/text_prompt.h"
#include "settings/param_block.h"

namespace korvel::gui {
namespace {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string_view withoutLineEnds(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// A box as the log shows it in batch mode, as the terminal program shows it.
void logBox(Context& ctx, std::string_view caption, std::string_view text) {
    logMessage(ctx, "[%s] %s\n", std::string(withoutLineEnds(caption)).c_str(),
               std::string(withoutLineEnds(text)).c_str());
}

}  // namespace

QtUserInterface::QtUserInterface(MainWindow& window, Context& ctx) : window_(window), ctx_(ctx) {}

void QtUserInterface::post(std::unique_ptr<PendingCall> call) {
    {
        std::lock_guard lock(callsMutex_);
        calls_.push_back(std::move(call));
    }
    QMetaObject::invokeMethod(&window_, "runPendingCalls", Qt::QueuedConnection);
}

void QtUserInterface::runPendingCalls() {
    for (;;) {
        std::unique_ptr<PendingCall> call;
        {
            std::lock_guard lock(callsMutex_);
            if (calls_.empty()) return;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call->run();
        call->done.set_value();
    }
}

template <class F>
bool QtUserInterface::onGuiThread(F&& f) {
    if (QThread::currentThread() == window_.thread()) {
        f();
        return true;
    }
    if (shuttingDown_) return false;
    // The GUI thread never waits for the worker while it runs its event
    // loop, and during shutdown it keeps serving these calls until the
    // worker has ended, so the worker's wait always ends.
    auto call = std::make_unique<PendingCall>();
    call->run = std::ref(f);
    std::future<void> done = call->done.get_future();
    post(std::move(call));
    done.wait();
    return true;
}

void QtUserInterface::appendLog(std::string_view text) {
    const std::string copy(text);
    onGuiThread([&] { window_.appendLog(copy); });
}

void QtUserInterface::clearLog() {
    onGuiThread([&] { window_.clearLog(); });
}

void QtUserInterface::setProgressRange(uint16_t low, uint16_t high) {
    onGuiThread([&] { window_.setProgressRange(low, high); });
}

void QtUserInterface::setProgressPos(int position) {
    onGuiThread([&] { window_.setProgressPos(position); });
}

void QtUserInterface::setStatusText(std::string_view text) {
    onGuiThread([&] { window_.setStatusText(toQString(text)); });
}

void QtUserInterface::setTitle(std::string_view stage) {
    onGuiThread([&] { window_.setStage(toQString(stage)); });
}

void QtUserInterface::showMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                                  bool ownedByMainWindow) {
    if (ctx_.batchMode) {
        logBox(ctx_, caption, text);
        return;
    }
    onGuiThread([&] {
        showMessageBox(ownedByMainWindow ? &window_ : nullptr, toQString(text), toQString(caption),
                       toQtIcon(icon));
    });
}

bool QtUserInterface::askYesNo(std::string_view text, std::string_view caption) {
    if (ctx_.batchMode) {
        logBox(ctx_, caption, text);
        logMessage(ctx_, "Batch mode: taken as No.\n");
        // A No that no person gave must not read as success to a station.
        ctx_.exitStatus = kExitNotAsked;
        return false;
    }
    bool yes = false;
    onGuiThread([&] {
        if (shuttingDown_) return;
        yes = showMessageBox(&window_, toQString(text), toQString(caption), QMessageBox::Question,
                             QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
    return yes;
}

bool QtUserInterface::askText(std::string_view caption, std::string_view prompt, std::string& text,
                              std::size_t maxLength, bool hidden) {
    if (ctx_.batchMode) {
        logBox(ctx_, caption, prompt);
        logMessage(ctx_, "Batch mode: cancelled.\n");
        return false;
    }
    bool confirmed = false;
    onGuiThread([&] {
        if (shuttingDown_) return;
        confirmed =
            gui::askText(&window_, toQString(caption), toQString(prompt), text, maxLength, hidden);
    });
    return confirmed;
}

bool QtUserInterface::editFirmwareSettings(EditedBlock edited) {
    bool confirmed = false;
    onGuiThread([&] {
        if (shuttingDown_ || !settingsEditor) return;
        confirmed = settingsEditor(&window_, edited);
    });
    return confirmed;
}

void QtUserInterface::playSound(Sound sound) {
    // Starting the player never blocks, so the caller need not wait.
    if (QThread::currentThread() == window_.thread())
        sounds_.play(sound);
    else if (!shuttingDown_)
        QMetaObject::invokeMethod(
            &window_, [this, sound] { sounds_.play(sound); }, Qt::QueuedConnection);
}

void QtUserInterface::showRunningMode() {
    onGuiThread([&] { window_.showRunningMode(); });
}

void QtUserInterface::showIdleMode() {
    onGuiThread([&] { window_.showIdleMode(); });
}

void QtUserInterface::closeMainWindow() {
    onGuiThread([&] { window_.closeMainWindow(); });
}

}  // namespace korvel::gui
