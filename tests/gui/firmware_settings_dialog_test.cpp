// SPDX-License-Identifier: MIT
#include "gui/firmware_settings_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "download/download_worker.h"
#include "gui/download_options_dialog.h"
#include "gui/gui_test_support.h"
#include "gui/layout_faults.h"
#include "gui/log_pane.h"
#include "gui/main_window.h"
#include "gui/text_prompt.h"
#include "image/firmware_image.h"
#include "image/srecord.h"
#include "settings/sample_block.h"
#include "settings/setting_controls.h"
#include "settings/settings_pages.h"
#include "sim/loader_image.h"
#include "sim/simulator.h"
#include "support/recording_ui.h"

namespace korvel::gui {
namespace {

namespace fs = std::filesystem;
using test::HostSample;
namespace ctl = control;

// Drives the Firmware Settings dialog with mouse and keys and checks what it shows against what it
// writes into the sample's ParamBlock. The dialog edits that block in place, so a stored change
// can be read there at once. Each tab builds its page when chosen, and the page before is deleted
// through a deferred event, which settleDeletions sends by hand since no event loop may be
// running. Pointers to controls therefore end with their page and are looked up anew by id. The
// last fixture reaches the dialog through a download and through Download Settings, on a firmware
// file.
void settleDeletions() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Chooses a tab with the mouse; the page it replaces is gone afterwards.
void selectTab(FirmwareSettingsDialog& dialog, int index) {
    SettingsTabControl* tabs = dialog.tabControl();
    // The click goes through the control's own hit testing, so a tab drawn in one place and
    // answering in another would fail here.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
    settleDeletions();
}

// Chooses an item of a drop-down list on the shown page the way a user does
// with the keyboard.
void choose(FirmwareSettingsDialog& dialog, int32_t id, const QString& text) {
    SettingsPageWidget* page = dialog.shownPage();
    // A failed ASSERT leaves this helper alone; the calling test carries on after it.
    ASSERT_NE(page, nullptr);
    auto* combo = qobject_cast<QComboBox*>(page->control(id));
    ASSERT_NE(combo, nullptr) << "no list " << id;
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setFocus();
    // One key moves the list by one item, and each step is a choice of its own that the page may
    // store on the way. The list must be enabled, as the loop ends only when the keys move it.
    while (combo->currentIndex() < index) {
        QTest::keyClick(combo, Qt::Key_Down);
    }
    while (combo->currentIndex() > index) {
        QTest::keyClick(combo, Qt::Key_Up);
    }
    ASSERT_EQ(combo->currentText(), text);
}

// A test sets fields of sample first and then calls open(), because the dialog reads the block
// when it builds a page.
class FirmwareSettingsDialogTest : public ::testing::Test {
  protected:
    void SetUp() override { test::guiApp(); }

    // The dialog as the caller opens it, on the sample.
    FirmwareSettingsDialog& open() {
        dialog_ = std::make_unique<FirmwareSettingsDialog>(sample.edited(), nullptr);
        dialog_->show();
        return *dialog_;
    }
    // The qualified name is needed: inside the class, selectTab alone finds this member and not
    // the free function.
    void selectTab(int index) { korvel::gui::selectTab(*dialog_, index); }
    template <typename W>
    W* control(int32_t id) {
        // Gives null for a missing control and for one of another type. EXPECT is used because
        // ASSERT cannot stand in a function that returns a value, so callers that go on to use the
        // pointer check it themselves.
        SettingsPageWidget* page = dialog_->shownPage();
        EXPECT_NE(page, nullptr);
        auto* widget = page == nullptr ? nullptr : qobject_cast<W*>(page->control(id));
        EXPECT_NE(widget, nullptr) << "no control " << id;
        return widget;
    }
    QString label(int32_t slider) {
        // The label with a slider's value has the slider's id plus kSliderLabelOffset.
        auto* l = control<QLabel>(slider + kSliderLabelOffset);
        return l == nullptr ? QString() : l->text();
    }
    bool enabled(int32_t id) {
        QWidget* w = control<QWidget>(id);
        return w != nullptr && w->isEnabled();
    }

    void choose(int32_t id, const QString& text) { korvel::gui::choose(*dialog_, id, text); }

    // Declared before dialog_, so the dialog is destroyed first, while the block it works on still
    // exists.
    HostSample sample;
    std::unique_ptr<FirmwareSettingsDialog> dialog_;
};

QStringList items(QListWidget* list) {
    QStringList texts;
    for (int i = 0; list != nullptr && i < list->count(); ++i) {
        texts << list->item(i)->text();
    }
    return texts;
}

// Runs the modal dialog; the script acts in it once it is up and must end it.
int runWith(EditedBlock edited, const std::function<void(FirmwareSettingsDialog&)>& script) {
    // Queued before the blocking call below, so it fires inside the modal dialog's own event loop.
    // Capturing by reference works because runWith does not return before that loop has ended.
    QTimer::singleShot(0, [&] {
        FirmwareSettingsDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<FirmwareSettingsDialog*>(w); d && d->isVisible()) {
                dialog = d;
            }
        }
        if (dialog == nullptr) {
            ADD_FAILURE() << "the dialog did not come up";
            return;
        }
        script(*dialog);
        // A script whose ASSERT fails returns early and lands here with the dialog still open.
        // Closing it makes the test fail where it would otherwise hang; -1 cannot be taken for the
        // results 0 and 1.
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the script left the dialog open";
            dialog->done(-1);
        }
    });
    return runFirmwareSettingsDialog(nullptr, edited);
}

