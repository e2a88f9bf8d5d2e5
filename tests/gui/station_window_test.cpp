// SPDX-License-Identifier: MIT
// The Station window over a recorded shift fed line by line (every state and
// outcome, the shift's counts, the logs), and over real processes where the
// station's process is what is tested: the two stop steps as signals, the
// close that stops, a station that cannot start.
#include "gui/station_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <csignal>

#include "gui/elided_label.h"
#include "gui/gui_test_support.h"
#include "gui/log_pane.h"
#include "gui/slot_log_dialog.h"
#include "gui/station_sample.h"
#include "gui/station_tile.h"
#include "gui/test_firmware.h"
#include "sim/simulator.h"
#include "support/temp_dir.h"

namespace korvel::gui {
namespace {

using test::answerNextModal;
using test::waitFor;

// A station played by the shell: it says it has started, shows one unit
// being flashed, and counts SIGINTs on standard error; the second ends it
// as a stopped station does.
StationCommand stationScript() {
    const QString script = R"(n=0
trap 'n=$((n+1)); echo "stop request $n" >&2; [ $n -ge 2 ] && exit 130' INT
echo '{"event":"shift","passed":0,"failed":0}'
echo '{"event":"slot","slot":"A1","state":"running","outcome":null}'
while :; do sleep 0.05; done)";
    return {"/bin/sh", {"-c", script}};
}

class StationWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { test::guiApp(); }
};

TEST_F(StationWindowTest, RecordedShiftShowsEveryStateInWordsAndToAScreenReader) {
    StationWindow window("/srv/fw/kv-2.3.042.s3", "");
    test::feedRecordedStation(window.feed());
    ASSERT_EQ(window.tiles().size(), 16u);

    struct Row {
        const char* slot;
        TileLook look;
        const char* state;
        const char* detail;
        const char* spoken;
    };
    const Row rows[] = {
        {"A1", TileLook::Empty, "\u25CB Empty", "", "Slot A1: empty"},
        {"A2", TileLook::Waiting, "\u25D4 Waiting", "", "Slot A2: waiting"},
        {"A3", TileLook::Flashing, "\u25B6 Flashing", "Erase & Write \u00B7 42 %",
         "Slot A3: flashing, Erase & Write, 42 %, KV-0003, 1 min 01 s"},
        {"A5", TileLook::Stopping, "\u25A0 Stopping", "Erase & Write \u00B7 63 %",
         "Slot A5: stopping, Erase & Write, 63 %, KV-0005, 1 min 20 s"},
        {"A6", TileLook::Passed, "\u2714 Passed", "", "Slot A6: passed, KV-0006, 2 min 10 s"},
        {"A7", TileLook::Failed, "\u2716 Failed",
         "removed during download: the flash is partly written",
         "Slot A7: failed, removed during download: the flash is partly written, KV-0007, "
         "1 min 05 s"},
        {"A8", TileLook::Busy, "\u26A0 Busy", "in use by ModemManager (pid 812)",
         "Slot A8: busy, in use by ModemManager (pid 812)"},
        // The unit is going, and gone: its result stays until the next one.
        {"A9", TileLook::Passed, "\u2714 Passed", "", "Slot A9: passed, KV-0009, 2 min 08 s"},
        {"A10", TileLook::Passed, "\u2714 Passed", "", "Slot A10: passed, KV-0010, 2 min 11 s"},
        {"A11", TileLook::Failed, "\u2716 Failed", "the watchdog expired or the line was lost",
         "Slot A11: failed, the watchdog expired or the line was lost, KV-0011, 58 s"},
        // Flashing before the receiver has said who it is.
        {"A12", TileLook::Flashing, "\u25B6 Flashing", "Probe", "Slot A12: flashing, Probe"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.slot);
        const StationTile* tile = window.tile(row.slot);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->look(), row.look);
        EXPECT_EQ(tile->stateLabel()->text(), QString(row.state));
        EXPECT_EQ(tile->detailText(), QString(row.detail));
        EXPECT_EQ(tile->accessibleName(), QString(row.spoken));
        EXPECT_EQ(tile->nameLabel()->fullText(), QString(row.slot));
        const bool working = row.look == TileLook::Flashing || row.look == TileLook::Stopping;
        EXPECT_EQ(tile->progressBar()->isVisibleTo(tile), working);
    }
    EXPECT_EQ(window.tile("A3")->progressBar()->value(), 42);
    EXPECT_EQ(window.tile("A6")->infoLabel()->fullText(), "KV-0006 \u00B7 2 min 10 s");

    // In the order of their names, A2 before A10, as Tab goes through them.
    QStringList order;
    for (const StationTile* tile : window.tiles()) order << tile->slotName();
    EXPECT_EQ(order.mid(0, 3), QStringList({"A1", "A2", "A3"}));
    EXPECT_EQ(order.last(), "A16");

    EXPECT_EQ(window.shiftBar()->text(),
              "Passed 12 \u00B7 Failed 1 \u00B7 Yield 92 % \u00B7 40 units an hour \u00B7 "
              "1 min 30 s a unit");
    EXPECT_EQ(window.feed().unitsRunning(), 4);
}

