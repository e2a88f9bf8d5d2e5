// SPDX-License-Identifier: MIT
#include "gui/main_window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSocketNotifier>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <climits>
#include <functional>

#include "app/app_settings.h"
#include "app/startup.h"
#include "base/ini_file.h"
#include "base/output.h"
#include "gui/dialog_units.h"
#include "gui/download_options_dialog.h"
#include "gui/elided_label.h"
#include "gui/log_pane.h"
#include "gui/message_box.h"
#include "link/port_list.h"

// Resources of a static library are registered by name, outside any namespace.
static void initKorvelResources() {
    Q_INIT_RESOURCE(korvel_dl);
}

namespace korvel::gui {
namespace {

// The port list: refilled each time it drops down.
// The field shows the entry alone; the list shows beside each entry the
// device's other name (stable by-id name or kernel name) and who holds it.
class PortComboBox : public QComboBox {
  public:
    explicit PortComboBox(QWidget* parent) : QComboBox(parent) {
        auto* list = new QTreeView(this);
        list->setHeaderHidden(true);
        list->setRootIsDecorated(false);
        list->setItemsExpandable(false);
        list->setAllColumnsShowFocus(true);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        setView(list);
    }
    std::function<void()> aboutToDropDown;

    void showPopup() override {
        if (aboutToDropDown) aboutToDropDown();
        // Device paths are longer than the field is wide.
        auto* list = static_cast<QTreeView*>(view());
        list->resizeColumnToContents(0);
        list->resizeColumnToContents(1);
        const int wanted = list->columnWidth(0) + list->columnWidth(1) + 24;
        list->setMinimumWidth(std::max(width(), wanted));
        QComboBox::showPopup();
    }

  protected:
    // A device path is longer than the field: elided in the middle, so that
    // its end (ttyUSB0, the adapter's serial number) stays in sight.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, this);
        option.currentText =
            fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, field.width() - 2);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

}  // namespace

MainWindow::MainWindow(Context& ctx, DownloadControl::Worker worker, QWidget* parent)
    : QDialog(parent), ctx_(ctx), ui_(*this, ctx) {
    initKorvelResources();
    ctx_.reporter.events = &ui_;
    ctx_.reporter.prompter = &ui_;
    session_ = std::make_unique<RunSession>(ctx_, std::move(worker), RunMode::Window);
    control().setThreadEndedHandler([this] {
        workerActive_ = false;
        // Wakes a GUI thread that waits for the worker.
        QMetaObject::invokeMethod(this, "wake", Qt::QueuedConnection);
    });

    const DialogUnits du(*this);
    setWindowTitle(kMainWindowTitle);
    setMinimumSize(du.x(kWindowWidthUnits), du.y(kFirstHeightUnits));
    setMaximumHeight(du.y(kFirstHeightUnits));
    resize(minimumSize());

    portLabel_ = new QLabel("&Port:", this);
    portLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* ports = new PortComboBox(this);
    ports->aboutToDropDown = [this] { refreshPorts(); };
    ports_ = ports;
    ports_->setObjectName("portList1027");
    ports_->setAccessibleName("Port");
    portLabel_->setBuddy(ports_);
    ports_->setMaxVisibleItems(12);
    connect(ports_, &QComboBox::activated, this, &MainWindow::portChosen);
    // The field shows the entry alone, elided where too long; the whole of
    // it and what is known of the port, as a tip.
    connect(ports_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) {
            ports_->setToolTip(QString());
            return;
        }
        const QString beside = ports_->itemData(index, Qt::ToolTipRole).toString();
        ports_->setToolTip(ports_->itemText(index) + (beside.isEmpty() ? "" : "\n" + beside));
    });

    auto button = [&](const char* text, const char* name) {
        auto* push = new QPushButton(text, this);
        push->setObjectName(name);
        push->setAutoDefault(false);
        return push;
    };
    download_ = button("&Download", "download1001");
    download_->setDefault(true);
    options_ = button("&Options", "options1026");
    exit_ = button("E&xit", "exit2");
    details_ = button("De&tails...", "details1053");

    status_ = new ElidedLabel(this);
    status_->setObjectName("status1012");
    status_->setAlignment(Qt::AlignCenter);

    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setAccessibleName("Progress");

    // Shown only while Details has grown the window, so that it is out of
    // the tab order while out of sight.
    log_ = new LogPane(this);
    log_->setObjectName("log1052");
    log_->setAccessibleName("Log");
    log_->hide();
    placeControls();

    connect(download_, &QPushButton::clicked, this, &MainWindow::downloadCommand);
    connect(options_, &QPushButton::clicked, this, &MainWindow::optionsCommand);
    connect(exit_, &QPushButton::clicked, this, &MainWindow::exitCommand);
    connect(details_, &QPushButton::clicked, this, &MainWindow::detailsCommand);
}

