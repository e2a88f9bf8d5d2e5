// SPDX-License-Identifier: MIT
// Every window, dialog, tab and box of the program, laid out at the font
// resolution, scale, font size and screen the test runs with (ctest runs it
// at several, among them a 1024x600 screen with 14 point text and a
// 1600x1000 one at 192 DPI and at twice the scale; the screenshot script
// under Xvfb): no text may be wider or taller than the room its widget has,
// no child may reach past its parent, no window or button past the screen.
// With KORVEL_SCREENSHOTS set to a directory, each one is saved there as
// <name>-<dpi>.png (<name>-<KORVEL_SCREENSHOT_TAG>.png when that is set).
#include <gtest/gtest.h>

#include <QDir>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>

#include "download/context.h"
#include "gui/about_box.h"
#include "gui/download_options_dialog.h"
#include "gui/firmware_settings_dialog.h"
#include "gui/gui_test_support.h"
#include "gui/history_dialog.h"
#include "gui/layout_faults.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/screen_fit.h"
#include "gui/slot_log_dialog.h"
#include "gui/station_sample.h"
#include "gui/station_tile.h"
#include "gui/station_window.h"
#include "gui/text_prompt.h"
#include "records/sqlite_store.h"
#include "settings/sample_block.h"
#include "settings/settings_pages.h"
#include "support/temp_dir.h"

namespace korvel::gui {
namespace {

// A firmware path of a real release tree, longer than any field is wide.
constexpr const char* kLongPath = "/home/eng/fw/releases/2026-12/kv-2.3.042.s3";

// Shows the window, checks it and, when asked for, saves its picture.
void check(QWidget& window, const std::string& name) {
    window.show();
    QCoreApplication::processEvents();
    for (const std::string& fault : test::layoutFaults(window))
        ADD_FAILURE() << name << ": " << fault;
    for (const std::string& fault : test::screenFaults(window))
        ADD_FAILURE() << name << ": " << fault;
    const QString shots = qEnvironmentVariable("KORVEL_SCREENSHOTS");
    if (!shots.isEmpty()) {
        const QString tag = qEnvironmentVariable("KORVEL_SCREENSHOT_TAG",
                                                 qEnvironmentVariable("QT_FONT_DPI", "96"));
        const QString file =
            QDir(shots).filePath(QString::fromStdString(name) + "-" + tag + ".png");
        EXPECT_TRUE(window.grab().save(file)) << file.toStdString();
    }
}

class LayoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::guiApp();
        test::windowContext(ctx_, dir_.path(), kLongPath);
    }

    test::TempDir dir_;
    Context ctx_;
};

TEST_F(LayoutTest, MainWindowIdleAndMidDownload) {
    // The worker is never started here.
    MainWindow window(ctx_, [](Context&) { return outcomeOf(RunEnd::Finished); });
    window.open();
    // A stable device name is longer than the port field.
    window.portList()->addItem("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XYZ123-if00-port0");
    window.portList()->setCurrentIndex(window.portList()->count() - 1);
    window.detailsCommand();
    check(window, "main-window-idle");

    window.showRunningMode();
    window.setStage("Erase & Write");
    window.setStatusText("Sector 3/11: Transfer 45% done");
    window.setProgressRange(0, 100);
    window.setProgressPos(45);
    window.appendLog("- Erasing Flash\n- Writing Flash\n");
    check(window, "main-window-running");
    window.showIdleMode();

    // After a stop: the sentence on the status line gives way at its end, a
    // long log line wraps; then the window drawn larger, the log pane
    // taking the room.
    window.setStatusText(
        "Stopped by user during Erase & Write: the flash is partly written; "
        "run the download again");
    window.appendLog(std::string("  Warning: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XYZ123-"
                                 "if00-port0 is open in another program too: kv-terminal "
                                 "(pid 4242)\n") +
                     "Stopped by user during Erase & Write: the flash is partly written; run "
                     "the download again\n");
    check(window, "main-window-stopped");
    window.move(window.screen()->availableGeometry().topLeft());
    window.resize((window.size() + QSize(window.width() / 3, window.height() / 2))
                      .boundedTo(roomOnScreen(window)));
    check(window, "main-window-larger");
}

TEST_F(LayoutTest, DownloadSettingsAndAbout) {
    DownloadOptionsDialog options(ctx_, {}, nullptr);
    check(options, "download-settings");
    AboutBox about(nullptr);
    check(about, "about");
}