// The station names a slot after what tells its link from the others', so a
// second link renames the first; the port stays the slot's. A link that goes
// before its unit was flashed leaves no slot behind.
TEST_F(StationWindowTest, SlotsFollowTheirPortThroughRenamesAndGoWithTheirLink) {
    StationWindow window("/srv/fw/kv.s3", "/run/slots");
    StationFeed& feed = window.feed();
    const auto slot = [&](const char* name, const char* port, const char* state) {
        feed.feedLine(QString(R"({"event":"slot","slot":"%1","port":"/run/slots/%2",)"
                              R"("state":"%3","outcome":null})")
                          .arg(name, port, state)
                          .toUtf8());
    };
    slot("usb-1.2-port0", "usb-1.2-port0", "settling");
    slot("usb-1.2-port0", "usb-1.2-port0", "running");
    feed.feedLine(R"({"event":"log","slot":"usb-1.2-port0","port":"/run/slots/usb-1.2-port0",)"
                  R"("text":"first line"})");
    window.openLog("usb-1.2-port0");
    slot("1.1", "usb-1.1-port0", "settling");
    feed.feedLine(R"({"event":"progress","slot":"1.2","port":"/run/slots/usb-1.2-port0",)"
                  R"("percent":30,"elapsed":20})");
    feed.feedLine(R"({"event":"log","slot":"1.2","port":"/run/slots/usb-1.2-port0",)"
                  R"("text":"second line"})");

    QStringList names;
    for (const StationTile* tile : window.tiles()) names << tile->accessibleName();
    EXPECT_EQ(names, QStringList({"Slot 1.1: waiting", "Slot 1.2: flashing, 30 %, 20 s"}));
    EXPECT_EQ(window.logDialog()->logPane()->toPlainText(), "first line\nsecond line\n");

    feed.feedLine(R"({"event":"slot_gone","slot":"1.1","port":"/run/slots/usb-1.1-port0"})");
    ASSERT_EQ(window.tiles().size(), 1u);
    EXPECT_EQ(window.tiles().front()->slotName(), "1.2");
}

TEST_F(StationWindowTest, ShiftBarLeavesOutWhatIsNotKnownYet) {
    EXPECT_EQ(shiftText({}), "Passed 0 \u00B7 Failed 0");
    EXPECT_EQ(shiftText({.passed = 3,
                         .failed = 0,
                         .yield = 1.0,
                         .unitsPerHour = std::nullopt,
                         .meanSeconds = 42.0}),
              "Passed 3 \u00B7 Failed 0 \u00B7 Yield 100 % \u00B7 42 s a unit");
}

TEST_F(StationWindowTest, TileOpensItsLogAndANewUnitStartsItAgain) {
    StationWindow window("/srv/fw/kv.s3", "");
    test::feedRecordedStation(window.feed());
    window.show();
    StationTile* tile = window.tile("A7");
    ASSERT_NE(tile, nullptr);

    // Enter, Space and a click each open the slot's log.
    const auto opensLog = [&](const std::function<void()>& open) {
        if (window.logDialog()) window.logDialog()->hide();
        open();
        return window.logDialog() && window.logDialog()->isVisible() &&
               window.logDialog()->slotName() == "A7";
    };
    EXPECT_TRUE(opensLog([&] { QTest::keyClick(tile, Qt::Key_Return); }));
    EXPECT_TRUE(opensLog([&] { QTest::keyClick(tile, Qt::Key_Space); }));
    EXPECT_TRUE(opensLog([&] { QTest::mouseClick(tile, Qt::LeftButton); }));

    SlotLogDialog* log = window.logDialog();
    const QString text = log->logPane()->toPlainText();
    EXPECT_TRUE(text.startsWith("korvel-dl-cli 2.3.0 on /dev/serial/by-path/"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Removed during download: the flash is partly written\n"));
    EXPECT_TRUE(log->logPane()->isReadOnly());
    log->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), text);

    // The open log follows the slot: a line comes, then the unit leaves and
    // the next one's download starts on a log of its own.
    window.feed().feedLine(R"({"event":"log","slot":"A7","text":"one more line"})");
    EXPECT_TRUE(log->logPane()->toPlainText().endsWith("one more line\n"));
    window.feed().feedLine(R"({"event":"slot","slot":"A7","state":"empty","outcome":"failed"})");
    window.feed().feedLine(R"({"event":"slot","slot":"A7","state":"settling","outcome":null})");
    EXPECT_TRUE(log->logPane()->toPlainText().isEmpty());
    EXPECT_EQ(tile->accessibleName(), "Slot A7: waiting");
    window.feed().feedLine(R"({"event":"log","slot":"A7","text":"the next unit"})");
    EXPECT_EQ(log->logPane()->toPlainText(), "the next unit\n");
    // Another slot's lines stay out of it.
    window.feed().feedLine(R"({"event":"log","slot":"A3","text":"not this one"})");
    EXPECT_EQ(log->logPane()->toPlainText(), "the next unit\n");
}