TEST_F(FirmwareSettingsDialogTest, OpensOnTheGenericTabWithTheFirmwareInformation) {
    FirmwareSettingsDialog& dialog = open();
    EXPECT_EQ(dialog.windowTitle(), "Firmware Settings");
    SettingsTabControl* tabs = dialog.tabControl();
    ASSERT_EQ(tabs->count(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(tabs->tabText(i).toStdString(), kSettingsTabs[static_cast<std::size_t>(i)].text);
    }
    EXPECT_EQ(tabs->currentIndex(), 0);
    ASSERT_NE(dialog.shownPage(), nullptr);
    // Page ids follow the tabs: 110 for the first, 117 for the eighth.
    EXPECT_EQ(dialog.shownPage()->page(), 110);

    auto* version = control<QLabel>(ctl::kSoftwareVersion);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "Version 2.3 042");
    // Capability bits 0 and 2, hardware bits 0 and 17: listed alphabetically.
    EXPECT_EQ(items(control<QListWidget>(ctl::kSoftwareCapabilities)),
              QStringList({"Low Power Capabilities", "Standard GPS Firmware"}));
    EXPECT_EQ(items(control<QListWidget>(ctl::kRunsOnHardware)), QStringList({"Aspen", "Dogwood"}));

    const std::vector<std::pair<int32_t, QString>> protocols = {
        {ctl::kPortAProtocol, "Binary"},
        {ctl::kPortBProtocol, "NMEA"},
        {ctl::kPortCProtocol, "RTCM"},
        {ctl::kPortDProtocol, "No I/O"},
    };
    for (const auto& [id, text] : protocols) {
        auto* combo = control<QComboBox>(id);
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->currentText(), text) << id;
        EXPECT_EQ(combo->count(), 6) << id;
        EXPECT_TRUE(combo->isEnabled()) << id;
    }

    // The information lists are for reading: clicking them stores nothing.
    const auto before = sample.blockBytes();
    auto* list = control<QListWidget>(ctl::kSoftwareCapabilities);
    // Item views take mouse events on their viewport, and visualItemRect is given in the
    // viewport's coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    // Shows that the click hit the item, so the unchanged block below is not due to a click that
    // missed.
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(sample.blockBytes(), before);
}

TEST_F(FirmwareSettingsDialogTest, EachTabBuildsItsPageAndDestroysTheOneBefore) {
    FirmwareSettingsDialog& dialog = open();
    // A QPointer turns null when its object is deleted, which lets the loop ask whether the old
    // page is gone without touching freed memory.
    QPointer<SettingsPageWidget> previous = dialog.shownPage();
    // With a single row, the check that choosing a tab moves no row would prove nothing.
    ASSERT_GT(dialog.tabControl()->rowCount(), 1);
    std::vector<QRect> firstPlaces;
    for (int j = 0; j < dialog.tabControl()->count(); ++j)
        firstPlaces.push_back(dialog.tabControl()->tabRect(j));
    // Starts at 1, since tab 0 is already shown, and ends with a return to the first tab and a
    // jump across several to 5.
    for (int i : {1, 2, 3, 4, 5, 6, 7, 0, 5}) {
        selectTab(i);
        SettingsPageWidget* page = dialog.shownPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->page(), 110 + i);
        EXPECT_TRUE(page->isVisible());
        EXPECT_TRUE(previous.isNull()) << "page of the tab before " << i << " still exists";
        EXPECT_EQ(dialog.findChildren<SettingsPageWidget*>().size(), 1);
        // Choosing a tab, of any row, moves no tab: each is found where it
        // was seen.
        SettingsTabControl* tabs = dialog.tabControl();
        for (int j = 0; j < tabs->count(); ++j) {
            EXPECT_EQ(tabs->tabRect(j), firstPlaces[static_cast<std::size_t>(j)]) << i << " " << j;
        }
        previous = page;
    }

    // Arrow keys on the tabs move to the neighbouring tab.
    dialog.tabControl()->setFocus();
    // From tab 5, Right leads to tab 6 and page 116; two steps Left lead to tab 4 and page 114.
    QTest::keyClick(dialog.tabControl(), Qt::Key_Right);
    EXPECT_EQ(dialog.shownPage()->page(), 116);
    QTest::keyClick(dialog.tabControl(), Qt::Key_Left);
    QTest::keyClick(dialog.tabControl(), Qt::Key_Left);
    EXPECT_EQ(dialog.shownPage()->page(), 114);
}

