// SPDX-License-Identifier: MIT
#include "gui/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "base/ini_file.h"
#include "base/version.h"
#include "download/download_worker.h"
#include "gui/dialog_units.h"
#include "gui/download_options_dialog.h"
#include "gui/log_pane.h"
#include "gui/text_prompt.h"
#include "gui_test_support.h"
#include "link/port_list.h"
#include "records/records_target.h"
#include "records/sqlite_store.h"
#include "sim/loader_image.h"
#include "sim/simulator.h"
#include "support/port_holder.h"
#include "test_firmware.h"

namespace korvel::gui {
namespace {

namespace fs = std::filesystem;
using test::answerNextModal;
using test::waitFor;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Box {
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool seen = false;
};

// Answers the next message box with the button (OK by default) and records it.
QPointer<QTimer> answerBox(Box& box, QMessageBox::StandardButton answer = QMessageBox::Ok) {
    return answerNextModal<QMessageBox>([&box, answer](QMessageBox* shown) {
        box = {shown->text(), shown->windowTitle(), shown->icon(), true};
        shown->button(answer)->click();
    });
}

// "Finished — fw.s3 written, 2 s", with the time however long it took.
bool isFinishedLine(const QString& text, const QString& file) {
    return QRegularExpression("^Finished \u2014 " + QRegularExpression::escape(file) +
                              " written, [0-9].*s$")
        .match(text)
        .hasMatch();
}

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::guiApp();
        dir_ = fs::temp_directory_path() /
               ("korvel_gui_main_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ctx_.options.settingsPath = dir_ / "kv-test.ini";
        ctx_.reporter.logPath = dir_ / "dllog.txt";
        ctx_.options.loaderPath = (dir_ / "flashldr.rec").string();
        ASSERT_TRUE(kvsim::writeLoaderFile(ctx_.options.loaderPath));
        ctx_.settings.port.set("/dev/korvel-no-such-port");
        window_ = std::make_unique<MainWindow>(ctx_, DownloadWorker);
        firmware_ = dir_ / "fw.s3";
        ASSERT_TRUE(test::writeTestFirmware(ctx_, firmware_));
        ctx_.settings.firmware.set(firmware_.string());
    }
    void TearDown() override {
        window_.reset();
        if (sim_) sim_->stop();
        fs::remove_all(dir_);
    }

    void startSimulator(kvsim::SimOptions options = {}) {
        sim_ = std::make_unique<kvsim::Simulator>(std::move(options));
        sim_->start();
        ctx_.settings.port.set(sim_->devicePath());
    }

    bool idle() const {
        return window_->downloadButton()->text() == "&Download" &&
               window_->exitButton()->isEnabled() && window_->optionsButton()->isEnabled() &&
               window_->acceptDrops() && !ctx_.session.running;
    }
    QString pane() const { return window_->logPane()->toPlainText(); }

    void sendDrop(const QStringList& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        const QPointF at(10, 10);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window_.get(), &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window_.get(), &drop);
    }

    fs::path dir_;
    fs::path firmware_;
    Context ctx_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<kvsim::Simulator> sim_;
};

TEST_F(MainWindowTest, OpensWithItsControlsTextsAndStartUpLines) {
    ctx_.options.versionCheckMode = true;
    window_->open();
    EXPECT_EQ(window_->windowTitle(), "Korvel Firmware Download");
    EXPECT_EQ(window_->downloadButton()->text(), "&Download");
    EXPECT_TRUE(window_->downloadButton()->isDefault());
    EXPECT_EQ(window_->optionsButton()->text(), "&Options");
    EXPECT_EQ(window_->exitButton()->text(), "E&xit");
    EXPECT_EQ(window_->detailsButton()->text(), "De&tails...");
    EXPECT_EQ(window_->statusLine()->fullText(), QString::fromStdString(firmware_.string()));
    EXPECT_EQ(pane(), QString("Korvel Firmware Download Version 1.4.3\nbuilt %1\n"
                              " 009 Software version checks!\n")
                          .arg(kBuiltText));
    EXPECT_TRUE(idle());

    const DialogUnits du(window_->font());
    EXPECT_EQ(window_->size(), QSize(du.x(kWindowWidthUnits), du.y(kFirstHeightUnits)));
    EXPECT_EQ(window_->progressBar()->geometry(), du.rect(5, 39, 245, 6));
    EXPECT_EQ(window_->downloadButton()->geometry(), du.rect(84, 5, 50, 14));
    // The log pane lies below the first height until Details shows it.
    EXPECT_GE(window_->logPane()->geometry().top(), window_->height());
}

