// korvel-dl: the firmware download in one small window.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "download/download_worker.h"
#include "gui/main_window.h"
#include "gui/message_box.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);  // takes the toolkit's own options out of argv
    QApplication::setApplicationName("korvel-dl");
    QApplication::setApplicationDisplayName("korvel-dl");
    QApplication::setWindowIcon(QIcon(":/icons/korvel-dl.png"));
    // Wayland compositors find the installed icon and menu entry by this name.
    QGuiApplication::setDesktopFileName("korvel-dl");

    // --screenshot FILE (not in the help: the project's screenshot script)
    // saves the window with its log pane once the download has ended.
    QString screenshot;
    std::vector<std::string> tokens{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            screenshot = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        tokens.emplace_back(argv[i]);
    }

    korvel::Context ctx;
    {
        korvel::gui::MainWindow window(ctx, korvel::DownloadWorker);
        korvel::startRun(ctx, tokens, korvel::currentExecutablePath());
        window.setScreenshotPath(screenshot);
        QObject::connect(&window, &korvel::gui::MainWindow::closed, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        window.open();
        app.exec();
        window.shutdown();
    }
    // Said once, after the window has gone; in batch mode no box may wait.
    const korvel::RunEnd end = korvel::finishRun(ctx);
    if (!end.settingsNotSaved.empty()) {
        if (ctx.batchMode)
            std::fprintf(stderr, "korvel-dl: %s\n", end.settingsNotSaved.c_str());
        else
            korvel::gui::showMessageBox(nullptr, QString::fromStdString(end.settingsNotSaved),
                                        "Settings not saved", QMessageBox::Warning);
    }
    return end.exitCode;
}