TEST_F(FirmwareSettingsDialogTest, ProtocolWithoutAChoiceShowsItsNumberAndIsKept) {
    // Matches none of the list's six choices.
    sample.block.protocolPortA = 9;
    const int result = runWith(sample.edited(), [&](FirmwareSettingsDialog& dialog) {
        auto* combo = qobject_cast<QComboBox*>(dialog.shownPage()->control(ctl::kPortAProtocol));
        ASSERT_NE(combo, nullptr);
        EXPECT_FALSE(combo->isEnabled());
        // With no current item a QComboBox draws its placeholder text, which is how the stored
        // number can be seen without being a choice.
        EXPECT_EQ(combo->currentIndex(), -1);
        EXPECT_EQ(combo->placeholderText(), "9");
        QTest::mouseClick(dialog.okayButton(), Qt::LeftButton);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sample.block.protocolPortA, 9);
}

TEST_F(FirmwareSettingsDialogTest, OkayReturnsOneCancelAndTheCloseBoxZero) {
    struct Case {
        const char* how;
        std::function<void(FirmwareSettingsDialog&)> leave;
        int result;
    };
    const std::vector<Case> cases = {
        {"Okay", [](auto& d) { QTest::mouseClick(d.okayButton(), Qt::LeftButton); }, 1},
        {"Enter", [](auto& d) { QTest::keyClick(&d, Qt::Key_Return); }, 1},
        {"Cancel", [](auto& d) { QTest::mouseClick(d.cancelButton(), Qt::LeftButton); }, 0},
        {"close box", [](auto& d) { d.close(); }, 0},
        {"Escape", [](auto& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 0},
    };
    for (const Case& c : cases) {
        // A sample for each case, so that the change made in one is not already there in the next.
        HostSample fresh;
        const int result = runWith(fresh.edited(), [&](FirmwareSettingsDialog& dialog) {
            auto* combo =
                qobject_cast<QComboBox*>(dialog.shownPage()->control(ctl::kPortBProtocol));
            ASSERT_NE(combo, nullptr);
            combo->setFocus();
            QTest::keyClick(combo, Qt::Key_Down);  // NMEA to ASCII
            // Takes the focus off the list, so each way of leaving starts from the same button.
            dialog.okayButton()->setFocus();
            c.leave(dialog);
        });
        EXPECT_EQ(result, c.result) << c.how;
        // The copy holds the change however the dialog was left; only the
        // caller decides whether it is kept.
        EXPECT_EQ(fresh.block.protocolPortB, 2) << c.how;
    }
}

TEST_F(FirmwareSettingsDialogTest, LowPowerPageRoundsAndWritesOnShowing) {
    struct Case {
        uint32_t onTime;
        uint32_t offTime;
        bool onTimeEnabled;
        QString onTimeLabel;
        QString periodLabel;
        uint32_t storedOnTime;
        uint32_t storedOffTime;
    };
    // The on-time goes down to a whole 100 ms and the period, on-time plus off-time, to a whole
    // second; the off-time is what remains. For 300 and 1800 the sum 2100 gives 2 s, so 2000 - 300
    // = 1700 is stored. For 250 and 800 the on-time becomes 200, the period 1 s, and the off-time
    // stays 800.
    const std::vector<Case> cases = {
        {250, 800, true, "200 ms", "1 s", 200, 800},
        {300, 1800, true, "300 ms", "2 s", 300, 1700},
        // Outside 200-900: left alone, its label empty.
        {1000, 1000, false, "", "2 s", 1000, 1000},
    };
    for (const Case& c : cases) {
        HostSample fresh;
        fresh.block.lpMode = 0;  // trickle power
        fresh.block.pushToFix = 0;
        fresh.block.lpOnTime = c.onTime;
        fresh.block.lpOffTime = c.offTime;
        dialog_ = std::make_unique<FirmwareSettingsDialog>(fresh.edited(), nullptr);
        dialog_->show();
        // Showing the page is enough to write the rounded values; no control is touched before the
        // block is checked.
        selectTab(3);
        EXPECT_EQ(control<QComboBox>(ctl::kLpMode)->currentText(), "Trickle Power");
        EXPECT_EQ(enabled(ctl::kLpRfOn), c.onTimeEnabled) << c.onTime;
        EXPECT_TRUE(enabled(ctl::kLpPeriod)) << c.onTime;
        EXPECT_EQ(label(ctl::kLpRfOn), c.onTimeLabel) << c.onTime;
        EXPECT_EQ(label(ctl::kLpPeriod), c.periodLabel) << c.onTime;
        EXPECT_EQ(fresh.block.lpOnTime, c.storedOnTime) << c.onTime;
        EXPECT_EQ(fresh.block.lpOffTime, c.storedOffTime) << c.onTime;
        // The dialog works on fresh, which ends with this pass of the loop, so it has to go first.
        dialog_.reset();
    }

    // Only trickle power has a period and an on-time to set.
    open();
    selectTab(3);
    EXPECT_EQ(sample.block.lpMode, 5u);
    EXPECT_FALSE(enabled(ctl::kLpPeriod));
    // One list sets two fields. "Push to fix" and "Trickle Power" both store lpMode 0 and differ
    // in pushToFix, 1 or 0, so enabling the sliders cannot go by lpMode alone.
    choose(ctl::kLpMode, "Push to fix");
    EXPECT_EQ(sample.block.lpMode, 0u);
    EXPECT_EQ(sample.block.pushToFix, 1);
    EXPECT_FALSE(enabled(ctl::kLpPeriod));
    EXPECT_FALSE(enabled(ctl::kLpRfOn));
    choose(ctl::kLpMode, "Trickle Power");
    EXPECT_EQ(sample.block.pushToFix, 0);
    EXPECT_TRUE(enabled(ctl::kLpPeriod));
    EXPECT_TRUE(enabled(ctl::kLpRfOn));
}

// The Low Power page drawn for the first time shows the same enabling as
// every later time, whichever mode the block holds: only trickle power has a
// period and an on-time to set.
TEST_F(FirmwareSettingsDialogTest, LowPowerPageEnablesItsSlidersRightAtTheFirstShowing) {
    struct Case {
        uint32_t lpMode;
        uint8_t pushToFix;
        QString shown;
        bool slidersEnabled;
    };
    for (const Case& c : {Case{5, 0, "Continuous", false}, Case{0, 0, "Trickle Power", true},
                          Case{0, 1, "Push to fix", false}}) {
        HostSample fresh;
        fresh.block.lpMode = c.lpMode;
        fresh.block.pushToFix = c.pushToFix;
        dialog_ = std::make_unique<FirmwareSettingsDialog>(fresh.edited(), nullptr);
        dialog_->show();
        for (int showing = 1; showing <= 2; ++showing) {
            selectTab(3);
            // Lets queued events run, so that the state checked is the one that stays and not one
            // that a later event corrects.
            QCoreApplication::processEvents();
            const std::string what = c.shown.toStdString() + ", showing " + std::to_string(showing);
            EXPECT_EQ(control<QComboBox>(ctl::kLpMode)->currentText(), c.shown) << what;
            for (int32_t id : {ctl::kLpPeriod, ctl::kLpRfOn}) {
                auto* slider = control<QSlider>(id);
                ASSERT_NE(slider, nullptr);
                EXPECT_EQ(slider->isEnabled(), c.slidersEnabled) << what << " slider " << id;
                // As drawn: a disabled slider is painted from the disabled palette.
                QStyleOptionSlider option;
                option.initFrom(slider);
                EXPECT_EQ(bool(option.state & QStyle::State_Enabled), c.slidersEnabled)
                    << what << " slider " << id;
            }
            // Leaving the tab destroys the page, so the second showing builds it anew.
            selectTab(0);
        }
        dialog_.reset();
    }
}

// Tab goes from the tabs into the page, through its controls in the order
// they are seen (top to bottom, left to right), then to the buttons and back
// to the tabs, on every page.
TEST_F(FirmwareSettingsDialogTest, TabEntersThePageFirstThenTheButtonsThenTheTabs) {
    FirmwareSettingsDialog& dialog = open();
    dialog.activateWindow();
    // QApplication::focusWidget() gives the focus of the active window, so without this wait it
    // could be null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    for (int tab : {0, 2, 3}) {
        selectTab(tab);
        dialog.tabControl()->setFocus();
        SettingsPageWidget* page = dialog.shownPage();
        std::vector<QWidget*> expected;
        // Direct children only: inner parts of a control, such as the viewport of a list, are not
        // stops of their own here.
        for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Tab passes over disabled controls, so the expected order depends on the values in
            // the sample.
            if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled()) expected.push_back(w);
        }
        ASSERT_FALSE(expected.empty()) << tab;
        std::sort(expected.begin(), expected.end(), [](QWidget* a, QWidget* b) {
            // Pairs compare y first and x only when y is equal, so controls count as one row just
            // when their tops are at the same height.
            return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
        });
        expected.push_back(dialog.cancelButton());
        expected.push_back(dialog.okayButton());
        expected.push_back(dialog.tabControl());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // The key goes to whatever has the focus now, so each step starts where the last one
            // ended, the first at the tabs. One wrong step would put the later ones out too, hence
            // the ASSERT below.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_EQ(focus, expected[i])
                << "tab " << tab << ", step " << i << ": "
                << (focus ? focus->objectName().toStdString() : "nothing") << " instead of "
                << expected[i]->objectName().toStdString();
        }
    }
}

