// SPDX-License-Identifier: MIT
// What a keyboard and a screen reader find in every window: each control a
// name that says what it is for (its caption, not the value it holds), a
// mnemonic on every captioned button, box and field, none twice in a window,
// and the settings tabs as page tabs of their own. Read through Qt's
// accessibility interfaces, which the AT-SPI bridge hands on as they are.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSlider>
#include <QTableView>
#include <functional>
#include <string>

#include "download/context.h"
#include "gui/download_options_dialog.h"
#include "gui/firmware_settings_dialog.h"
#include "gui/gui_test_support.h"
#include "gui/history_dialog.h"
#include "gui/log_pane.h"
#include "gui/main_window.h"
#include "gui/mnemonics.h"
#include "gui/slot_log_dialog.h"
#include "gui/station_sample.h"
#include "gui/station_tile.h"
#include "gui/station_window.h"
#include "gui/text_prompt.h"
#include "settings/sample_block.h"
#include "settings/settings_pages.h"
#include "support/temp_dir.h"

namespace korvel::gui {
namespace {

QString withoutMark(QString text) {
    return text.remove(QRegularExpression("&(?!&)"));
}

// What a screen reader says a control is. A drop-down on this platform is
// named by the label that stands for it (Qt gives its value as its name).
QString spokenName(QWidget* w) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    if (!face) return {};
    if (qobject_cast<QComboBox*>(w)) {
        QStringList labels;
        for (const auto& [label, relation] : face->relations(QAccessible::Label))
            labels << label->text(QAccessible::Name);
        return labels.join(' ');
    }
    return face->text(QAccessible::Name);
}

// The window's controls a person reaches with Tab, as shown now.
std::vector<QWidget*> tabStops(QWidget& window) {
    std::vector<QWidget*> stops;
    for (QWidget* w : window.findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&window) &&
            !w->objectName().startsWith("qt_") && !w->isWindow())
            stops.push_back(w);
    return stops;
}

void checkNames(QWidget& window, const std::string& what) {
    for (QWidget* w : tabStops(window)) {
        const QString name = spokenName(w);
        EXPECT_FALSE(name.trimmed().isEmpty())
            << what << ": " << w->metaObject()->className() << " " << w->objectName().toStdString()
            << " has no name";
        if (auto* combo = qobject_cast<QComboBox*>(w); combo && !combo->currentText().isEmpty()) {
            EXPECT_NE(name, combo->currentText())
                << what << ": a drop-down is named by the value it holds";
        }
    }
}

// Every captioned button and box, and every field a label stands for, has a
// mnemonic, and no two of the window's share one.
void checkMnemonics(QWidget& window, const std::string& what) {
    QMap<QChar, QString> owners;
    auto claim = [&](const QString& caption) {
        const QChar key = mnemonicOf(caption);
        if (key.isNull()) {
            ADD_FAILURE() << what << ": \"" << caption.toStdString() << "\" has no mnemonic";
            return;
        }
        if (owners.contains(key))
            ADD_FAILURE() << what << ": \"" << caption.toStdString() << "\" and \""
                          << owners[key].toStdString() << "\" share Alt+"
                          << QString(key).toStdString();
        owners[key] = caption;
    };
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window) || w->objectName().startsWith("qt_")) continue;
        if (auto* button = qobject_cast<QAbstractButton*>(w);
            button && button->text().contains(QRegularExpression("\\w")))
            claim(button->text());
        if (auto* label = qobject_cast<QLabel*>(w); label && label->buddy()) claim(label->text());
    }
}

class AccessibilityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::guiApp();
        test::windowContext(ctx_, dir_.path(), (dir_ / "fw.s3").string());
    }
    // Each window of the program, shown, with what to call it.
    void forEveryWindow(const std::function<void(QWidget&, const std::string&)>& check) {
        MainWindow main(ctx_, [](Context&) { return outcomeOf(RunEnd::Finished); });
        main.open();
        main.detailsCommand();
        check(main, "main window");
        DownloadOptionsDialog options(ctx_, defaultSettingsEditor(), &main);
        options.show();
        check(options, "Download Settings");
        HistoryDialog history(
            RecordsTarget{
                .kind = RecordsTarget::Kind::Sqlite, .file = dir_ / "units.sqlite", .url = ""},
            "", &main);
        history.show();
        check(history, "Unit History");
        TextPromptDialog prompt(&main, "Enter Clock Offset", "See the manual for explanation",
                                "96000", 128, false);
        prompt.show();
        check(prompt, "clock prompt");
        test::HostSample sample;
        FirmwareSettingsDialog settings(sample.edited(), &main);
        settings.show();
        for (std::size_t i = 0; i < kSettingsTabs.size(); ++i) {
            settings.tabControl()->setCurrentIndex(static_cast<int>(i));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            check(settings, "Firmware Settings, " + std::string(kSettingsTabs[i].text));
        }
        StationWindow station((dir_ / "fw.s3").string().c_str(), "");
        test::feedRecordedStation(station.feed());
        station.show();
        check(station, "Station window");
        station.openLog("A7");
        check(*station.logDialog(), "slot log");
    }

    test::TempDir dir_;
    Context ctx_;
};