TEST_F(StationWindowTest, StopTakesTheStationsTwoStepsAsSignals) {
    StationWindow window("/srv/fw/kv.s3", "");
    window.start(stationScript());
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.tile("A1") != nullptr; }));
    QPushButton* stop = window.stopButton();
    EXPECT_EQ(stop->text(), "&Stop after the running ones");

    stop->click();
    ASSERT_TRUE(waitFor([&] { return window.statusLine()->fullText() == "stop request 1"; }));
    EXPECT_EQ(stop->text(), "Stop &now");
    EXPECT_TRUE(window.feed().running());

    stop->click();
    ASSERT_TRUE(waitFor([&] { return window.feed().ended(); }));
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_EQ(window.feed().exitCode(), 130);
    EXPECT_EQ(window.statusLine()->fullText(), "The station has ended (exit status 0x82 (130)).");
}

TEST_F(StationWindowTest, ClosingWhileUnitsAreFlashedAsksThenStopsAndClosesAtTheEnd) {
    StationWindow window("/srv/fw/kv.s3", "");
    window.start(stationScript());
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.feed().unitsRunning() == 1; }));
    bool closed = false;
    QObject::connect(&window, &StationWindow::closed, [&] { closed = true; });

    QString asked;
    answerNextModal<QMessageBox>([&](QMessageBox* box) {
        asked = box->text();
        box->button(QMessageBox::No)->click();
    });
    window.close();
    EXPECT_EQ(asked, "A unit is being flashed. Stop it and close?");
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.feed().stopSteps(), 0);

    answerNextModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    window.close();
    // Both steps reach the station, the second once it has answered the first.
    ASSERT_TRUE(waitFor([&] { return closed; }));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.feed().stopSteps(), 2);
    EXPECT_EQ(window.feed().exitCode(), 130);
}

// korvel-dl --watch takes SIGINT as the next stop step, one step a signal,
// and closes once the station has ended.
TEST_F(StationWindowTest, SignalsTakeTheStopStepsAndCloseTheWindowAtTheEnd) {
    StationWindow window("/srv/fw/kv.s3", "");
    window.catchStopSignals();
    window.start(stationScript());
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.feed().unitsRunning() == 1; }));
    bool closed = false;
    QObject::connect(&window, &StationWindow::closed, [&] { closed = true; });

    ::raise(SIGINT);
    ASSERT_TRUE(waitFor([&] { return window.statusLine()->fullText() == "stop request 1"; }));
    EXPECT_TRUE(window.isVisible());
    ::raise(SIGINT);
    ASSERT_TRUE(waitFor([&] { return closed; }));
    EXPECT_EQ(window.feed().exitCode(), 130);
}