// Ctrl+Tab and Ctrl+PgDn go to the next page, Ctrl+Shift+Tab and Ctrl+PgUp
// to the one before, round the ends, from wherever the focus is: the tabs,
// a drop-down, a slider, a list that has its own use for Ctrl+PgDn, a button.
TEST_F(FirmwareSettingsDialogTest, CtrlKeysSwitchPagesFromAnywhereInTheDialog) {
    FirmwareSettingsDialog& dialog = open();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    struct Case {
        int from;  // the tab whose page is shown
        // A function and not a pointer, because the control does not exist until the tab in from
        // has been chosen.
        std::function<QWidget*()> focus;
        QKeyCombination keys;
        int to;
    };
    // The last two cases go round the ends: forward from tab 7 to 0 and back from 0 to 7.
    const std::vector<Case> cases = {
        {0, [&] { return dialog.shownPage()->control(ctl::kSoftwareCapabilities); },
         Qt::CTRL | Qt::Key_PageDown, 1},
        {0, [&] { return dialog.shownPage()->control(ctl::kPortAProtocol); },
         Qt::CTRL | Qt::Key_Tab, 1},
        {3, [&] { return dialog.shownPage()->control(ctl::kLpMode); },
         Qt::CTRL | Qt::SHIFT | Qt::Key_Tab, 2},
        {4, [&] { return dialog.shownPage()->control(ctl::kDgpsTimeout); },
         Qt::CTRL | Qt::Key_PageUp, 3},
        {7, [&] { return static_cast<QWidget*>(dialog.okayButton()); }, Qt::CTRL | Qt::Key_PageDown,
         0},
        {0, [&] { return static_cast<QWidget*>(dialog.tabControl()); }, Qt::CTRL | Qt::Key_PageUp,
         7},
    };
    for (const Case& c : cases) {
        selectTab(c.from);
        QWidget* focus = c.focus();
        ASSERT_NE(focus, nullptr) << c.from;
        focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focus) << c.from;
        QTest::keyClick(focus, c.keys.key(), c.keys.keyboardModifiers());
        // The page the focus was on is replaced by the key, so its deletion is finished before the
        // new page is looked at.
        settleDeletions();
        EXPECT_EQ(dialog.tabControl()->currentIndex(), c.to) << "from tab " << c.from;
        ASSERT_NE(dialog.shownPage(), nullptr);
        EXPECT_EQ(dialog.shownPage()->page(), kSettingsTabs[static_cast<std::size_t>(c.to)].page);
    }
}

