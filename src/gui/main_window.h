// SPDX-License-Identifier: MIT
// The main window (dialog 102): port list, Download/Stop, Options, Exit,
// Details, the status line, the progress bar and the log pane, which render
// the run's events; its idle and running modes, file drops, and the run
// session that drives the download, its watchdog and the stop signals.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <memory>

#include "app/run_session.h"
#include "download/context.h"
#include "gui/elided_label.h"
#include "gui/qt_user_interface.h"
#include "gui/sound_player.h"
#include "gui/station_window.h"

class QComboBox;
class QLabel;
class QSocketNotifier;
class QProgressBar;
class QPushButton;

namespace korvel::gui {

class LogPane;

inline constexpr const char* kMainWindowTitle = "Korvel Firmware Download";
inline constexpr int kWindowWidthUnits = 255;  // the window's least width
inline constexpr int kFirstHeightUnits = 48;   // its height without the log pane
inline constexpr int kDetailsUnits = 55;       // how far Details grows it at first
inline constexpr const char* kCloseWhileRunning = "A download is running. Stop it and close?";

class MainWindow : public QDialog {
    Q_OBJECT
  public:
    // Sets ctx.reporter.events and ctx.reporter.prompter to this window's. The worker runs one
    // download; the core's DownloadWorker unless a test supplies another.
    MainWindow(Context& ctx, DownloadControl::Worker worker, QWidget* parent = nullptr);
    ~MainWindow() override;

    QtUserInterface& ui() { return ui_; }
    DownloadControl& control() { return session_->control(); }
    RunSession& session() { return *session_; }
    // SIGINT, SIGTERM and SIGHUP stop a running download, which then ends
    // the program as it ends; without a download they end the program.
    void catchStopSignals();

    // The opening: port list, position, status line, the start-up log lines,
    // file drops, and the auto-start.
    void open() override;
    // Instead of starting at once, open() asks "Download <file> to <port>?"
    // and starts on Yes: a file opened from the file manager.
    void setAskBeforeDownload(bool ask) { askBeforeDownload_ = ask; }
    // Stops a running download and waits, serving the worker's calls, until
    // its thread has ended. Call once the event loop has finished.
    void shutdown();
    // Waits for the last download's thread, serving its calls meanwhile.
    void waitForWorker();
    bool workerActive() const { return workerActive_; }

    // Commands.
    void downloadCommand();
    void optionsCommand();
    // The Station window for the default directory and the firmware chosen;
    // without a firmware file, a box says so.
    void openStation();
    StationWindow* stationWindow() const { return station_; }
    void exitCommand();
    void detailsCommand();
    void refreshPorts();
    void dropFiles(const QStringList& paths);
    // The question of setAskBeforeDownload; true when it started a download.
    bool askToDownload();

    // One event of the run, on the GUI thread.
    void render(const RunEvent& event);
    // The parts of the window that events change.
    void appendLog(const std::string& text);
    void clearLog();
    void setProgressRange(int low, int high);
    void setProgressPos(int position);
    // A sentence gives way at its end; the firmware path in its middle.
    void setStatusText(const QString& text);
    void setStage(const QString& stage);
    void showRunningMode();
    void showIdleMode();
    void closeMainWindow();

    // The watchdog's period; tests shorten it.
    void setTickInterval(int milliseconds) {
        session_->setTickInterval(std::chrono::milliseconds(milliseconds));
    }
    // Shows the log pane at once and saves a picture of the window half way
    // through writing the flash (or, failing that, when it closes); closes
    // once the download has ended.
    void setScreenshotPath(const QString& path) { screenshotPath_ = path; }

    QComboBox* portList() const { return ports_; }
    QPushButton* downloadButton() const { return download_; }
    QPushButton* optionsButton() const { return options_; }
    QPushButton* exitButton() const { return exit_; }
    QPushButton* detailsButton() const { return details_; }
    ElidedLabel* statusLine() const { return status_; }
    QProgressBar* progressBar() const { return progress_; }
    LogPane* logPane() const { return log_; }
    bool detailsShown() const { return detailsShown_; }

  signals:
    // The window has ended: Exit, or closeMainWindow.
    void closed();

  public slots:
    // Escape and the close box: Exit; during a download, a stop first.
    void reject() override;
    // The worker's calls, handed over by the user interface.
    void runPendingCalls() { ui_.runPendingCalls(); }
    // Nothing: wakes a GUI thread that waits for the worker.
    void wake() {}

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Puts the controls in place for the window's size: what it is wider
    // than its least width goes to the texts, the right column moves along,
    // and the log pane takes the height below the bar.
    void placeControls();
    void selectConfiguredPort();
    void portChosen(int index);
    void saveScreenshot();
    void showProgress(const Progress& progress);
    void runEnded(const RunEnded& end);

    Context& ctx_;
    QtUserInterface ui_;
    std::unique_ptr<RunSession> session_;
    std::atomic<bool> workerActive_{false};
    QSocketNotifier* signals_ = nullptr;
    SoundPlayer sounds_;
    bool detailsShown_ = false;
    bool ended_ = false;
    QString screenshotPath_;
    QString stage_;
    bool screenshotTaken_ = false;
    bool askBeforeDownload_ = false;
    bool closeAfterRun_ = false;    // closing waits for the run's end
    bool finalStatusSeen_ = false;  // the run has said how it ended
    QString runPort_;               // the port the run was started on
    int detailsHeight_ = 0;         // the window's height the last time Details was shown
    QPointer<StationWindow> station_;

    QLabel* portLabel_;
    QComboBox* ports_;
    QPushButton* download_;
    QPushButton* options_;
    QPushButton* exit_;
    ElidedLabel* status_;
    QPushButton* details_;
    QProgressBar* progress_;
    LogPane* log_;
};

}  // namespace korvel::gui