TEST_F(MainWindowTest, AutoStartListsOnlyTheConfiguredPortAndSelectsIt) {
    ctx_.options.autoStart = true;
    ctx_.settings.port.set("COM7");
    // The port does not exist: the download ends at the port with a box.
    Box box;
    answerBox(box);
    window_->open();
    ASSERT_EQ(window_->portList()->count(), 1);
    EXPECT_EQ(window_->portList()->currentText(), "COM7");
    ASSERT_TRUE(waitFor([&] { return box.seen && !window_->workerActive(); }));
    EXPECT_EQ(box.caption, "Open Serial Port \"COM7\"");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_TRUE(idle());
    // The box is gone; the status line says what ended the run.
    EXPECT_EQ(window_->statusLine()->fullText(),
              "Port COM7 could not be opened: nothing was written yet");
}

TEST_F(MainWindowTest, PortListShowsEachPortsOtherNameBesideItAndPicksTheEntry) {
    startSimulator();
    IniFile ini;
    ini.set("Ports", "COM5", sim_->devicePath());
    ASSERT_TRUE(ini.save(ctx_.options.settingsPath));
    window_->open();
    QComboBox* list = window_->portList();
    const int row = list->findText("COM5");
    ASSERT_GE(row, 0);
    // The field shows the entry; the second column the device behind it.
    EXPECT_EQ(list->model()->index(row, 1).data().toString(),
              QString::fromStdString(std::filesystem::canonical(sim_->devicePath()).string()));
    list->activated(row);
    EXPECT_EQ(ctx_.settings.port.get(), "COM5");
}

TEST_F(MainWindowTest, DetailsTwiceReturnsToTheFirstHeight) {
    window_->open();
    const int first = window_->height();
    window_->detailsButton()->click();
    EXPECT_EQ(window_->height(), first + DialogUnits(window_->font()).y(kDetailsUnits));
    EXPECT_LE(window_->logPane()->geometry().bottom(), window_->height());
    window_->detailsButton()->click();
    EXPECT_EQ(window_->height(), first);
    EXPECT_EQ(window_->width(), DialogUnits(window_->font()).x(kWindowWidthUnits));
}

TEST_F(MainWindowTest, LogPaneContinuesOpenLinesAndKeepsTheNewestInView) {
    window_->open();
    window_->detailsButton()->click();
    window_->clearLog();
    LogPane* log = window_->logPane();
    window_->appendLog("- Test 1 (RAM) ");
    window_->appendLog("Passed\n");
    window_->appendLog("\n");
    window_->appendLog("two\nlines\n");
    EXPECT_EQ(log->toPlainText(), "- Test 1 (RAM) Passed\n\ntwo\nlines\n");
    EXPECT_EQ(log->lineCount(), 5);
    EXPECT_EQ(log->firstVisibleLine(), 0);
    for (int i = 0; i < 40; ++i) window_->appendLog("line " + std::to_string(i) + "\n");
    EXPECT_GT(log->firstVisibleLine(), 0);
    // The newest line is the last one wholly in sight: the open line after
    // it, still empty, is not.
    const QTextCursor open(log->document()->lastBlock());
    QTextCursor newest(open.block().previous());
    ASSERT_EQ(newest.block().text(), "line 39");
    EXPECT_LE(log->cursorRect(newest).bottom(), log->viewport()->height())
        << "the newest line is cut off";
    EXPECT_GT(log->cursorRect(open).bottom(), log->viewport()->height())
        << "the newest line stands above an empty row";
}