// A slider's value is greyed out with it: Period and RF On-Time while the
// mode is not trickle power, the fixed altitude while it is not used, the
// DOP masks of the modes not chosen.
TEST_F(FirmwareSettingsDialogTest, ValueLabelsAreDisabledWithTheirSliders) {
    open();
    const std::vector<std::pair<int, std::vector<int32_t>>> pages = {
        {3, {ctl::kLpPeriod, ctl::kLpRfOn}},
        {5, {ctl::kAltFixed}},
        {6, {ctl::kGdop, ctl::kPdop, ctl::kHdop}},
    };
    // Counts the disabled sliders met. If there were none, the comparison in the loop would hold
    // even for labels that are never disabled.
    int disabled = 0;
    for (const auto& [tab, sliders] : pages) {
        selectTab(tab);
        for (int32_t id : sliders) {
            QWidget* value = control<QWidget>(id + kSliderLabelOffset);
            ASSERT_NE(value, nullptr) << id;
            EXPECT_EQ(value->isEnabled(), enabled(id)) << "slider " << id;
            disabled += enabled(id) ? 0 : 1;
        }
    }
    EXPECT_GT(disabled, 0) << "the sample leaves no slider disabled";
    // And enabled again with it.
    selectTab(3);
    // The page was just built anew with the mode from the sample, so this tests the change while
    // the page is up.
    choose(ctl::kLpMode, "Trickle Power");
    EXPECT_TRUE(control<QWidget>(ctl::kLpPeriod + kSliderLabelOffset)->isEnabled());
}

// Where the slider's thumb is drawn, for pressing it with the mouse.
QPoint thumbCentre(QSlider* slider) {
    QStyleOptionSlider option;
    // initFrom fills in only what is common to widgets. The slider's range, position and steps are
    // set by hand because QSlider's own initStyleOption is protected; without them the style would
    // place the thumb wrongly.
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.subControls = QStyle::SC_None;
    return slider->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
        .center();
}

TEST_F(FirmwareSettingsDialogTest, DraggingASliderWritesOnlyWhenTheDragEnds) {
    open();
    selectTab(4);  // DGPS: timeout 30 s
    auto* slider = control<QSlider>(ctl::kDgpsTimeout);
    ASSERT_NE(slider, nullptr);
    ASSERT_EQ(sample.block.dgpsTimeout, 30);
    EXPECT_EQ(label(ctl::kDgpsTimeout), "30 s");

    const QPoint from = thumbCentre(slider);
    QTest::mousePress(slider, Qt::LeftButton, {}, from);
    // True only if the press caught the thumb. A press on the groove would move the slider by a
    // page and start no drag.
    ASSERT_TRUE(slider->isSliderDown());
    // A quarter of the width is far enough to change the value. The exact value depends on the
    // style, so the test reads it back and does not assume one.
    QTest::mouseMove(slider, from + QPoint(slider->width() / 4, 0));
    const int dragged = slider->value();
    ASSERT_GT(dragged, 30) << "the thumb did not follow the mouse";
    EXPECT_EQ(label(ctl::kDgpsTimeout), QString("%1 s").arg(dragged));
    EXPECT_EQ(sample.block.dgpsTimeout, 30) << "written while dragging";

    // Released at the point last moved to, so the value stored is the one the label already
    // showed.
    QTest::mouseRelease(slider, Qt::LeftButton, {}, from + QPoint(slider->width() / 4, 0));
    EXPECT_EQ(sample.block.dgpsTimeout, dragged);

    // Keys store at once.
    slider->setFocus();
    // A key moves the slider without a drag, so there is no release to wait for and the new value
    // is written straight away.
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(sample.block.dgpsTimeout, dragged - 1);
    EXPECT_EQ(label(ctl::kDgpsTimeout), QString("%1 s").arg(dragged - 1));
}

