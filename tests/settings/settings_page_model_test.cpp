// SPDX-License-Identifier: MIT
#include "settings/settings_page_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "settings/recording_page.h"
#include "settings/sample_block.h"
#include "settings/setting_values.h"

namespace korvel {
namespace {

using test::HostSample;
using test::RecordingPage;
namespace ctl = control;

// One shown page, built from the block the way the dialog shows a tab.
struct ShownPage {
    // The page must stay declared before the model: members are built in declaration order, and
    // the model is given the page and changes it in later calls.
    RecordingPage page;
    SettingsPageModel model;
    ShownPage(int32_t id, EditedBlock edited,
              std::span<const SettingDescriptor> table = kSettingDescriptors)
        : page(id), model(page, edited, table) {
        model.build();
    }
};

// Gives the position of a control's row, used both to compare order and to index the table. A
// control without a row gives the table's size, one past the last valid index, so ask for controls
// that have a row.
int rowIndex(int32_t control) {
    const auto it = std::find_if(kSettingDescriptors.begin(), kSettingDescriptors.end(),
                                 [&](const SettingDescriptor& r) { return r.control == control; });
    return static_cast<int>(it - kSettingDescriptors.begin());
}

// Checks the two tables against each other in both directions: each row must have a control on a
// page unless it is listed as an exception, and each control on a page must have a row.
TEST(SettingDescriptors, MatchThePagesThatShowThem) {
    // Rows that exist for their stored value although no page shows a control for them. A row that
    // gains a control must leave this set, or the check below fails.
    const std::set<int32_t> onNoPage = {1800, 1802, 1901, 1902, 1903, 1904, 1905};
    std::map<int32_t, ControlKind> shown;
    for (const PageControl& c : kPageControls) {
        // emplace reports false when the id is already in the map, which is how a control placed
        // on two pages is caught.
        EXPECT_TRUE(shown.emplace(c.control, c.kind).second) << c.control << " on two pages";
    }
    std::set<int32_t> rows;
    for (const SettingDescriptor& row : kSettingDescriptors) {
        EXPECT_NE(row.page, 0);
        EXPECT_TRUE(rows.insert(row.control).second) << row.control << " twice";
        const auto it = shown.find(row.control);
        // The exceptions are tested first, since a row from this set is expected to be missing
        // from the map and would otherwise count as a failure.
        if (onNoPage.count(row.control)) {
            EXPECT_EQ(it, shown.end()) << row.control;
        } else if (it == shown.end()) {
            ADD_FAILURE() << row.control << " is on no page";
        } else if (it->second == ControlKind::Choice) {
            EXPECT_FALSE(row.choices.empty()) << row.control;
        } else if (it->second == ControlKind::Slider) {
            // The kind of the control decides what its row must carry: a choice list needs
            // choices, a slider needs a range, and other kinds must have neither.
            EXPECT_NE(row.range, nullptr) << row.control;
        } else {
            EXPECT_TRUE(row.choices.empty() && row.range == nullptr) << row.control;
        }
    }
    EXPECT_EQ(rows.size(), 59u);
    for (const auto& [control, kind] : shown) {
        EXPECT_TRUE(rows.count(control)) << control << " has no row";
    }
}

// The model walks the rows in table order, and some rows depend on what an earlier one has already
// settled. The period, for example, is worked out from the on time, so the on time row must come
// before it.
TEST(SettingDescriptors, KeepTheOrderThatLaterRowsRelyOn) {
    EXPECT_LT(rowIndex(ctl::kLpMode), rowIndex(ctl::kLpRfOn));
    EXPECT_LT(rowIndex(ctl::kLpRfOn), rowIndex(ctl::kLpPeriod));
    EXPECT_LT(rowIndex(ctl::kAltMode), rowIndex(ctl::kAltModeOpt));
    EXPECT_LT(rowIndex(ctl::kAltModeOpt), rowIndex(ctl::kAltFixed));
    EXPECT_LT(rowIndex(ctl::kDopMode), rowIndex(ctl::kGdop));
    EXPECT_EQ(kSettingDescriptors[0].control, ctl::kPortAProtocol);
    // Index 58 is the last of the 59 rows, so adding or removing a row means changing this line
    // and the row count above.
    EXPECT_EQ(kSettingDescriptors[58].control, ctl::kCount1905);
    // Both altitude rows share one range.
    EXPECT_EQ(kSettingDescriptors[rowIndex(ctl::kAltFixed)].range,
              kSettingDescriptors[rowIndex(ctl::kAltitude1902)].range);
}

TEST(SettingsPageModel, WalkEndsAtTheFirstRowOfPageZero) {
    HostSample s;
    // The empty middle row has page 0 and ends the walk, so the Port B row behind it must have no
    // effect even though its page matches.
    const SettingDescriptor table[] = {
        {"Port A Protocol", 110, ctl::kPortAProtocol, choices::kProtocols, nullptr, {}},
        {},
        {"Port B Protocol", 110, ctl::kPortBProtocol, choices::kProtocols, nullptr, {}},
    };
    ShownPage shown(110, s.edited(), table);
    EXPECT_EQ(shown.page[ctl::kPortAProtocol].items.size(), 6u);
    EXPECT_TRUE(shown.page[ctl::kPortBProtocol].items.empty());

    // Dropping the first row leaves the end marker in front, so building must touch nothing at
    // all.
    ShownPage empty(110, s.edited(), std::span(table).subspan(1));
    EXPECT_TRUE(empty.page[ctl::kPortAProtocol].items.empty());
    EXPECT_TRUE(empty.page.events.empty());
}

// The page mixes firmware facts with editable protocols, and showing them must leave each byte of
// the block as it was.
TEST(SettingsPageModel, GenericPageShowsTheFirmwareAndThePortProtocols) {
    HostSample s;
    const auto before = s.blockBytes();
    ShownPage shown(110, s.edited());
    RecordingPage& page = shown.page;

    EXPECT_EQ(page[ctl::kSoftwareVersion].text, "Version 2.3 042");
    EXPECT_EQ(page[ctl::kSoftwareCapabilities].items.size(), 2u);
    EXPECT_EQ(page[ctl::kRunsOnHardware].items.size(), 2u);
    EXPECT_EQ(page.selectedLabel(ctl::kPortAProtocol), "Binary");
    EXPECT_EQ(page.selectedLabel(ctl::kPortBProtocol), "NMEA");
    EXPECT_EQ(page.selectedLabel(ctl::kPortCProtocol), "RTCM");
    EXPECT_EQ(page.selectedLabel(ctl::kPortDProtocol), "No I/O");
    const auto& items = page[ctl::kPortAProtocol].items;
    ASSERT_EQ(items.size(), 6u);
    // An item pairs the label with the value to store, so the third entry stands for the stored
    // value 2.
    EXPECT_EQ(items[2], (std::pair<std::string, int32_t>{"ASCII", 2}));
    EXPECT_EQ(s.blockBytes(), before);
    EXPECT_TRUE(page.errors.empty());
}

// Building a slider can write a cut value back, so an unchanged block also shows that the sample's
// values already lie on their steps. The same block serves all tabs, and a change made by one
// would show in the final comparison.
TEST(SettingsPageModel, EveryPageOfTheSampleShowsAChoiceForEachListAndKeepsTheBlock) {
    HostSample s;
    const auto before = s.blockBytes();
    for (const SettingsTab& tab : kSettingsTabs) {
        ShownPage shown(tab.page, s.edited());
        for (const auto& [id, c] : shown.page.controls) {
            if (c.kind == ControlKind::Choice) {
                EXPECT_GE(c.selected, 0) << "page " << tab.page << " control " << id;
            }
        }
        EXPECT_TRUE(shown.page.errors.empty());
    }
    EXPECT_EQ(s.blockBytes(), before);
}

// A stored number that no choice matches must stay visible and unchanged. The list is still
// filled, but nothing is selected, the raw number becomes its text, and it is disabled so that the
// user cannot pick over it.
TEST(SettingsPageModel, StoredValueWithoutAChoiceShowsTheNumberInADisabledList) {
    struct Case {
        int32_t page;
        int32_t control;
        // Changes the block before the page is built, since the page takes its first state from
        // the values it finds then.
        std::function<void(ParamBlock&)> prepare;
        std::string text;
    };
    // The 1213 case stores 0x8F, which is 143, yet shows 15: the top bit, worth 128, is not part
    // of the shown number.
    const Case cases[] = {
        {110, ctl::kPortAProtocol, [](ParamBlock& b) { b.protocolPortA = 9; }, "9"},
        {110, ctl::kPortDProtocol, [](ParamBlock& b) { b.protocolPortD = 255; }, "255"},
        {112, 1213, [](ParamBlock& b) { b.nmeaMessages[3] = 0x8F; }, "15"},
        {112, ctl::kDatum, [](ParamBlock& b) { b.datum = 0; }, "0"},
        {111, ctl::kBaudrateBinary, [](ParamBlock& b) { b.baudBinary = 4800; }, "4800"},
        {115, ctl::kAltConstraint, [](ParamBlock& b) { b.altConstraint = 2; }, "2"},
    };
    for (const Case& c : cases) {
        HostSample s;
        c.prepare(s.block);
        const auto before = s.blockBytes();
        ShownPage shown(c.page, s.edited());
        const auto& control = shown.page[c.control];
        EXPECT_FALSE(control.enabled) << c.control;
        EXPECT_EQ(control.selected, -1) << c.control;
        EXPECT_EQ(control.text, c.text) << c.control;
        EXPECT_FALSE(control.items.empty()) << c.control;
        EXPECT_EQ(s.blockBytes(), before) << c.control;
    }
}

// Building cuts a stored value to the slider's step, labels it in the shown unit and writes the
// cut value back to the block.
TEST(SettingsPageModel, SlidersAreCutToTheirStepLabelledAndWritten) {
    struct Case {
        int32_t page;
        int32_t control;
        std::function<void(ParamBlock&)> prepare;
        int32_t position;
        std::string label;
    };
    // Cutting goes toward zero on both sides: with a step of 50, -975 becomes -950 and 975 becomes
    // 950. Elevation is stored in tenths with a step of 5, so -79 becomes -75 and reads -7.5 deg.
    // A slider without a unit still gets the space after its number, as in "50 ".
    const Case cases[] = {
        {113, ctl::kLpRfOn, [](ParamBlock& b) { b.lpOnTime = 250; }, 200, "200 ms"},
        {113, ctl::kLpRfOn, [](ParamBlock& b) { b.lpOnTime = 900; }, 900, "900 ms"},
        {115, ctl::kAltFixed, [](ParamBlock& b) { b.altFixed = -975; }, -950, "-950 m"},
        {115, ctl::kAltFixed, [](ParamBlock& b) { b.altFixed = 975; }, 950, "950 m"},
        {115, ctl::kAltFixed, [](ParamBlock& b) { b.altFixed = -1000; }, -1000, "-1000 m"},
        {116, ctl::kElevMaskNav, [](ParamBlock& b) { b.elevMaskNav = -75; }, -75, "-7.5 deg"},
        {116, ctl::kElevMaskNav, [](ParamBlock& b) { b.elevMaskNav = -79; }, -75, "-7.5 deg"},
        {116, ctl::kElevMaskNav, [](ParamBlock& b) { b.elevMaskNav = 900; }, 900, "90.0 deg"},
        {116, ctl::kCn0MaskNav, [](ParamBlock& b) { b.cn0MaskNav = 20; }, 20, "20 dBHz"},
        {116, ctl::kHdop, [](ParamBlock& b) { b.hdopMask = 50; }, 50, "50 "},
        {114, ctl::kRtcmDatabits, [](ParamBlock& b) { b.rtcmDataBits = 7; }, 7, "7 "},
        {114, ctl::kRtcmStop, [](ParamBlock& b) { b.rtcmStopBits = 0; }, 0, "0 "},
        {114, ctl::kDgpsTimeout, [](ParamBlock& b) { b.dgpsTimeout = 120; }, 120, "120 s"},
        {117, ctl::kDrTimeout, [](ParamBlock& b) { b.drTimeout = 0; }, 0, "0 s"},
    };
    for (const Case& c : cases) {
        HostSample s;
        s.block.lpMode = 0;  // trickle power and a fixed 2D altitude: every slider enabled
        s.block.altMode = 1;
        s.block.altModeOpt = 1;
        // The case's own change comes after the common settings, so it would win if both set the
        // same field.
        c.prepare(s.block);
        ShownPage shown(c.page, s.edited());
        RecordingPage& page = shown.page;
        EXPECT_TRUE(page[c.control].enabled) << c.label;
        EXPECT_EQ(page[c.control].position, c.position) << c.label;
        EXPECT_EQ(page.label(c.control), c.label);
        // Reads the value back from the block rather than from the page, which proves that the cut
        // value was stored and not just shown.
        EXPECT_EQ(getSettingValue(page, s.edited(), c.control), c.position) << c.label;
    }
}

// The period is on time plus off time, cut to whole seconds, and the off time is then rewritten to
// fit. Here 300 + 1800 is 2100 ms, which shows as 2 s, and the off time becomes 2000 - 300 = 1700.
TEST(SettingsPageModel, LowPowerPageRoundsTheOnTimeBeforeReadingThePeriod) {
    HostSample s;
    s.block.lpMode = 0;
    s.block.lpOnTime = 300;
    s.block.lpOffTime = 1800;
    ShownPage shown(113, s.edited());
    EXPECT_EQ(shown.page.selectedLabel(ctl::kLpMode), "Trickle Power");
    EXPECT_EQ(shown.page[ctl::kLpPeriod].position, 2);
    EXPECT_EQ(shown.page.label(ctl::kLpPeriod), "2 s");
    EXPECT_EQ(s.block.lpOffTime, 1700u);
    EXPECT_TRUE(shown.page[ctl::kLpPeriod].enabled);

    // 250 ms is cut to 200 ms first, and the period then follows from it.
    HostSample t;
    t.block.lpMode = 0;
    t.block.lpOnTime = 250;
    t.block.lpOffTime = 1850;
    // 200 + 1850 is 2050 ms, again 2 s, and 2000 - 200 leaves 1800. Had the period been read
    // before the cut, the off time would have come out as 2000 - 250 = 1750.
    ShownPage again(113, t.edited());
    EXPECT_EQ(t.block.lpOnTime, 200u);
    EXPECT_EQ(again.page[ctl::kLpPeriod].position, 2);
    EXPECT_EQ(t.block.lpOffTime, 1800u);
}

// A value outside the range is left alone rather than moved to the nearest end, so opening the
// page does not lose it.
TEST(SettingsPageModel, OutOfRangeSliderIsDisabledWithAnEmptyLabelAndKeepsItsValue) {
    HostSample s;
    // With trickle power chosen the mode itself keeps both sliders enabled, so finding them
    // disabled below is due to their values.
    s.block.lpMode = 0;
    s.block.lpOnTime = 1000;
    // Together with the 1000 ms on time this gives a period of 31 s.
    s.block.lpOffTime = 30000;
    ShownPage shown(113, s.edited());
    for (int32_t id : {ctl::kLpRfOn, ctl::kLpPeriod}) {
        EXPECT_FALSE(shown.page[id].enabled) << id;
        // Looks at textSet and not at the text, because the label must not be written at all.
        EXPECT_FALSE(shown.page[id + kSliderLabelOffset].textSet) << id;
    }
    EXPECT_EQ(s.block.lpOnTime, 1000u);
    EXPECT_EQ(s.block.lpOffTime, 30000u);

    HostSample t;
    // One metre below the slider's minimum of -1000.
    t.block.altFixed = -1001;
    ShownPage nav(115, t.edited());
    EXPECT_FALSE(nav.page[ctl::kAltFixed].enabled);
    EXPECT_EQ(t.block.altFixed, -1001);
}

// The altitude slider depends on two lists, so the test goes through their combinations on one
// open page and checks that a change of either list updates the controls at once.
TEST(SettingsPageModel, AltModeDecidesWhichAltitudeControlsAreEnabled) {
    HostSample s;
    s.block.altMode = 2;  // 3D only
    s.block.altModeOpt = 1;
    ShownPage shown(115, s.edited());
    RecordingPage& page = shown.page;
    EXPECT_FALSE(page[ctl::kAltModeOpt].enabled);
    EXPECT_TRUE(page[ctl::kAltFixed].enabled);

    // In mode 0 the option list can be used, but the fixed altitude is off although option 1 was
    // set at the start.
    shown.model.choiceChanged(ctl::kAltMode, 0);
    EXPECT_TRUE(page[ctl::kAltModeOpt].enabled);
    EXPECT_FALSE(page[ctl::kAltFixed].enabled);
    EXPECT_EQ(s.block.altMode, 0);

    // Mode 1 brings the slider back without the option being chosen again.
    shown.model.choiceChanged(ctl::kAltMode, 1);
    EXPECT_TRUE(page[ctl::kAltModeOpt].enabled);
    EXPECT_TRUE(page[ctl::kAltFixed].enabled);

    // With the mode still 1, leaving option 1 is enough to disable the slider.
    shown.model.choiceChanged(ctl::kAltModeOpt, 0);
    EXPECT_FALSE(page[ctl::kAltFixed].enabled);
    EXPECT_EQ(s.block.altModeOpt, 0);
    EXPECT_TRUE(page.errors.empty());
}

// The masks are enabled by two paths, building a page from a stored mode and choosing a mode on an
// open page, and both must agree for each mode.
TEST(SettingsPageModel, DopModeEnablesTheMasksItUses) {
    struct Case {
        int32_t mode;
        bool g, p, h;
    };
    // The flags stand for the GDOP, PDOP and HDOP sliders in that order: mode 0 uses PDOP and
    // HDOP, modes 1 to 3 use one mask each, and mode 4 uses none.
    const Case cases[] = {
        {0, false, true, true},  {1, false, true, false},  {2, false, false, true},
        {3, true, false, false}, {4, false, false, false},
    };
    for (const Case& c : cases) {
        HostSample s;
        s.block.dopMode = static_cast<uint8_t>(c.mode);
        ShownPage built(116, s.edited());
        // This block keeps the sample's own mode, so the result on the second page comes from
        // choiceChanged.
        HostSample t;
        ShownPage changed(116, t.edited());
        changed.model.choiceChanged(ctl::kDopMode, c.mode);
        for (RecordingPage* page : {&built.page, &changed.page}) {
            EXPECT_EQ((*page)[ctl::kGdop].enabled, c.g) << c.mode;
            EXPECT_EQ((*page)[ctl::kPdop].enabled, c.p) << c.mode;
            EXPECT_EQ((*page)[ctl::kHdop].enabled, c.h) << c.mode;
        }
        EXPECT_EQ(t.block.dopMode, c.mode);
    }
}

// The last argument of sliderMoved says whether the drag is still going on. While it is, the thumb
// and its label follow the cut position and the block keeps its old value; the final call stores
// it.
TEST(SettingsPageModel, DraggingTheThumbUpdatesTheLabelOnlyUntilTheDragEnds) {
    HostSample s;
    ShownPage shown(115, s.edited());
    // Building leaves events of its own, so they are cleared to see just what the moves cause.
    shown.page.events.clear();

    // With a step of 50, 1234 becomes 24 steps, or 1200, and the thumb is moved there too.
    shown.model.sliderMoved(ctl::kAltFixed, 1234, true);
    EXPECT_EQ(shown.page.label(ctl::kAltFixed), "1200 m");
    EXPECT_EQ(shown.page[ctl::kAltFixed].position, 1200);
    EXPECT_EQ(s.block.altFixed, 150);
    shown.model.sliderMoved(ctl::kAltFixed, -1234, true);
    EXPECT_EQ(shown.page.label(ctl::kAltFixed), "-1200 m");
    EXPECT_EQ(s.block.altFixed, 150);

    shown.model.sliderMoved(ctl::kAltFixed, -1234, false);
    EXPECT_EQ(s.block.altFixed, -1200);

    // A slider with a step of 1 keeps the position it was given.
    shown.page.events.clear();
    shown.model.sliderMoved(ctl::kDrTimeout, 7, false);  // not on this page: ignored
    // The recording page notes a text or position even for a control it lacks, so an empty list
    // means the model sent neither.
    EXPECT_TRUE(shown.page.events.empty());
    ShownPage filters(117, s.edited());
    filters.page.events.clear();
    filters.model.sliderMoved(ctl::kDrTimeout, 0, false);
    // There is no position event, since the given position needed no correction; the label text is
    // the one thing recorded.
    EXPECT_EQ(filters.page.events, (std::vector<std::string>{"text 3506 0 s"}));
    EXPECT_EQ(s.block.drTimeout, 0);
    // A timeout of zero also sets a flag of its own in the block, so the two fields must change
    // together.
    EXPECT_EQ(s.block.drTimeoutZero, 1);
}

// Pages keep no state between visits: each one is built anew from the block, so a choice survives
// a change of tab only by having been stored.
TEST(SettingsPageModel, ComingBackToATabShowsWhatWasChosen) {
    HostSample s;
    {
        ShownPage nav(115, s.edited());
        nav.model.choiceChanged(ctl::kAltMode, 1);
        nav.model.choiceChanged(ctl::kAltModeOpt, 1);
        // Stored as -300, because -320 is cut toward zero to six steps of 50.
        nav.model.sliderMoved(ctl::kAltFixed, -320, false);
        nav.model.choiceChanged(ctl::kTrackSmooth, 0);
    }
    // Building a different tab in between must not disturb what the first one stored.
    ShownPage other(116, s.edited());
    ShownPage nav(115, s.edited());
    EXPECT_EQ(nav.page.selectedLabel(ctl::kAltMode), "2D only");
    EXPECT_EQ(nav.page.selectedLabel(ctl::kAltModeOpt), "Fixed Altitude:");
    EXPECT_EQ(nav.page.selectedLabel(ctl::kTrackSmooth), "Off");
    EXPECT_EQ(nav.page[ctl::kAltFixed].position, -300);
    EXPECT_EQ(nav.page.label(ctl::kAltFixed), "-300 m");
    EXPECT_TRUE(nav.page[ctl::kAltModeOpt].enabled);
    EXPECT_TRUE(nav.page[ctl::kAltFixed].enabled);
}

// Uses two made-up ids that have choices or a range but nowhere to store a value, so each attempt
// to write fails and the texts can be told apart.
TEST(SettingsPageModel, FailedStoresShowTheirErrorTexts) {
    static constexpr SliderRange kRange{0, 10, 1, 1};
    const SettingDescriptor table[] = {
        {"", 110, 1998, choices::kOnOff, nullptr, {}},
        {"", 110, 1999, {}, &kRange, "s"},
    };
    HostSample s;
    const auto before = s.blockBytes();
    // No page of the editor holds these ids, so the controls are added by hand.
    RecordingPage page;
    page.add(1998, ControlKind::Choice);
    page.add(1999, ControlKind::Slider);
    SettingsPageModel model(page, s.edited(), table);
    model.build();
    // 1998 reads 0, which matches "Off"; the write back fails silently while
    // building, the slider's write does not.
    EXPECT_EQ(page.errors, (std::vector<std::string>{"Unable to store the value!"}));

    page.errors.clear();
    // A move during a drag does not store, so it cannot fail.
    model.sliderMoved(1999, 4, true);
    EXPECT_TRUE(page.errors.empty());
    model.sliderMoved(1999, 4, false);
    model.choiceChanged(1998, 1);
    // std::nullopt means that the list has no chosen item. It gets the Step #2 text, while a
    // choice that could not be stored gets Step #1.
    model.choiceChanged(1998, std::nullopt);
    EXPECT_EQ(page.errors, (std::vector<std::string>{"Unable to store the value!",
                                                     "Unable to store the value at Step #1",
                                                     "Unable to store the value at Step #2"}));
    // The label follows the thumb even when the store behind it fails.
    EXPECT_EQ(page.label(1999), "4 s");
    EXPECT_EQ(s.blockBytes(), before);
}

// The two firmware lists are there to be read, so neither picking an entry nor having none picked
// may store or report anything.
TEST(SettingsPageModel, ClickingTheGenericListsChangesNothing) {
    HostSample s;
    ShownPage shown(110, s.edited());
    const auto before = s.blockBytes();
    shown.model.choiceChanged(ctl::kSoftwareCapabilities, 0);
    shown.model.choiceChanged(ctl::kRunsOnHardware, std::nullopt);
    EXPECT_TRUE(shown.page.errors.empty());
    EXPECT_EQ(s.blockBytes(), before);

    // The same missing choice on a list that does hold a setting is reported, and the block still
    // keeps its old value.
    shown.model.choiceChanged(ctl::kPortAProtocol, std::nullopt);
    EXPECT_EQ(shown.page.errors,
              (std::vector<std::string>{"Unable to store the value at Step #2"}));
    EXPECT_EQ(s.blockBytes(), before);
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// The recording page appends items in the order of the calls, so the sorting seen here is done
// before the items reach the page.
TEST(SettingsPageModel, GenericListsComeInAlphabeticalOrder) {
    HostSample s;
    ShownPage shown(110, s.edited());
    const auto& items = shown.page[ctl::kSoftwareCapabilities].items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].first, "Low Power Capabilities");  // bit 2, listed after bit 0
    EXPECT_EQ(items[1].first, "Standard GPS Firmware");
}

// What is typed in the unit a slider shows, as the raw position; the step
// is the model's to apply when the slider moves.
TEST(SliderPositionOf, ReadsTheShownUnitAndNothingElse) {
    // The four numbers are minimum, maximum, step and divisor. A divisor of 10 makes the raw
    // position ten times the shown number, so 90.0 is 900.
    const SliderRange tenths{-200, 900, 5, 10};
    const SliderRange whole{-1000, 10000, 50, 1};
    struct Case {
        const char* text;
        // Held by reference, so the ranges must outlive the table of cases.
        const SliderRange& range;
        std::optional<int64_t> raw;
    };
    // An empty last field means that the text is not accepted. Digits finer than the divisor are
    // dropped, so -7.55 gives -75 and 12.7 gives 12 on the whole range. -975 comes back uncut
    // although the step is 50. A plus sign, spaces, hex, exponents and a second point or minus are
    // all refused.
    const Case cases[] = {
        {"-7.5", tenths, -75},  {"7", tenths, 70},     {".5", tenths, 5},   {"1.", tenths, 10},
        {"-7.55", tenths, -75}, {"-975", whole, -975}, {"12.7", whole, 12}, {"", tenths, {}},
        {"-", tenths, {}},      {".", tenths, {}},     {"+5", tenths, {}},  {"7.5x", tenths, {}},
        {"0x3", whole, {}},     {"1e3", whole, {}},    {" 5", whole, {}},   {"1.2.3", tenths, {}},
        {"--5", tenths, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(sliderPositionOf(c.text, c.range), c.raw) << c.text;
    // Far too many digits are far out of range, never wrapped into it.
    EXPECT_GT(*sliderPositionOf("99999999999999999999", whole), whole.maximum);
    // Twenty nines are about 1e20, more than an int64_t can hold, which ends near 9.2e18. The text
    // must still give a value, since the result is dereferenced, and that value keeps its sign.
    EXPECT_LT(*sliderPositionOf("-99999999999999999999", whole), whole.minimum);
}

}  // namespace
}  // namespace korvel