// A line longer than the pane is wide wraps instead of running out of sight,
// and the window grows on the log pane, which takes all that it grows.
TEST_F(MainWindowTest, LongLogLinesWrapAndTheWindowGrowsOnTheLogPane) {
    window_->open();
    window_->detailsButton()->click();
    LogPane* log = window_->logPane();
    const std::string path = "/home/eng/fw/releases/2026-12/field-trials/customer-builds/" +
                             std::string(80, 'x') + "/kv-2.3.042.s3";
    window_->appendLog("  Unable to open Firmware File " + path + "\n");
    const QString text = log->toPlainText();
    EXPECT_TRUE(text.contains(QString::fromStdString(path)));
    EXPECT_GT(log->document()->lastBlock().previous().layout()->lineCount(), 1);
    EXPECT_FALSE(log->horizontalScrollBar()->isVisible());

    const QRect before = log->geometry();
    const QRect exitBefore = window_->exitButton()->geometry();
    const QSize grown = window_->size() + QSize(200, 150);
    window_->resize(grown);
    QCoreApplication::processEvents();
    ASSERT_EQ(window_->size(), grown);
    EXPECT_EQ(log->geometry(), before.adjusted(0, 0, 200, 150));
    EXPECT_EQ(window_->exitButton()->geometry(), exitBefore.translated(200, 0));
    EXPECT_EQ(window_->progressBar()->geometry().right(), log->geometry().right());
}

// The log pane is a stop of Tab only while Details shows it.
TEST_F(MainWindowTest, TabSkipsTheLogPaneWhileItIsOutOfSight) {
    window_->open();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    auto tabStops = [&] {
        std::set<QWidget*> stops;
        window_->portList()->setFocus();
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            stops.insert(QApplication::focusWidget());
        }
        return stops;
    };
    const std::set<QWidget*> collapsed = tabStops();
    EXPECT_TRUE(collapsed.count(window_->detailsButton()));
    EXPECT_FALSE(collapsed.count(window_->logPane())) << "Tab went to the hidden log pane";
    window_->detailsButton()->click();
    EXPECT_TRUE(tabStops().count(window_->logPane()));
}

TEST_F(MainWindowTest, TwoDroppedFilesGiveTheBoxAndNoDownload) {
    window_->open();
    Box box;
    answerBox(box);
    sendDrop({"/tmp/a.s3", "/tmp/b.s3"});
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.text, "Please Drop only one file at a time");
    EXPECT_EQ(box.caption, "Drag'n'Drop Problem");
    QCoreApplication::processEvents();
    EXPECT_FALSE(window_->workerActive());
    EXPECT_EQ(ctx_.settings.firmware.get(), firmware_.string());
}

TEST_F(MainWindowTest, OneDroppedFileBecomesTheFirmwareAndStartsADownload) {
    window_->open();
    const fs::path dropped = dir_ / "dropped.s3";
    ASSERT_TRUE(test::writeTestFirmware(ctx_, dropped));
    ctx_.settings.port.set("/dev/korvel-no-such-port");
    Box box;
    answerBox(box);
    sendDrop({QString::fromStdString(dropped.string())});
    EXPECT_EQ(ctx_.settings.firmware.get(), dropped.string());
    ASSERT_TRUE(waitFor([&] { return window_->workerActive() || box.seen; }));
    // The download ran: it reached the port, which does not exist.
    ASSERT_TRUE(waitFor([&] { return box.seen && !window_->workerActive(); }));
    EXPECT_EQ(box.caption, "Open Serial Port \"/dev/korvel-no-such-port\"");
    EXPECT_EQ(box.text,
              "The serial port you selected is in use already, or you chose an invalid port "
              "name!");
    EXPECT_TRUE(idle());
}