TEST_F(LayoutTest, UnitHistoryEmptyAndFull) {
    const RecordsTarget records{
        .kind = RecordsTarget::Kind::Sqlite, .file = dir_ / "units.sqlite", .url = ""};
    HistoryDialog empty(records, "", nullptr);
    check(empty, "history-empty");

    std::string error;
    const auto store = SqliteStore::open(records.file, error);
    ASSERT_TRUE(store) << error;
    for (int i = 0; i < 3; ++i) {
        UnitRecord r;
        r.id = newRecordId();
        r.startedAt = "2026-03-01T1" + std::to_string(i) + ":00:00.000Z";
        r.serialNumber = "KV-E2E-000" + std::to_string(i);
        r.port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XYZ12" + std::to_string(i) + "-if00";
        r.firmwarePath = kLongPath;
        r.seconds = 83.2;
        r.statusText = "Stopped by user during Erase & Write: the flash is partly written";
        ASSERT_EQ(store->append(r), AppendResult::Stored);
    }
    HistoryDialog full(records, "", nullptr);
    check(full, "history");
}

// A dialog opens centred on the window it belongs to, as far as the screen
// lets it.
TEST_F(LayoutTest, DialogsOpenCentredOnTheirOwner) {
    // Qt places a dialog allowing for the frame a window manager adds; on an
    // X server without one (the screenshot script's) that frame is a guess.
    if (QGuiApplication::platformName() != "offscreen")
        GTEST_SKIP() << "placement is measured on the offscreen platform";
    MainWindow window(ctx_, [](Context&) { return outcomeOf(RunEnd::Finished); });
    window.open();
    const QRect area = window.screen()->availableGeometry();
    const QPoint middle = area.center() - QPoint(window.width() / 2, window.height() / 2);
    window.move(middle);
    // An X server takes the move in its own time.
    ASSERT_TRUE(test::waitFor([&] { return window.pos() == middle; }));
    DownloadOptionsDialog options(ctx_, {}, &window);
    AboutBox about(&options);
    TextPromptDialog prompt(&window, "Enter Clock Offset", "See the manual for explanation",
                            "96000", 128, false);
    test::HostSample sample;
    FirmwareSettingsDialog settings(sample.edited(), &options);
    const std::pair<QWidget*, const char*> dialogs[] = {
        {&options, "Download Settings"},
        {&about, "About"},
        {&prompt, "clock prompt"},
        {&settings, "Firmware Settings"},
    };
    options.show();
    QCoreApplication::processEvents();
    for (const auto& [dialog, what] : dialogs) {
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog)) << what;
        const QPoint owner = dialog->parentWidget()->window()->frameGeometry().center();
        const QRect frame = dialog->frameGeometry();
        // Centred, unless that would put it past an edge of the screen.
        const bool atEdge = frame.left() == area.left() || frame.top() == area.top() ||
                            frame.right() == area.right() || frame.bottom() == area.bottom();
        if (!atEdge) {
            EXPECT_LE((frame.center() - owner).manhattanLength(), 2)
                << what << " opens at " << frame.x() << "," << frame.y();
        }
        EXPECT_TRUE(area.contains(frame)) << what;
        if (dialog != &options) dialog->hide();
    }
}

TEST_F(LayoutTest, ClockOffsetPrompt) {
    TextPromptDialog prompt(nullptr, "Enter Clock Offset", "See the manual for explanation",
                            "96000", 128, false);
    check(prompt, "clock-prompt");
}

TEST_F(LayoutTest, FirmwareSettingsEveryTab) {
    test::HostSample sample;
    FirmwareSettingsDialog dialog(sample.edited(), nullptr);
    for (std::size_t i = 0; i < kSettingsTabs.size(); ++i) {
        dialog.tabControl()->setCurrentIndex(static_cast<int>(i));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        check(dialog, "settings-" + std::to_string(kSettingsTabs[i].page));
    }
}