TEST_F(FirmwareSettingsDialogTest, SteppedSlidersRoundTowardsZeroAndMoveByWholeSteps) {
    sample.block.altMode = 1;  // 2D only, fixed altitude: the slider is enabled
    sample.block.altModeOpt = 1;
    // Lies between two steps of 50: -975 / 50 is -19.5, cut to -19, which gives -950. Rounding
    // down would give -1000.
    sample.block.altFixed = -975;
    open();
    selectTab(5);
    auto* slider = control<QSlider>(ctl::kAltFixed);
    ASSERT_NE(slider, nullptr);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_EQ(label(ctl::kAltFixed), "-950 m");
    EXPECT_EQ(sample.block.altFixed, -950);

    slider->setFocus();
    // Right takes -950 to -900; the two steps Left then pass -950 and end at -1000.
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(sample.block.altFixed, -900);
    QTest::keyClick(slider, Qt::Key_Left);
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(sample.block.altFixed, -1000);
    EXPECT_EQ(label(ctl::kAltFixed), "-1000 m");

    // A tenth-degree mask shows one decimal; -7.5 deg is on a half-degree step.
    selectTab(6);
    EXPECT_EQ(label(ctl::kElevMaskNav), "7.5 deg");
}

TEST_F(FirmwareSettingsDialogTest, NavModeEnablesTheAltitudeControlsAsTheModeChanges) {
    sample.block.altMode = 2;  // 3D only
    sample.block.altModeOpt = 1;
    open();
    selectTab(5);
    EXPECT_EQ(control<QComboBox>(ctl::kAltMode)->currentText(), "3D Only");
    // In "3D Only" the option list is disabled while the fixed altitude can be set. "Automatic"
    // turns both round, and "2D only" leaves the altitude to the option: enabled with 1, disabled
    // with 0.
    EXPECT_FALSE(enabled(ctl::kAltModeOpt));
    EXPECT_TRUE(enabled(ctl::kAltFixed));

    choose(ctl::kAltMode, "Automatic");
    EXPECT_EQ(sample.block.altMode, 0);
    EXPECT_TRUE(enabled(ctl::kAltModeOpt));
    EXPECT_FALSE(enabled(ctl::kAltFixed));

    choose(ctl::kAltMode, "2D only");
    EXPECT_TRUE(enabled(ctl::kAltModeOpt));
    EXPECT_TRUE(enabled(ctl::kAltFixed));

    choose(ctl::kAltModeOpt, "Last Computed Altitude");
    EXPECT_EQ(sample.block.altModeOpt, 0);
    EXPECT_FALSE(enabled(ctl::kAltFixed));
}

TEST_F(FirmwareSettingsDialogTest, NavMasksEnableTheDopSlidersOfTheChosenMode) {
    struct Case {
        QString mode;
        uint8_t stored;
        bool gdop, pdop, hdop;
    };
    // The stored numbers are the block's own codes for the modes. "Auto PDOP/HDOP" is the one mode
    // that enables two sliders.
    const std::vector<Case> cases = {
        {"HDOP", 2, false, false, true},      {"Auto PDOP/HDOP", 0, false, true, true},
        {"GDOP", 3, true, false, false},      {"PDOP", 1, false, true, false},
        {"Disabled", 4, false, false, false},
    };
    open();
    selectTab(6);
    // The page stays up through the cases, so each also checks that the sliders of the mode before
    // are disabled again.
    for (const Case& c : cases) {
        choose(ctl::kDopMode, c.mode);
        EXPECT_EQ(sample.block.dopMode, c.stored) << c.mode.toStdString();
        EXPECT_EQ(enabled(ctl::kGdop), c.gdop) << c.mode.toStdString();
        EXPECT_EQ(enabled(ctl::kPdop), c.pdop) << c.mode.toStdString();
        EXPECT_EQ(enabled(ctl::kHdop), c.hdop) << c.mode.toStdString();
    }
}

TEST_F(FirmwareSettingsDialogTest, ComingBackToATabShowsTheValuesChosenBefore) {
    open();
    selectTab(2);
    // The frequency lists have consecutive ids, so the first id plus 1 belongs to nmeaMessages[1].
    choose(ctl::kNmeaMsgFreq1 + 1, "20");  // GLL
    choose(ctl::kDatum, "Tokyo Korea");
    selectTab(4);
    auto* slider = control<QSlider>(ctl::kRtcmDatabits);
    ASSERT_NE(slider, nullptr);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Left);
    // The label sets a blank between value and unit, as in "30 s". This value has no unit, so the
    // blank ends the text.
    EXPECT_EQ(label(ctl::kRtcmDatabits), "7 ");

    // Leaving through another tab destroys the page, so what is shown afterwards can only have
    // been read from the block.
    selectTab(0);
    selectTab(2);
    EXPECT_EQ(control<QComboBox>(ctl::kNmeaMsgFreq1 + 1)->currentText(), "20");
    EXPECT_EQ(control<QComboBox>(ctl::kDatum)->currentText(), "Tokyo Korea");
    EXPECT_EQ(sample.block.nmeaMessages[1], 20);
    EXPECT_EQ(sample.block.datum, 180);
    selectTab(4);
    EXPECT_EQ(control<QSlider>(ctl::kRtcmDatabits)->value(), 7);
    EXPECT_EQ(sample.block.rtcmDataBits, 7);
}