TEST_F(MainWindowTest, CompleteDownloadFromTheDownloadButton) {
    startSimulator();
    window_->open();
    // Should the receiver hold no usable clock, accept the proposed one.
    answerNextModal<TextPromptDialog>([](TextPromptDialog* d) { d->okButton()->click(); },
                                      std::chrono::seconds(60));
    bool sawRunning = false;
    window_->downloadButton()->click();
    sawRunning =
        window_->downloadButton()->text() == "&Stop" && !window_->exitButton()->isEnabled();
    EXPECT_TRUE(sawRunning);
    ASSERT_TRUE(waitFor([&] { return !window_->workerActive(); }, std::chrono::seconds(120)));
    EXPECT_TRUE(pane().contains("  Finished\n")) << pane().toStdString();
    EXPECT_TRUE(idle());
    EXPECT_EQ(window_->windowTitle(), "Korvel Firmware Download");
    // The bar stays full after a success.
    QProgressBar* bar = window_->progressBar();
    EXPECT_GT(bar->maximum(), bar->minimum());
    EXPECT_EQ(bar->value(), bar->maximum());
    // The result stays in sight, idle, until the next action.
    const QString finished = window_->statusLine()->fullText();
    EXPECT_TRUE(isFinishedLine(finished, "fw.s3")) << finished.toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->statusLine()->fullText(), finished);
    EXPECT_TRUE(sim_->receivedG());
    // The programmed flash holds the image from the flash base on.
    const std::vector<uint8_t> flash = sim_->flash();
    ASSERT_GT(flash.size(), 0x10u);
    EXPECT_EQ(flash[0x10], static_cast<uint8_t>(0x10 * 7 + 1));
}

TEST_F(MainWindowTest, StopInTheMiddleReturnsToIdleAndClosesThePort) {
    kvsim::SimOptions options;
    options.pace = true;  // a real line's speed: the download takes minutes
    startSimulator(options);
    ctx_.settings.logFile = 1;
    window_->open();
    window_->downloadButton()->click();
    ASSERT_TRUE(waitFor([&] { return sim_->bytesFromTool().size() > 200; }));
    window_->downloadButton()->click();  // reads "Stop"
    ASSERT_TRUE(waitFor([&] { return !window_->workerActive(); }));
    EXPECT_TRUE(idle());
    EXPECT_NE(readFile(ctx_.reporter.logPath).find("Interrupted by user\n"), std::string::npos);
    EXPECT_FALSE(pane().contains("Finished"));
    // One line says what the receiver holds now, in the pane and on the
    // status line, which keeps it while the window is idle.
    const QString stopped = window_->statusLine()->fullText();
    EXPECT_TRUE(stopped.startsWith("Stopped by user during ")) << stopped.toStdString();
    // Followed by the summary, as in the terminal program.
    EXPECT_TRUE(pane().contains(stopped + "\nTotal time ")) << pane().toStdString();
    EXPECT_EQ(pane().count("Stopped by user"), 1);
    // The worker's port is closed: nobody holds the line any more.
    EXPECT_EQ(probePort(sim_->devicePath()), PortState::Free);
}

