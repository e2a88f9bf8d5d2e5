// SPDX-License-Identifier: MIT
// korvel-dl: the firmware download in one small window.
#include <QApplication>
#include <QIcon>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/program_options.h"
#include "app/startup.h"
#include "base/ini_file.h"
#include "base/result_codes.h"
#include "base/version.h"
#include "download/download_worker.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/station_window.h"

namespace {

// Help and version need no display: they are answered before the toolkit
// starts.
bool answeredWithoutWindow(int argc, char** argv) {
    using namespace korvel;
    const ProgramOptions options =
        parseProgramOptions(Program::Window, std::vector<std::string>(argv, argv + argc));
    if (options.action == ProgramOptions::Action::Help) {
        std::fputs(helpText(Program::Window).c_str(), stdout);
        return true;
    }
    if (options.action == ProgramOptions::Action::Version) {
        std::printf("korvel-dl (%s) %s\n", kProgramTitle, kVersionText);
        return true;
    }
    return false;
}

// --watch: the Station window instead of the main window, for the firmware
// given or else the saved one. Ends with the station's exit code.
int runStation(QApplication& app, const korvel::ProgramOptions& options) {
    using namespace korvel;
    QString firmware;
    if (options.tokens.size() > 1) {
        firmware = QString::fromStdString(options.tokens[1]);
    } else {
        Context ctx;
        startRun(ctx, {options.tokens.front()}, currentExecutablePath());
        firmware = QString::fromStdString(ctx.settings.firmware.get());
    }
    if (const auto problem = gui::stationFirmwareProblem(firmware)) {
        std::fprintf(stderr, "korvel-dl: %s\n", problem->toLocal8Bit().constData());
        gui::showMessageBox(nullptr, *problem, gui::kStationTitle, QMessageBox::Critical);
        return static_cast<int>(kExitUsage);
    }
    const auto given = [&](const char* option) {
        return std::any_of(options.given.begin(), options.given.end(),
                           [&](const std::string& word) { return word.rfind(option, 0) == 0; });
    };
    const QString dir = QString::fromStdString(*options.watch);
    gui::StationWindow window(firmware, dir);
    window.catchStopSignals();
    QObject::connect(&window, &gui::StationWindow::closed, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    window.start(gui::stationCommand(
        dir, QString::fromStdString(options.slotsGlob),
        given("--settle") ? std::optional<double>(options.settleSeconds) : std::nullopt, firmware));
    window.show();
    QApplication::exec();
    return window.feed().exitCode().value_or(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (answeredWithoutWindow(argc, argv)) return 0;
    QApplication app(argc, argv);  // takes the toolkit's own options out of argv
    // No display name: the window manager would append it to every caption.
    QApplication::setApplicationName("korvel-dl");
    QApplication::setWindowIcon(QIcon(":/icons/korvel-dl.png"));
    // Wayland compositors find the installed icon and menu entry by this name.
    QGuiApplication::setDesktopFileName("korvel-dl");

    // --screenshot FILE (not in the help: the project's screenshot script)
    // saves the window with its log pane once the download has ended.
    const korvel::ProgramOptions options = korvel::parseProgramOptions(
        korvel::Program::Window, std::vector<std::string>(argv, argv + argc));
    if (options.action == korvel::ProgramOptions::Action::UsageError) {
        std::fprintf(stderr, "korvel-dl: %s\n", options.error.c_str());
        return static_cast<int>(korvel::kExitUsage);
    }
    if (const auto error = korvel::savedTextError(korvel::defaultSettingsPath())) {
        std::fprintf(stderr, "korvel-dl: %s\n", error->c_str());
        korvel::gui::showMessageBox(nullptr, QString::fromStdString(*error), "Settings file",
                                    QMessageBox::Critical);
        return static_cast<int>(korvel::kExitUsage);
    }
    if (options.watch) return runStation(app, options);

    korvel::Context ctx;
    korvel::NamedSettings named;
    uint32_t status = 0;
    {
        korvel::gui::MainWindow window(ctx, korvel::DownloadWorker);
        korvel::startRun(ctx, options.tokens, korvel::currentExecutablePath());
        named.apply(ctx, options);
        // The window program keeps a unit record of every download too, in
        // the place the settings name.
        const korvel::RecordsSettings records =
            korvel::readRecordsSettings(korvel::IniFile::load(ctx.options.settingsPath));
        std::string recordsError;
        if (const auto place = korvel::recordsPlace(records, std::nullopt, recordsError);
            place && korvel::keepsRecords(records, false, false))
            window.control().setRecords(*place, "korvel-dl");
        if (options.ask) {
            // Opened from the file manager: the file is chosen, and the
            // download waits for a Yes instead of starting at once; from the
            // menu, without a file, the window just opens.
            ctx.options.autoStart = false;
            window.setAskBeforeDownload(options.tokens.size() > 1);
        }
        window.setScreenshotPath(QString::fromLocal8Bit(options.screenshot.c_str()));
        window.catchStopSignals();
        QObject::connect(&window, &korvel::gui::MainWindow::closed, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        window.open();
        app.exec();
        window.shutdown();
        status = window.session().exitStatus();
    }
    named.restore(ctx);
    // Said once, after the window has gone; in batch mode no box may wait.
    const korvel::ProgramEnd end = korvel::finishRun(ctx, status);
    if (!end.settingsNotSaved.empty()) {
        if (ctx.options.batchMode)
            std::fprintf(stderr, "korvel-dl: %s\n", end.settingsNotSaved.c_str());
        else
            korvel::gui::showMessageBox(nullptr, QString::fromStdString(end.settingsNotSaved),
                                        "Settings not saved", QMessageBox::Warning);
    }
    return end.exitCode;
}
