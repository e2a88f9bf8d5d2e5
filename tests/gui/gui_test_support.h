// SPDX-License-Identifier: MIT
// What the GUI tests share: the application on the offscreen platform (with
// the desktop's font size KORVEL_TEST_FONT_SIZE points, when set), waiting
// while the event loop runs, and answering the next modal dialog.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "download/context.h"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps a cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// Qt is not built for the race checker: its own locks are invisible to it,
// so the memory that Qt hands between threads behind them is reported.
// Our hand-over of the worker's calls uses standard locks and stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "race:libQt6Core.so.6\n"
           "race:libQt6Gui.so.6\n";
}
#endif

namespace korvel::test {

inline QApplication& guiApp() {
    static QApplication* app = [] {
        // Headless unless a display was asked for explicitly.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "korvel_gui_test";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        // The desktop's font size, as a person may have set it larger.
        if (const int points = qEnvironmentVariableIntValue("KORVEL_TEST_FONT_SIZE")) {
            QFont font = QApplication::font();
            font.setPointSize(points);
            QApplication::setFont(font);
        }
        return created;
    }();
    return *app;
}

// A context for drawing the windows: settings and log in dir, a port that
// does not exist, the given firmware path.
inline void windowContext(Context& ctx, const std::filesystem::path& dir,
                          const std::string& firmware) {
    ctx.options.settingsPath = dir / "kv-test.ini";
    ctx.reporter.logPath = dir / "dllog.txt";
    ctx.settings.port.set("/dev/korvel-no-such-port");
    ctx.settings.firmware.set(firmware);
}

// Runs the event loop until pred holds; false when the safety time-out ends
// first.
inline bool waitFor(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    QDeadlineTimer deadline(timeout);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Calls handler with the next modal dialog of type T that opens (a modal
// loop is running then, so the handler runs inside it). The handler closes
// it. Gives up after the safety time-out; deleting the returned watcher
// gives up at once.
template <class T>
QPointer<QTimer> answerNextModal(std::function<void(T*)> handler,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto* timer = new QTimer(&guiApp());
    auto deadline = std::make_shared<QDeadlineTimer>(timeout);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, handler] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
            dialog && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            handler(dialog);
        } else if (deadline->hasExpired()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
    return timer;
}

}  // namespace korvel::test