// Closing the window during a download asks first. Yes stops the download as
// Stop does, and the window closes once the run has said how it ended and
// kept its record; No leaves the download running. In batch mode there is
// nobody to ask: closing stops and closes.
TEST_F(MainWindowTest, ClosingDuringADownloadAsksThenStopsAndCloses) {
    struct Case {
        const char* how;
        std::function<void(MainWindow&)> close;
        bool batch;
        QMessageBox::StandardButton answer;  // NoButton: no question may come
        bool closes;
    };
    const Case cases[] = {
        {"close box, Yes", [](MainWindow& w) { w.close(); }, false, QMessageBox::Yes, true},
        {"Escape, No", [](MainWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }, false,
         QMessageBox::No, false},
        {"close box, batch mode", [](MainWindow& w) { w.close(); }, true, QMessageBox::NoButton,
         true},
    };
    for (const Case& c : cases) {
        if (sim_) sim_->stop();
        kvsim::SimOptions options;
        options.pace = true;  // a real line's speed: the download takes minutes
        startSimulator(options);
        ctx_.options.batchMode = c.batch;
        window_ = std::make_unique<MainWindow>(ctx_, DownloadWorker);
        const RecordsTarget records{.kind = RecordsTarget::Kind::Sqlite,
                                    .file = dir_ / (std::string(c.how) + ".sqlite"),
                                    .url = ""};
        window_->control().setRecords(records, "korvel-dl");
        bool closed = false;
        QObject::connect(window_.get(), &MainWindow::closed, [&] { closed = true; });
        window_->open();
        window_->downloadButton()->click();
        ASSERT_TRUE(waitFor([&] { return sim_->bytesFromTool().size() > 200; })) << c.how;

        Box question;
        QPointer<QTimer> answerer =
            answerBox(question, c.answer == QMessageBox::NoButton ? QMessageBox::No : c.answer);
        // A question opens inside the close, or not at all.
        c.close(*window_);
        delete answerer;
        EXPECT_EQ(question.seen, c.answer != QMessageBox::NoButton) << c.how;
        if (question.seen) {
            EXPECT_EQ(question.text, "A download is running. Stop it and close?") << c.how;
            EXPECT_EQ(question.icon, QMessageBox::Question) << c.how;
        }
        if (!c.closes) {
            QCoreApplication::processEvents();
            EXPECT_FALSE(closed) << c.how;
            EXPECT_TRUE(ctx_.session.running) << c.how;
            window_->downloadButton()->click();  // Stop
            ASSERT_TRUE(waitFor([&] { return !window_->workerActive(); })) << c.how;
            EXPECT_FALSE(closed) << c.how;
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return closed && !window_->workerActive(); })) << c.how;
        EXPECT_TRUE(pane().contains("Stopped by user during ")) << c.how;
        std::string error;
        const auto store = SqliteStore::open(records.file, error);
        ASSERT_TRUE(store) << error;
        const auto kept = store->history({.serialNumber = {}, .limit = 10});
        ASSERT_TRUE(kept && kept->size() == 1) << c.how;
        EXPECT_EQ(kept->front().statusText.rfind("Stopped by user", 0), 0u)
            << c.how << ": " << kept->front().statusText;
    }
}

TEST_F(MainWindowTest, SilentReceiverEndsInTheTimeoutBox) {
    kvsim::SimOptions options;
    options.silentAfter = {"M*"};
    startSimulator(options);
    window_->setTickInterval(20);  // the watchdog's seconds pass quickly here
    window_->open();
    Box box;
    answerBox(box);
    window_->downloadButton()->click();
    ASSERT_TRUE(waitFor([&] { return box.seen && !window_->workerActive(); }));
    EXPECT_EQ(box.caption, "Timeout!");
    EXPECT_EQ(box.text,
              "Connection to target failed or interrupted!\n\nCheck cables and power of your GPS "
              "receiver.");
    EXPECT_TRUE(idle());
    EXPECT_EQ(window_->windowTitle(), "Korvel Firmware Download");
    // The box is gone; the pane and the status line still say what ended it.
    const QString timeout = window_->statusLine()->fullText();
    EXPECT_TRUE(timeout.startsWith("Timeout: the receiver stopped answering during "))
        << timeout.toStdString();
    EXPECT_TRUE(pane().contains(timeout + "\n")) << pane().toStdString();
    ASSERT_TRUE(window_->control().outcome());
    EXPECT_EQ(window_->control().outcome()->end, RunEnd::TimedOut);
}

// Station... in Download Settings opens the Station window for the firmware
// chosen; without the firmware file a box says so and nothing starts.
TEST_F(MainWindowTest, StationFromDownloadSettingsNeedsTheFirmwareFile) {
    window_->open();
    const fs::path missing = dir_ / "missing.s3";
    ctx_.settings.firmware.set(missing.string());
    Box box;
    answerBox(box);
    answerNextModal<DownloadOptionsDialog>(
        [](DownloadOptionsDialog* options) { options->stationButton()->click(); });
    window_->optionsCommand();
    EXPECT_TRUE(box.seen);
    EXPECT_EQ(box.text.toStdString(),
              "The firmware file " + missing.string() + " cannot be found: choose another first.");
    EXPECT_EQ(window_->stationWindow(), nullptr);
}