MainWindow::~MainWindow() {
    shutdown();
    if (ctx_.reporter.events == &ui_) ctx_.reporter.events = nullptr;
    if (ctx_.reporter.prompter == &ui_) ctx_.reporter.prompter = nullptr;
}

void MainWindow::catchStopSignals() {
    if (signals_ || !session_->catchSignals()) return;
    signals_ = new QSocketNotifier(session_->signalFd(), QSocketNotifier::Read, this);
    connect(signals_, &QSocketNotifier::activated, this, [this] {
        session_->takeSignals();
        // A running download ends the program once it has said how it ended.
        if (!ctx_.session.running && !workerActive_) closeMainWindow();
    });
}

void MainWindow::open() {
    session_->setMode(ctx_.options.batchMode ? RunMode::Batch : RunMode::Window);
    if (ctx_.options.autoStart)
        ports_->addItem(QString::fromStdString(ctx_.settings.port.get()));
    else
        refreshPorts();
    selectConfiguredPort();
    move(static_cast<int>(ctx_.settings.windowX), static_cast<int>(ctx_.settings.windowY));
    show();
    setStatusText(QString::fromStdString(ctx_.settings.firmware.get()));
    logGreeting(ctx_);
    setAcceptDrops(true);
    if (ctx_.options.autoStart)
        QTimer::singleShot(0, this, &MainWindow::downloadCommand);
    else if (askBeforeDownload_)
        QTimer::singleShot(0, this, &MainWindow::askToDownload);
    if (!screenshotPath_.isEmpty() && !detailsShown_) detailsCommand();
}

void MainWindow::refreshPorts() {
    ports_->clear();
    auto* model = static_cast<QStandardItemModel*>(ports_->model());
    model->setColumnCount(2);
    for (const ListedPort& port : listSerialPorts(IniFile::load(ctx_.options.settingsPath))) {
        const QString beside = QString::fromStdString(port.beside());
        ports_->addItem(QString::fromStdString(port.entry()));
        const int row = ports_->count() - 1;
        model->setItem(row, 1, new QStandardItem(beside));
        if (port.state != PortState::Free) {
            // Marked: held by another program, or not to be had at all.
            ports_->setItemData(row, beside, Qt::ToolTipRole);
            ports_->setItemData(row,
                                style()->standardIcon(port.state == PortState::HeldOpen
                                                          ? QStyle::SP_MessageBoxWarning
                                                          : QStyle::SP_MessageBoxCritical),
                                Qt::DecorationRole);
        }
    }
    // Closing the list without a pick keeps Port; show it again if listed.
    selectConfiguredPort();
}

void MainWindow::selectConfiguredPort() {
    const QString port = QString::fromStdString(ctx_.settings.port.get());
    ports_->setCurrentIndex(-1);
    for (int i = 0; i < ports_->count(); ++i) {
        if (ports_->itemText(i).startsWith(port, Qt::CaseInsensitive)) {
            ports_->setCurrentIndex(i);
            break;
        }
    }
}

void MainWindow::portChosen(int index) {
    ctx_.settings.port.set(ports_->itemText(index).toStdString());
    // Another port is the next action: the last download's result gives way
    // to the firmware path again.
    if (!ctx_.session.running) setStatusText(QString::fromStdString(ctx_.settings.firmware.get()));
}