TEST_F(AccessibilityTest, EveryControlIsNamedForWhatItIsFor) {
    forEveryWindow(checkNames);

    MainWindow main(ctx_, [](Context&) { return outcomeOf(RunEnd::Finished); });
    main.open();
    EXPECT_EQ(spokenName(main.portList()), "Port:");
    EXPECT_EQ(spokenName(main.progressBar()), "Progress");
    EXPECT_EQ(spokenName(main.logPane()), "Log");
    HistoryDialog history(std::nullopt, "no records", &main);
    EXPECT_EQ(spokenName(history.table()), "Records");
}

// A tile is a button that reads its slot, state and result, and opens the
// slot's log when pressed; what it reads follows the slot.
TEST_F(AccessibilityTest, StationTilesReadTheirSlotAndOpenItsLog) {
    StationWindow window("/srv/fw/kv.s3", "");
    test::feedRecordedStation(window.feed());
    window.show();
    StationTile* tile = window.tile("A6");
    ASSERT_NE(tile, nullptr);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(tile);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_TRUE(face->state().focusable);
    EXPECT_EQ(face->text(QAccessible::Name), "Slot A6: passed, KV-0006, 2 min 10 s");
    QAccessibleActionInterface* press = face->actionInterface();
    ASSERT_NE(press, nullptr);
    press->doAction(QAccessibleActionInterface::pressAction());
    // A press is an animated click: it comes a moment later.
    ASSERT_TRUE(
        test::waitFor([&] { return window.logDialog() && window.logDialog()->isVisible(); }));
    EXPECT_EQ(window.logDialog()->slotName(), "A6");

    for (const char* state : {"leaving", "empty"})
        window.feed().feedLine(QString(R"({"event":"slot","slot":"A6","state":"%1",)"
                                       R"("outcome":"passed","seconds":130.2})")
                                   .arg(state)
                                   .toUtf8());
    EXPECT_EQ(face->text(QAccessible::Name), "Slot A6: passed, KV-0006, 2 min 10 s");
    window.feed().feedLine(R"({"event":"slot","slot":"A6","state":"settling","outcome":null})");
    EXPECT_EQ(face->text(QAccessible::Name), "Slot A6: waiting");
    window.feed().feedLine(R"({"event":"slot","slot":"A6","state":"running","outcome":null})");
    window.feed().feedLine(R"({"event":"progress","slot":"A6","percent":42,"elapsed":12})");
    EXPECT_EQ(face->text(QAccessible::Name), "Slot A6: flashing, 42 %, 12 s");
}

TEST_F(AccessibilityTest, SettingsControlsAreNamedByTheirCaptions) {
    test::HostSample sample;
    FirmwareSettingsDialog dialog(sample.edited(), nullptr);
    dialog.show();
    for (std::size_t i = 0; i < kSettingsTabs.size(); ++i) {
        dialog.tabControl()->setCurrentIndex(static_cast<int>(i));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const PageControl& c : kPageControls) {
            if (c.page != kSettingsTabs[i].page || c.caption.empty() ||
                c.kind == ControlKind::Static)
                continue;
            QWidget* control = dialog.shownPage()->control(c.control);
            ASSERT_NE(control, nullptr) << c.control;
            EXPECT_EQ(withoutMark(spokenName(control)).toStdString(), c.caption) << c.control;
        }
    }
    // The checksum lists of the NMEA messages have no caption drawn; each
    // is named after its message.
    dialog.tabControl()->setCurrentIndex(2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(spokenName(dialog.shownPage()->control(1220)), "GGA Checksum");
}

TEST_F(AccessibilityTest, SettingsTabsArePageTabsThatCanBeChosen) {
    test::HostSample sample;
    FirmwareSettingsDialog dialog(sample.edited(), nullptr);
    dialog.show();
    QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(dialog.tabControl());
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->role(), QAccessible::PageTabList);
    ASSERT_GE(tabs->childCount(), static_cast<int>(kSettingsTabs.size()));
    for (std::size_t i = 0; i < kSettingsTabs.size(); ++i) {
        QAccessibleInterface* tab = tabs->child(static_cast<int>(i));
        ASSERT_NE(tab, nullptr) << i;
        EXPECT_EQ(tab->role(), QAccessible::PageTab) << i;
        EXPECT_EQ(tab->text(QAccessible::Name).toStdString(), kSettingsTabs[i].text);
        EXPECT_EQ(tab->state().selected, i == 0) << i;
        EXPECT_EQ(tabs->indexOfChild(tab), static_cast<int>(i));
        EXPECT_TRUE(tabs->rect().contains(tab->rect())) << i;
    }
    // The page shown is still inside, after the tabs.
    QAccessibleInterface* page = QAccessible::queryAccessibleInterface(dialog.shownPage());
    EXPECT_GE(tabs->indexOfChild(page), static_cast<int>(kSettingsTabs.size()));

    QAccessibleActionInterface* press = tabs->child(3)->actionInterface();
    ASSERT_NE(press, nullptr);
    press->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialog.shownPage()->page(), kSettingsTabs[3].page);
    EXPECT_TRUE(tabs->child(3)->state().selected);
}

TEST_F(AccessibilityTest, EveryWindowHasOneMnemonicPerCaptionedControl) {
    forEveryWindow(checkMnemonics);
}

}  // namespace
}  // namespace korvel::gui