TEST_F(MainWindowTest, ExitSavesTheWindowPositionOnlyThere) {
    ctx_.settings.windowX = 120;
    ctx_.settings.windowY = 80;
    window_->open();
    bool closed = false;
    QObject::connect(window_.get(), &MainWindow::closed, [&] { closed = true; });
    window_->exitButton()->click();
    EXPECT_TRUE(closed);
    const IniFile ini = IniFile::load(ctx_.options.settingsPath);
    EXPECT_EQ(ini.getInt("korvel-dl", "WindowX", -1), window_->frameGeometry().x());
    EXPECT_EQ(ini.getInt("korvel-dl", "WindowY", -1), window_->frameGeometry().y());
}

// After a download's end its result stays on the status line until the next
// action: choosing another port, another firmware or a new download puts the
// firmware path back.
TEST_F(MainWindowTest, ResultStaysUntilAnotherPortOrFirmwareIsChosen) {
    startSimulator();
    IniFile ini;
    ini.set("Ports", "COM5", sim_->devicePath());
    ASSERT_TRUE(ini.save(ctx_.options.settingsPath));
    window_->open();
    const QString path = QString::fromStdString(firmware_.string());
    window_->setStatusText("Timeout: the receiver stopped answering during Init");
    window_->refreshPorts();  // dropping the list down is no choice yet
    EXPECT_EQ(window_->statusLine()->fullText(),
              "Timeout: the receiver stopped answering during Init");
    window_->portList()->activated(window_->portList()->findText("COM5"));
    EXPECT_EQ(window_->statusLine()->fullText(), path);

    window_->setStatusText("Finished \u2014 fw.s3 written, 2 s");
    answerNextModal<DownloadOptionsDialog>([](DownloadOptionsDialog* d) { d->reject(); });
    window_->optionsButton()->click();
    EXPECT_EQ(window_->statusLine()->fullText(), path);
}

// A path longer than the field keeps its beginning and its file name, with
// the whole path as the tip; a short one is shown as it is, without a tip.
TEST_F(MainWindowTest, LongFirmwarePathIsElidedInTheMiddleWithTheWholePathAsTip) {
    window_->open();
    DownloadOptionsDialog options(ctx_, {}, window_.get());
    struct Field {
        const char* what;
        std::function<void(const QString&)> show;
        ElidedLabel* label;
    };
    const Field fields[] = {
        {"status line",
         [&](const QString& p) {
             ctx_.settings.firmware.set(p.toStdString());
             window_->setStatusText(p);
         },
         window_->statusLine()},
        {"Download Settings path", [&](const QString& p) { options.firmwareLabel()->setText(p); },
         options.firmwareLabel()},
    };
    const QString longPath =
        "/home/eng/fw/releases/2026-12/field-trials/customer-builds/kv-2.3.042.s3";
    for (const Field& f : fields) {
        f.show(longPath);
        const QString shown = f.label->text();
        EXPECT_NE(shown, longPath) << f.what;
        EXPECT_TRUE(shown.startsWith("/home/")) << f.what << " " << shown.toStdString();
        EXPECT_TRUE(shown.endsWith("kv-2.3.042.s3")) << f.what << " " << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << f.what;
        EXPECT_LE(f.label->fontMetrics().horizontalAdvance(shown), f.label->contentsRect().width())
            << f.what;
        EXPECT_EQ(f.label->toolTip(), longPath) << f.what;
        EXPECT_EQ(f.label->fullText(), longPath) << f.what;
        // Inside a frame the text keeps clear of its edges.
        if (f.label->frameWidth() > 0) {
            EXPECT_GT(f.label->contentsRect().left(), f.label->frameWidth()) << f.what;
        }

        f.show("fw.s3");
        EXPECT_EQ(f.label->text(), "fw.s3") << f.what;
        EXPECT_TRUE(f.label->toolTip().isEmpty()) << f.what;
    }
}