// Every page: each caption and control lies inside the page, fits its text
// and overlaps no other; each control lies inside its group box. With
// KORVEL_SETTINGS_SCREENSHOTS set to a directory, each page's dialog is also
// saved there as settings-<page>.png.
TEST_F(FirmwareSettingsDialogTest, PagesLayOutWithoutClippingOrOverlap) {
    FirmwareSettingsDialog& dialog = open();
    const QString shots = qEnvironmentVariable("KORVEL_SETTINGS_SCREENSHOTS");
    // Every tab shows its whole text, inside the control and above the pages.
    SettingsTabControl* tabs = dialog.tabControl();
    for (int i = 0; i < tabs->count(); ++i) {
        const QRect r = tabs->tabRect(i);
        EXPECT_TRUE(tabs->rect().contains(r)) << i;
        EXPECT_LE(r.bottom(), tabs->displayArea().top()) << i;
        EXPECT_GT(r.width(), tabs->fontMetrics().horizontalAdvance(tabs->tabText(i))) << i;
        // Starting at i + 1 compares each pair of tabs once and no tab with itself.
        for (int j = i + 1; j < tabs->count(); ++j) {
            EXPECT_FALSE(r.intersects(tabs->tabRect(j))) << i << " " << j;
        }
    }
    for (int i = 0; i < 8; ++i) {
        selectTab(i);
        SettingsPageWidget* page = dialog.shownPage();
        ASSERT_NE(page, nullptr);
        const int id = page->page();
        const QRect area = page->rect();
        std::vector<QRect> boxes;
        std::vector<QWidget*> widgets;
        for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!w->isVisibleTo(page)) continue;  // a name for a screen reader alone
            EXPECT_TRUE(area.contains(w->geometry())) << id << " " << w->objectName().toStdString();
            // The group boxes are siblings of the controls they surround and not their parents.
            // They are kept apart here so that a control inside a box does not count as an
            // overlap.
            if (auto* box = qobject_cast<QGroupBox*>(w)) {
                boxes.push_back(box->geometry());
            } else {
                widgets.push_back(w);
            }
        }
        for (std::size_t a = 0; a < widgets.size(); ++a) {
            const QRect r = widgets[a]->geometry();
            const auto* l = qobject_cast<QLabel*>(widgets[a]);
            const std::string what =
                std::to_string(id) + " " + (l ? l->text() : widgets[a]->objectName()).toStdString();
            // An empty label is left out: it has no text that could be cut off, as with the value
            // of a slider outside its range.
            if (l != nullptr && !l->text().isEmpty()) {
                // A caption's mnemonic mark takes no room.
                const QString shown =
                    l->buddy() ? test::layout_detail::withoutMnemonic(l->text()) : l->text();
                EXPECT_LE(l->fontMetrics().horizontalAdvance(shown), l->contentsRect().width())
                    << what << " is cut off";
            }
            // Exactly one box must hold the whole rectangle, so a control that sticks out over the
            // edge of its box counts as 0 and fails.
            EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(),
                                    [&](const QRect& b) { return b.contains(r); }),
                      1)
                << what << " is not inside one group box";
            for (std::size_t b = a + 1; b < widgets.size(); ++b) {
                EXPECT_FALSE(r.intersects(widgets[b]->geometry()))
                    << what << " overlaps " << widgets[b]->objectName().toStdString();
            }
        }
        for (std::size_t a = 0; a < boxes.size(); ++a) {
            for (std::size_t b = a + 1; b < boxes.size(); ++b) {
                EXPECT_FALSE(boxes[a].intersects(boxes[b])) << id << " group boxes overlap";
            }
        }
        if (!shots.isEmpty()) {
            const QString file = QDir(shots).filePath(QStringLiteral("settings-%1.png").arg(id));
            EXPECT_TRUE(dialog.grab().save(file)) << file.toStdString();
        }
    }
}

// The dialog in the program: opened by a download with AdjustSettings and by
// the Download Settings dialog, on a firmware file that carries the sample
// block and FirmwareInfo.
class SettingsInTheProgramTest : public ::testing::Test {
  protected:
    // Offset of the sample block in the image. SetUp puts the block there, and both tests look for
    // it at the same place.
    static constexpr std::size_t kMarker = 0x400;