// The Station window from a recorded shift, every state among its tiles: a
// netbook's 1024x600 with sixteen slots (as far as the screen has room), a
// desktop's 1920x1080 with thirty-two on a screen that has the room (on a
// smaller one they scroll), and a dark palette. Each name stays at least
// half as large again as the window's text.
TEST_F(LayoutTest, StationWindowSixteenAndThirtyTwoSlots) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    struct Shot {
        const char* name;
        QSize size;
        QList<QByteArray> prefixes;
        bool dark;
    };
    const Shot shots[] = {
        {"station-1024x600", {1024, 600}, {"A"}, false},
        {"station-1920x1080", {1920, 1080}, {"A", "B"}, false},
        {"station-dark", {1024, 600}, {"A"}, true},
    };
    for (const Shot& shot : shots) {
        StationWindow window(kLongPath, "");
        if (shot.dark) window.setPalette(dark);
        for (const QByteArray& prefix : shot.prefixes)
            test::feedRecordedStation(window.feed(), prefix);
        const QSize room = roomOnScreen(window);
        const bool roomy = shot.size.width() <= room.width() && shot.size.height() <= room.height();
        if (shot.prefixes.size() > 1 && !roomy) continue;
        window.move(window.screen()->availableGeometry().topLeft());
        window.resize(shot.size.boundedTo(room));
        window.show();
        QCoreApplication::processEvents();
        const int text = QFontInfo(window.font()).pixelSize();
        for (const StationTile* tile : window.tiles())
            EXPECT_GE(QFontInfo(tile->nameLabel()->font()).pixelSize() * 2, text * 3)
                << shot.name << " " << tile->slotName().toStdString();
        // With the room asked for and the desktop's usual 10 point text,
        // every slot is in sight at once.
        if (window.size() == shot.size && text <= 13) {
            EXPECT_FALSE(window.tileArea()->verticalScrollBar()->isVisible()) << shot.name;
        }
        check(window, shot.name);
    }
    StationWindow window(kLongPath, "");
    test::feedRecordedStation(window.feed());
    window.openLog("A7");
    check(*window.logDialog(), "station-log");
}

TEST_F(LayoutTest, EveryMessageBox) {
    struct Box {
        const char* name;
        const char* caption;
        const char* text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };
    const QMessageBox::StandardButtons yesNo = QMessageBox::Yes | QMessageBox::No;
    const Box boxes[] = {
        {"box-drop", "Drag'n'Drop Problem", "Please Drop only one file at a time",
         QMessageBox::NoIcon, QMessageBox::Ok},
        {"box-timeout", "Timeout!",
         "Connection to target failed or interrupted!\n\nCheck cables and power of your GPS "
         "receiver.",
         QMessageBox::NoIcon, QMessageBox::Ok},
        {"box-port", "Open Serial Port \"/dev/serial/by-id/usb-FTDI_FT232R_A9XYZ-if00-port0\"",
         "The serial port you selected is in use already, or you chose an invalid port name!",
         QMessageBox::Critical, QMessageBox::Ok},
        {"box-unreadable", "Error reading Firmware",
         "Unable to open Firmware File\n/home/eng/fw/releases/2026-12/kv-2.3.042.s3",
         QMessageBox::Critical, QMessageBox::Ok},
        {"box-outdated", "Error",
         "This firmware is very outdated!\nPlease get a new copy from Quellan!",
         QMessageBox::NoIcon, QMessageBox::Ok},
        {"box-packing", "Error", "Structure Packing problem!\n", QMessageBox::NoIcon,
         QMessageBox::Ok},
        {"box-file-packing", "File Error", "The firmware has a structure packing problem!",
         QMessageBox::NoIcon, QMessageBox::Ok},
        {"box-failed", "Error programming GPS receiver\n",
         "Error 0x00050001\nPlease contact customer support!", QMessageBox::NoIcon,
         QMessageBox::Ok},
        {"box-rtc", "RTC Oscillator",
         "Your GPS receiver has an uncalibrated RTC oscillator.\nThe Frequency is 31.000000 kHz\n",
         QMessageBox::Critical, QMessageBox::Ok},
        {"box-store", "Error", "Unable to store the value at Step #1", QMessageBox::Critical,
         QMessageBox::Ok},
        {"box-abs-newer", "ABS File is newer than S3!",
         "The ABS file \n/home/eng/fw/releases/2026-12/kv-2.3.042.abs, modified Mon Dec 14 "
         "09:12:44 2026\n is newer than the S3 file \n/home/eng/fw/releases/2026-12/kv-2.3.042.s3, "
         "modified Fri Dec 11 17:03:10 2026\n\n\nProbably, you missed the conversion step.\n\nDo "
         "you want to continue anyway?\n",
         QMessageBox::Question, yesNo},
        {"box-ask", kMainWindowTitle,
         "Download /home/eng/fw/releases/2026-12/kv-2.3.042.s3 to "
         "/dev/ttyUSB0?",
         QMessageBox::Question, yesNo},
    };
    for (const Box& b : boxes) {
        const auto box = makeMessageBox(nullptr, b.text, b.caption, b.icon, b.buttons);
        check(*box, b.name);
        // The caption as given, without the line feed some end in.
        EXPECT_EQ(box->windowTitle(), QString(b.caption).trimmed()) << b.name;
    }
}

}  // namespace
}  // namespace korvel::gui