// A sentence on the status line is cut at its end, where it reads on; only
// the firmware path gives way in its middle. The whole text is the tip.
TEST_F(MainWindowTest, StatusSentenceIsCutAtItsEnd) {
    window_->open();
    const QString sentence =
        "Stopped by user during Erase & Write: the flash is partly written; run the download "
        "again before the receiver is taken off the bench";
    window_->setStatusText(sentence);
    ElidedLabel* status = window_->statusLine();
    const QString shown = status->text();
    ASSERT_NE(shown, sentence);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(sentence.startsWith(shown.chopped(1))) << shown.toStdString();
    EXPECT_EQ(status->toolTip(), sentence);
}

// The run's events on the bar and the status line: once programming knows
// its bytes the bar counts them, as the status line does; a success leaves
// it full, anything else empties it; a run that ends without a last status
// of its own (a port that did not open) leaves no step of it behind.
TEST_F(MainWindowTest, BarCountsBytesAndTheEndLeavesNoStepBehind) {
    window_->open();
    window_->render(RunStarted{.port = "COM9", .firmware = firmware_.string()});
    Progress writing;
    writing.phase = Progress::Phase::Transferring;
    writing.low = 0;
    writing.high = 11;
    writing.position = 3;
    writing.sector = 3;
    writing.sectors = 11;
    writing.bytesDone = 3000;
    writing.bytesTotal = 12000;
    window_->render(writing);
    QProgressBar* bar = window_->progressBar();
    EXPECT_DOUBLE_EQ(double(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum()),
                     0.25);

    window_->render(RunEnded{.outcome = outcomeOf(RunEnd::Finished), .progress = writing});
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GT(bar->maximum(), bar->minimum());

    struct End {
        RunEnd end;
        QString status;
    };
    const End ends[] = {
        {RunEnd::PortNotOpened, "Port COM9 could not be opened: nothing was written yet"},
        {RunEnd::Declined, QString::fromStdString(firmware_.string())},
    };
    for (const End& e : ends) {
        window_->render(RunStarted{.port = "COM9", .firmware = firmware_.string()});
        window_->render(StatusText{.text = "Reading Firmware"});
        window_->render(writing);
        window_->render(RunEnded{.outcome = outcomeOf(e.end), .progress = writing});
        EXPECT_EQ(window_->statusLine()->fullText(), e.status);
        EXPECT_EQ(bar->value(), bar->minimum());
    }
}

// A port that another program holds open without locking it can be opened:
// its entry stays the port's name, the holder is named beside it, and a
// download on it says so in the log.
TEST_F(MainWindowTest, PortHeldOpenByAnotherProgramIsNamedAndTheDownloadWarns) {
    kvsim::SimOptions options;
    options.pace = true;  // slow enough to stop in the middle
    startSimulator(options);
    IniFile ini;
    ini.set("Ports", "COM5", sim_->devicePath());
    ASSERT_TRUE(ini.save(ctx_.options.settingsPath));
    test::PortHolder holder(sim_->devicePath(), "kv-terminal", test::PortHolder::Lock::None);
    const QString holderName = QString("kv-terminal (pid %1)").arg(holder.pid());
    window_->open();
    QComboBox* list = window_->portList();
    const int row = list->findText("COM5");
    ASSERT_GE(row, 0) << "the held port is listed as it can be opened, without a '*'";
    EXPECT_TRUE(list->model()->index(row, 1).data().toString().endsWith("open in " + holderName));
    EXPECT_TRUE(list->itemData(row, Qt::ToolTipRole).toString().contains(holderName));
    list->activated(row);
    EXPECT_EQ(ctx_.settings.port.get(), "COM5");

    window_->downloadButton()->click();
    const QString warning = "  Warning: COM5 is open in another program too: " + holderName + "\n";
    ASSERT_TRUE(waitFor([&] { return pane().contains(warning); })) << pane().toStdString();
    window_->downloadButton()->click();  // Stop
    ASSERT_TRUE(waitFor([&] { return !window_->workerActive(); }));
}