    void SetUp() override {
        test::guiApp();
        ctx_.reporter.events = &ui_;
        ctx_.reporter.prompter = &ui_;
        // Process id and test name together keep apart both runs side by side and the tests of one
        // run.
        dir_ = fs::temp_directory_path() /
               ("korvel_settings_dialog_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left files under the same name, since its TearDown never
        // came.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Settings and log go to the test's own directory, so that a run does not touch those of
        // the person running it.
        ctx_.options.settingsPath = dir_ / "kv-test.ini";
        ctx_.reporter.logPath = dir_ / "dllog.txt";
        firmware_ = dir_ / "fw.s3";
        std::vector<uint8_t> image(0x8000);
        for (std::size_t i = 0; i < image.size(); ++i) {
            // A pattern that changes from byte to byte, so the area round the block is not one
            // uniform value. It has to be laid down before the sample is copied over it.
            image[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        std::copy(sample_.begin(), sample_.end(), image.begin() + kMarker);
        ASSERT_TRUE(writeS3File(ctx_.reporter, firmware_.string(), image, kFlashBase));
        ctx_.settings.firmware.set(firmware_.string());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // What the edits below make of the sample's image bytes.
    std::vector<uint8_t> editedSample() const {
        // The result is in image byte order, like the file and the flash, so it can be compared
        // byte for byte. 9600 is 0x2580, high byte first at 22 and low byte at 23.
        std::vector<uint8_t> bytes = sample_;
        bytes[13] = 1;     // Port A: NMEA
        bytes[22] = 0x25;  // NMEA baud rate 9600, big-endian
        bytes[23] = 0x80;
        return bytes;
    }
    static void edit(FirmwareSettingsDialog* dialog) {
        choose(*dialog, ctl::kPortAProtocol, "NMEA");
        // The baud rate list is on the third page, so the tab has to be changed between the two
        // choices. The protocol chosen on the first page is kept in the block when that page is
        // destroyed.
        selectTab(*dialog, 2);
        choose(*dialog, ctl::kNmeaBaudrate, "9600");
    }

    // Read when the fixture is constructed, so it is there when SetUp builds the image from it.
    const std::vector<uint8_t> sample_ = test::readSampleBlock();
    test::RecordingUi ui_;
    Context ctx_;
    fs::path dir_;
    fs::path firmware_;
};

TEST_F(SettingsInTheProgramTest, DownloadWithAdjustSettingsProgramsTheEdits) {
    kvsim::Simulator sim;
    sim.start();
    ctx_.reporter.events = nullptr;  // the main window brings its own
    ctx_.reporter.prompter = nullptr;
    // Taken after start(), so that the port names the running simulator's device.
    ctx_.settings.port.set(sim.devicePath());
    ctx_.settings.adjustSettings = 1;
    ctx_.options.loaderPath = (dir_ / "flashldr.rec").string();
    ASSERT_TRUE(kvsim::writeLoaderFile(ctx_.options.loaderPath));
    MainWindow window(ctx_, DownloadWorker);
    window.open();

    // Should the receiver hold no usable clock, accept the proposed one.
    test::answerNextModal<TextPromptDialog>([](TextPromptDialog* d) { d->okButton()->click(); },
                                            std::chrono::seconds(60));
    bool edited = false;
    // The handler is set up before the download is started, because the dialog comes up in the
    // middle of it. The flag shows later that the dialog was really met: a download that skipped
    // it could still finish.
    test::answerNextModal<FirmwareSettingsDialog>(
        [&](FirmwareSettingsDialog* dialog) {
            edit(dialog);
            edited = true;
            dialog->okayButton()->click();
        },
        std::chrono::seconds(60));
    window.downloadButton()->click();
    // The limit is longer than the 60 seconds given to each dialog, so a dialog that stays away
    // does not by itself use up the wait.
    ASSERT_TRUE(test::waitFor([&] { return !window.workerActive(); }, std::chrono::seconds(120)));
    sim.stop();
    EXPECT_TRUE(edited);
    EXPECT_TRUE(window.logPane()->toPlainText().contains("  Finished\n"))
        << window.logPane()->toPlainText().toStdString();

    // The block and FirmwareInfo reach the flash in image order with the
    // edits and nothing else changed, but for the clock word the download
    // writes itself.
    const std::vector<uint8_t> flash = sim.flash();
    // Checked first, because the iterators below would run past the end of a shorter flash.
    ASSERT_GE(flash.size(), kMarker + sample_.size());
    std::vector<uint8_t> programmed(flash.begin() + kMarker,
                                    flash.begin() + kMarker + sample_.size());
    std::vector<uint8_t> expected = editedSample();
    // The four bytes from 4 on are the clock word. Taking them from the flash makes them equal on
    // both sides, so the comparison covers the rest of the block.
    std::copy(programmed.begin() + 4, programmed.begin() + 8, expected.begin() + 4);
    EXPECT_EQ(programmed, expected);
}

TEST_F(SettingsInTheProgramTest, EditFromDownloadSettingsSavesTheEditedFile) {
    // The default editor opens the real settings dialog, so this runs the way from the button
    // through the dialog to the saved file.
    DownloadOptionsDialog options(ctx_, defaultSettingsEditor(), nullptr);
    const fs::path saved = dir_ / "edited.s3";
    options.chooseSave = [&](QWidget*, const QString&) {
        return QString::fromStdString(saved.string());
    };
    bool edited = false;
    // Set up before the click, which does not come back until the dialog has been left and the
    // file has been saved.
    test::answerNextModal<FirmwareSettingsDialog>([&](FirmwareSettingsDialog* dialog) {
        edit(dialog);
        edited = true;
        dialog->okayButton()->click();
    });
    options.settingsButton()->click();
    ASSERT_TRUE(edited);

    FirmwareImage image;
    image.buffer.assign(kImageSize, 0);
    ASSERT_EQ(loadFirmwareImage(ctx_.reporter, saved.string(), image), 1);
    // The marker is found by loading the file, so this also shows that the edited block is still
    // recognised and has not moved.
    ASSERT_EQ(image.marker, kMarker);
    const std::vector<uint8_t> stored(image.buffer.begin() + kMarker,
                                      image.buffer.begin() + kMarker + sample_.size());
    // The clock word is compared too, as no download has run that would change it.
    EXPECT_EQ(stored, editedSample());
}

}  // namespace
}  // namespace korvel::gui