bool MainWindow::askToDownload() {
    if (ended_ || ctx_.session.running) return false;
    const QString question = QString("Download %1 to %2?")
                                 .arg(QString::fromStdString(ctx_.settings.firmware.get()),
                                      QString::fromStdString(ctx_.settings.port.get()));
    if (showMessageBox(this, question, kMainWindowTitle, QMessageBox::Question,
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return false;
    downloadCommand();
    return true;
}

void MainWindow::downloadCommand() {
    if (ended_) return;
    if (!ctx_.session.running) {
        // A stopped worker may still be unwinding; it ends within moments.
        waitForWorker();
        workerActive_ = true;
    }
    control().command();
}

void MainWindow::waitForWorker() {
    while (workerActive_)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
    control().join();
}

void MainWindow::shutdown() {
    ui_.beginShutdown();
    ctx_.session.stop.cancel();
    waitForWorker();
}

void MainWindow::optionsCommand() {
    DownloadOptionsDialog dialog(ctx_, ui_.settingsEditor, this);
    dialog.exec();
    setStatusText(QString::fromStdString(ctx_.settings.firmware.get()));
    if (dialog.stationAsked()) openStation();
}

void MainWindow::openStation() {
    if (station_) {
        station_->raise();
        station_->activateWindow();
        return;
    }
    const QString firmware = QString::fromStdString(ctx_.settings.firmware.get());
    if (const auto problem = stationFirmwareProblem(firmware)) {
        showMessageBox(this, *problem, kStationTitle, QMessageBox::Warning);
        return;
    }
    station_ = new StationWindow(firmware, {}, this);
    station_->setAttribute(Qt::WA_DeleteOnClose);
    station_->start(stationCommand({}, {}, std::nullopt, firmware));
    station_->show();
}

void MainWindow::exitCommand() {
    if (ended_ || ctx_.session.running) return;
    // A running station is stopped first, as its own window's close does;
    // the program ends with a later Exit.
    if (station_) station_->close();
    if (station_ && station_->isVisible()) return;
    // The window's position is saved here only.
    const QPoint at = frameGeometry().topLeft();
    IniFile ini = IniFile::load(ctx_.options.settingsPath);
    ini.set(kSettingsSection, "WindowX", std::to_string(static_cast<long>(at.x())));
    ini.set(kSettingsSection, "WindowY", std::to_string(static_cast<long>(at.y())));
    // A failure shows in the settings write-back that follows at once.
    static_cast<void>(ini.save(ctx_.options.settingsPath));
    closeMainWindow();
}

void MainWindow::reject() {
    if (!ctx_.session.running) {
        if (exit_->isEnabled()) exitCommand();
        return;
    }
    // In batch mode nobody is there to ask: closing stops and closes.
    if (!ctx_.options.batchMode &&
        showMessageBox(this, kCloseWhileRunning, kMainWindowTitle, QMessageBox::Question,
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // The run may have ended while the question was open.
    if (!ctx_.session.running) {
        exitCommand();
        return;
    }
    // Stopped as by the Stop button; the window closes once the run has
    // said how it ended and kept its record.
    closeAfterRun_ = true;
    downloadCommand();
}

void MainWindow::detailsCommand() {
    detailsShown_ = !detailsShown_;
    const DialogUnits du(*this);
    const int first = du.y(kFirstHeightUnits);
    if (detailsShown_) {
        const int least = first + du.y(kDetailsUnits);
        setMinimumHeight(least);
        setMaximumHeight(QWIDGETSIZE_MAX);
        resize(width(), std::max(least, detailsHeight_));
    } else {
        detailsHeight_ = height();
        setMinimumHeight(first);
        setMaximumHeight(first);
        resize(width(), first);
    }
    log_->setVisible(detailsShown_);
    placeControls();
    show();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placeControls();
}

void MainWindow::placeControls() {
    const DialogUnits du(*this);
    const int wider = std::max(0, width() - du.x(kWindowWidthUnits));
    auto widened = [wider](QRect r) { return r.adjusted(0, 0, wider, 0); };
    auto moved = [wider](QRect r) { return r.translated(wider, 0); };
    portLabel_->setGeometry(du.rect(5, 5, 20, 14));
    ports_->setGeometry(du.rect(27, 5, 50, 14));
    download_->setGeometry(du.rect(84, 5, 50, 14));
    options_->setGeometry(du.rect(141, 5, 50, 14));
    exit_->setGeometry(moved(du.rect(198, 5, 50, 14)));
    // A long firmware path keeps its file name: elided in the middle.
    status_->setGeometry(widened(du.rect(5, 22, 191, 14)));
    details_->setGeometry(moved(du.rect(198, 22, 50, 14)));
    progress_->setGeometry(widened(du.rect(5, 39, 245, 6)));
    // Below the first height, down to the same margin as at the sides.
    const QRect log = widened(du.rect(5, 48, 245, kDetailsUnits - 5));
    log_->setGeometry(log.adjusted(0, 0, 0, std::max(0, height() - du.y(5) - log.bottom() - 1)));
    // The window's own size is any number of pixels.
    snapToDevicePixels(*this);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptDrops() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (!acceptDrops()) return;
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) paths << url.toLocalFile();
    event->acceptProposedAction();
    dropFiles(paths);
}

void MainWindow::dropFiles(const QStringList& paths) {
    if (!acceptDrops()) return;
    if (paths.size() != 1) {
        showMessageBox(this, "Please Drop only one file at a time", "Drag'n'Drop Problem",
                       QMessageBox::NoIcon);
        return;
    }
    ctx_.settings.firmware.set(paths.front().left(kMaxTextLength).toStdString());
    // As a click on Download would, once the drop has been answered.
    QTimer::singleShot(0, this, &MainWindow::downloadCommand);
}

void MainWindow::render(const RunEvent& event) {
    if (const auto* log = std::get_if<LogText>(&event)) {
        appendLog(log->text);
    } else if (const auto* status = std::get_if<StatusText>(&event)) {
        finalStatusSeen_ = finalStatusSeen_ || status->final;
        setStatusText(QString::fromStdString(status->text));
    } else if (const auto* stage = std::get_if<StageEntered>(&event)) {
        setStage(QString::fromStdString(stage->stage));
    } else if (const auto* progress = std::get_if<Progress>(&event)) {
        showProgress(*progress);
    } else if (const auto* started = std::get_if<RunStarted>(&event)) {
        finalStatusSeen_ = false;
        runPort_ = QString::fromStdString(started->port);
        showRunningMode();
        clearLog();
    } else if (const auto* end = std::get_if<RunEnded>(&event)) {
        runEnded(*end);
    }
}

void MainWindow::showProgress(const Progress& progress) {
    // Once programming knows its bytes, the bar counts them as the status
    // line does; before, it follows the step's own scale.
    const bool bytes = progress.bytesTotal > 0;
    const int low = bytes ? 0 : progress.low;
    const int high =
        bytes ? static_cast<int>(std::min<uint64_t>(progress.bytesTotal, INT_MAX)) : progress.high;
    if (progress_->minimum() != low || progress_->maximum() != high) setProgressRange(low, high);
    setProgressPos(bytes ? static_cast<int>(std::min<uint64_t>(progress.bytesDone, INT_MAX))
                         : progress.position);
}

void MainWindow::runEnded(const RunEnded& end) {
    showIdleMode();
    setStage({});
    // A success leaves the bar full; anything else empties it.
    if (end.outcome.end == RunEnd::Finished) {
        if (progress_->maximum() <= progress_->minimum()) setProgressRange(0, 1);
        setProgressPos(progress_->maximum());
    } else {
        setProgressPos(progress_->minimum());
    }
    // The idle window never keeps a step of the run on its status line.
    if (!finalStatusSeen_) {
        if (end.outcome.end == RunEnd::PortNotOpened)
            setStatusText(QString("Port %1 could not be opened: %2")
                              .arg(runPort_, flashStateText(end.outcome.flash)));
        else
            setStatusText(QString::fromStdString(ctx_.settings.firmware.get()));
    }
    if (ctx_.settings.audio)
        if (const std::optional<Sound> sound = soundFor(end.outcome)) sounds_.play(*sound);
    if (closeAfterRun_)
        exitCommand();
    else if (endsProgram(end.outcome, session_->mode(), ctx_.options.autoStart))
        closeMainWindow();
}

void MainWindow::appendLog(const std::string& text) {
    log_->appendLogText(text);
}

void MainWindow::clearLog() {
    log_->clearLog();
}

void MainWindow::setProgressRange(int low, int high) {
    progress_->setRange(low, high);
}

void MainWindow::setProgressPos(int position) {
    progress_->setValue(std::clamp(position, progress_->minimum(), progress_->maximum()));
    // The screenshot shows the download at work: half way through writing.
    if (!screenshotPath_.isEmpty() && stage_ == "Erase & Write" &&
        progress_->value() * 2 >= progress_->maximum() && progress_->maximum() > 0)
        saveScreenshot();
}

void MainWindow::setStatusText(const QString& text) {
    const bool path = text == QString::fromStdString(ctx_.settings.firmware.get());
    status_->setText(text, path ? Qt::ElideMiddle : Qt::ElideRight);
}

void MainWindow::setStage(const QString& stage) {
    stage_ = stage;
    setWindowTitle(stage.isEmpty() ? QString(kMainWindowTitle)
                                   : QString(kMainWindowTitle) + " - " + stage);
}

void MainWindow::showRunningMode() {
    download_->setText("&Stop");
    exit_->setEnabled(false);
    options_->setEnabled(false);
    setAcceptDrops(false);
}

void MainWindow::showIdleMode() {
    download_->setText("&Download");
    exit_->setEnabled(true);
    options_->setEnabled(true);
    setAcceptDrops(true);
    if (!screenshotPath_.isEmpty())
        QTimer::singleShot(1500, this, [this] {
            if (!ctx_.session.running) closeMainWindow();
        });
}

void MainWindow::closeMainWindow() {
    if (ended_) return;
    if (!screenshotPath_.isEmpty()) saveScreenshot();
    ended_ = true;
    QDialog::done(0);
    emit closed();
}

void MainWindow::saveScreenshot() {
    if (screenshotTaken_) return;
    screenshotTaken_ = true;
    grab().save(screenshotPath_, "PNG");
}

}  // namespace korvel::gui