// Opened from the file manager: the window asks once before it starts.
TEST_F(MainWindowTest, AskBeforeDownloadStartsOnlyOnYes) {
    window_->setAskBeforeDownload(true);
    Box question;
    answerBox(question, QMessageBox::No);
    window_->open();
    ASSERT_TRUE(waitFor([&] { return question.seen; }));
    EXPECT_EQ(question.caption, "Korvel Firmware Download");
    EXPECT_EQ(question.text, QString("Download %1 to /dev/korvel-no-such-port?")
                                 .arg(QString::fromStdString(firmware_.string())));
    EXPECT_EQ(question.icon, QMessageBox::Question);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window_->workerActive());
    EXPECT_TRUE(idle());
    EXPECT_EQ(ctx_.settings.firmware.get(), firmware_.string());

    // Yes starts the download, which here ends at the port that is not there.
    answerBox(question, QMessageBox::Yes);
    EXPECT_TRUE(window_->askToDownload());
    Box portBox;
    answerBox(portBox);
    ASSERT_TRUE(waitFor([&] { return portBox.seen && !window_->workerActive(); }));
    EXPECT_EQ(portBox.caption, "Open Serial Port \"/dev/korvel-no-such-port\"");
    EXPECT_TRUE(idle());
}

// In batch mode no box waits for a person: its caption and text go to the
// log and the download goes on as after OK; a question is answered No, and
// the run ends as one that needed a person (6), never as a success; the
// window ends with its download.
TEST_F(MainWindowTest, BatchModeLogsEveryBoxAndWaitsForNoOne) {
    struct Case {
        const char* what;
        test::TestFirmware firmware;
        bool newerAbs;
        QString logged;
        uint32_t exitStatus;
    };
    const Case cases[] = {
        {"outdated", test::TestFirmware::NoMarker, false,
         "[Error] This firmware is very outdated!\nPlease get a new copy from Quellan!\n", 0x70002},
        // Loaded all the same: the download goes on to the port, absent here (4).
        {"packing", test::TestFirmware::NoEndMagic, false, "[Error] Structure Packing problem!\n",
         4},
        {"abs newer", test::TestFirmware::Good, true,
         "is newer than the S3 file \n" + QString::fromStdString((dir_ / "abs newer.s3").string()),
         6},
    };
    for (const Case& c : cases) {
        window_ = std::make_unique<MainWindow>(ctx_, DownloadWorker);
        ctx_.options.batchMode = true;
        const fs::path file = dir_ / (std::string(c.what) + ".s3");
        ASSERT_TRUE(test::writeTestFirmware(ctx_, file, 0x8000, c.firmware));
        if (c.newerAbs) {
            const fs::path abs = fs::path(file).replace_extension(".abs");
            std::ofstream(abs) << "abs";
            fs::last_write_time(abs, fs::last_write_time(file) + std::chrono::hours(1));
        }
        ctx_.settings.firmware.set(file.string());
        bool closed = false;
        QObject::connect(window_.get(), &MainWindow::closed, [&] { closed = true; });
        // Any box that does come up is recorded and closed, so that the
        // test ends either way; the answerer outlives this case safely.
        auto waited = std::make_shared<QString>();
        answerNextModal<QMessageBox>(
            [waited](QMessageBox* shown) {
                *waited = shown->windowTitle();
                shown->done(QMessageBox::No);
            },
            std::chrono::seconds(15));
        window_->open();
        window_->downloadButton()->click();
        ASSERT_TRUE(waitFor([&] { return !window_->workerActive() && closed; })) << c.what;
        EXPECT_TRUE(waited->isEmpty())
            << c.what << ": box \"" << waited->toStdString() << "\" waited for a person";
        EXPECT_TRUE(pane().contains(c.logged)) << c.what << "\n" << pane().toStdString();
        if (c.newerAbs) {
            EXPECT_TRUE(pane().contains("Batch mode: taken as No.\nTotal time ")) << c.what;
        }
        EXPECT_EQ(window_->session().exitStatus(), c.exitStatus) << c.what;
    }
}

}  // namespace
}  // namespace korvel::gui