TEST_F(StationWindowTest, AStationThatCannotStartSaysWhyInOneMessage) {
    struct Row {
        const char* what;
        StationCommand command;
        QString message;
        int exitCode;
    };
    const Row rows[] = {
        {"no program",
         {"/nonexistent/korvel-dl-cli", {"--watch", "--json", "fw.s3"}},
         "The station could not be started: /nonexistent/korvel-dl-cli: ",
         4},
        {"refused directory",
         {"/bin/sh",
          {"-c", "echo 'korvel-dl-cli: /nope cannot be watched: no such directory' >&2; exit 4"}},
         "The station did not start: korvel-dl-cli: /nope cannot be watched: no such directory "
         "(exit status 4)",
         4},
        {"bad command line",
         {"/bin/sh", {"-c", "echo 'korvel-dl-cli: bad --settle' >&2; exit 64"}},
         "The station did not start: korvel-dl-cli: bad --settle (exit status 0x40 (64))",
         64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StationWindow window("/srv/fw/kv.s3", "");
        window.start(row.command);
        ASSERT_TRUE(waitFor([&] { return window.feed().ended(); }));
        EXPECT_TRUE(window.message()->text().startsWith(row.message))
            << window.message()->text().toStdString();
        EXPECT_TRUE(window.message()->isVisibleTo(&window));
        EXPECT_EQ(window.feed().exitCode(), row.exitCode);
        EXPECT_FALSE(window.stopButton()->isEnabled());
    }
}

TEST_F(StationWindowTest, StationIsStartedBesideThisProgramWithTheOptionsGiven) {
    const StationCommand plain = stationCommand("", "", std::nullopt, "fw.s3");
    EXPECT_TRUE(plain.program.endsWith("/korvel-dl-cli"));
    EXPECT_EQ(plain.program.section('/', 0, -2), QCoreApplication::applicationDirPath());
    EXPECT_EQ(plain.arguments, QStringList({"--watch", "--json", "--", "fw.s3"}));
    EXPECT_EQ(stationCommand("/run/slots", "*port0", 2.5, "-fw.s3").arguments,
              QStringList({"--watch=/run/slots", "--json", "--slots", "*port0", "--settle", "2.5",
                           "--", "-fw.s3"}));
}

TEST_F(StationWindowTest, ColumnsGiveTheLargestTilesThatAllFit) {
    const QSize least(226, 97);
    struct Row {
        int count;
        QSize room;
        int columns;
    };
    const Row rows[] = {
        {16, {1000, 500}, 4},                      // 4 x 4 at 1024 x 600
        {32, {1900, 980}, 6},                      // 6 x 6 at 1920 x 1080, not 8 narrow rows of 4
        {1, {1900, 980}, 1},  {3, {300, 900}, 1},  // a narrow window: one column
        {64, {1000, 500}, 4},  // too many to fit: as many columns as the width takes
    };
    for (const Row& row : rows)
        EXPECT_EQ(tileColumns(row.count, row.room, least), row.columns) << row.count;
}

// Colour never carries the state alone, and never hides the words: on a
// light palette and a dark one, a tile's text stands out from its colour.
TEST_F(StationWindowTest, TileTextStaysReadableOnEveryStateColour) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    for (const QPalette& palette : {QApplication::palette(), dark}) {
        StationWindow window("/srv/fw/kv.s3", "");
        window.setPalette(palette);
        test::feedRecordedStation(window.feed());
        window.resize(1024, 600);
        window.show();
        QCoreApplication::processEvents();
        for (StationTile* tile : window.tiles()) {
            const QImage image = tile->grab().toImage();
            // Inside the border, below the texts' ends on the right.
            const QColor fill = image.pixelColor(image.width() - 8, image.height() - 6);
            const QColor text = tile->palette().color(QPalette::WindowText);
            const double a = luminance(fill) + 0.05;
            const double b = luminance(text) + 0.05;
            EXPECT_GE(std::max(a, b) / std::min(a, b), 4.5)
                << tile->slotName().toStdString() << " " << fill.name().toStdString();
        }
    }
}

// The real station on a watched directory, as a production line meets it: a
// receiver (kvsim on a pty) whose link appears there is flashed, and its tile
// says so.
TEST_F(StationWindowTest, RealStationFlashesAUnitWhoseLinkAppears) {
    test::TempDir dir;
    const std::filesystem::path watched = dir / "by-path";
    std::filesystem::create_directories(watched);
    Context ctx;
    const std::filesystem::path firmware = dir / "fw.s3";
    ASSERT_TRUE(test::writeTestFirmware(ctx, firmware));
    // The station's settings, records and logs stay in the scratch directory.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString((dir / "state").string()));

    const QString fw = QString::fromStdString(firmware.string());
    const QString dirName = QString::fromStdString(watched.string());
    StationWindow window(fw, dirName);
    window.start(stationCommand(dirName, "", 0.2, fw));
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.message()->text().startsWith("No unit yet"); }))
        << window.statusLine()->fullText().toStdString();

    kvsim::SimOptions options;
    options.linkPath = (watched / "A1").string();
    kvsim::Simulator sim(options);
    sim.start();
    ASSERT_TRUE(
        waitFor([&] { return window.tile("A1") && window.tile("A1")->look() == TileLook::Passed; },
                std::chrono::seconds(120)))
        << (window.tile("A1") ? window.tile("A1")->accessibleName().toStdString() : "no tile");
    EXPECT_TRUE(window.tile("A1")->accessibleName().startsWith("Slot A1: passed, "))
        << window.tile("A1")->accessibleName().toStdString();
    // The child's own log reached the slot's.
    window.openLog("A1");
    EXPECT_TRUE(window.logDialog()->logPane()->toPlainText().contains("Finished"))
        << window.logDialog()->logPane()->toPlainText().toStdString();
    EXPECT_TRUE(window.shiftBar()->text().startsWith("Passed 1 \u00B7 Failed 0"))
        << window.shiftBar()->text().toStdString();

    // Stopped as a shift ends: the station says so on its way out.
    window.stopButton()->click();
    ASSERT_TRUE(waitFor([&] { return window.feed().ended(); }));
    EXPECT_EQ(window.feed().exitCode(), 130) << window.feed().ending().toStdString();
    sim.stop();
}

}  // namespace
}  // namespace korvel::gui
