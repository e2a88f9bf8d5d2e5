// SPDX-License-Identifier: MIT
// The constant table that describes every setting the editor can show: the
// control that shows it and either the choices of its drop-down list or the
// range, step, scale and unit of its slider. Pages are built by walking it in
// order, and some writes depend on earlier ones ("LP RF ON" before
// "LP Period", "Alt Mode" before "Alt Mode Opt"), so the order matters.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "settings/setting_controls.h"

namespace korvel {

struct Choice {
    std::string_view label;
    int32_t value;  // what the parameter block stores for this choice
};
// Shown in list order; the first choice whose value equals the stored value
// is the one selected.
using ChoiceList = std::span<const Choice>;

// In raw units of the stored value. Positions are cut to multiples of step
// towards zero; the value shown is raw / divisor.
struct SliderRange {
    int32_t minimum;
    int32_t maximum;
    int32_t step;
    int32_t divisor;
};

struct SettingDescriptor {
    std::string_view name;     // empty for a row without a name; never displayed
    int32_t page;              // page dialog 110-117; 0 ends the table
    int32_t control;           // key for getSettingValue / setSettingValue
    ChoiceList choices;        // drop-down rows
    const SliderRange* range;  // slider rows, else null
    std::string_view unit;     // slider rows; empty when the value has no unit
};

namespace choices {

inline constexpr std::array<Choice, 6> kProtocols{{
    {"Binary", 0},
    {"NMEA", 1},
    {"ASCII", 2},
    {"RTCM", 3},
    {"USER", 4},
    {"No I/O", 5},
}};
inline constexpr std::array<Choice, 3> kFastBaudRates{{
    {"9600", 9600},
    {"19200", 19200},
    {"38400", 38400},
}};
inline constexpr std::array<Choice, 6> kAllBaudRates{{
    {"1200", 1200},
    {"2400", 2400},
    {"4800", 4800},
    {"9600", 9600},
    {"19200", 19200},
    {"38400", 38400},
}};
inline constexpr std::array<Choice, 2> kOnOff{{{"On", 1}, {"Off", 0}}};
inline constexpr std::array<Choice, 15> kNmeaPeriods{{
    {"None", 0},
    {"1", 1},
    {"2", 2},
    {"3", 3},
    {"4", 4},
    {"5", 5},
    {"6", 6},
    {"7", 7},
    {"8", 8},
    {"9", 9},
    {"10", 10},
    {"20", 20},
    {"30", 30},
    {"60", 60},
    {"120", 120},
}};
inline constexpr std::array<Choice, 3> kLowPowerModes{{
    {"Continuous", 0},
    {"Trickle Power", 1},
    {"Push to fix", 2},
}};
inline constexpr std::array<Choice, 5> kDatums{{
    {"WGS 84", 21},
    {"Tokyo Mean", 178},
    {"Tokyo Japan", 179},
    {"Tokyo Korea", 180},
    {"Tokyo Okinawa", 181},
}};
inline constexpr std::array<Choice, 3> kParities{{{"None", 0}, {"Odd", 1}, {"Even", 2}}};
inline constexpr std::array<Choice, 3> kAltitudeModes{{
    {"Automatic", 0},
    {"2D only", 1},
    {"3D Only", 2},
}};
inline constexpr std::array<Choice, 2> kAltitudeSources{{
    {"Last Computed Altitude", 0},
    {"Fixed Altitude:", 1},
}};
inline constexpr std::array<Choice, 5> kDopModes{{
    {"Auto PDOP/HDOP", 0},
    {"PDOP", 1},
    {"HDOP", 2},
    {"GDOP", 3},
    {"Disabled", 4},
}};
inline constexpr std::array<Choice, 4> kDgpsModes{{
    {"Auto", 0},
    {"Exclusive", 1},
    {"Never", 2},
    {"Mixed", 3},
}};
inline constexpr std::array<Choice, 5> kDegradedModes{{
    {"Direction, then Time", 0},
    {"Time, then Direction", 1},
    {"Direction only", 2},
    {"Time only", 3},
    {"Disable Degraded Modes", 4},
}};
inline constexpr std::array<Choice, 2> kAltitudeConstraint{{
    {"Max 10% of Pos Change", 1},
    {"Disabled", 0},
}};
// "Track Smooth" has a list of its own with the On/Off choices.
inline constexpr std::array<Choice, 2> kTrackSmooth{{{"On", 1}, {"Off", 0}}};

}  // namespace choices

namespace ranges {

inline constexpr SliderRange kDataBits{7, 8, 1, 1};
inline constexpr SliderRange kStopBits{0, 1, 1, 1};
inline constexpr SliderRange kLowPowerPeriod{1, 20, 1, 1};
inline constexpr SliderRange kLowPowerOnTime{200, 900, 100, 1};
inline constexpr SliderRange kAltitude{-1000, 10000, 50, 1};
inline constexpr SliderRange kTimeout{0, 120, 1, 1};
inline constexpr SliderRange kDopMask{1, 50, 1, 1};
inline constexpr SliderRange kElevation{-200, 900, 5, 10};
inline constexpr SliderRange kSignalStrength{20, 50, 1, 1};
inline constexpr SliderRange kTenths{0, 20, 1, 10};
inline constexpr SliderRange kCount{0, 30000, 1, 1};

}  // namespace ranges

namespace detail {

constexpr SettingDescriptor choiceRow(std::string_view name, int32_t page, int32_t control,
                                      ChoiceList list) {
    return {name, page, control, list, nullptr, {}};
}
constexpr SettingDescriptor sliderRow(std::string_view name, int32_t page, int32_t control,
                                      const SliderRange& range, std::string_view unit) {
    return {name, page, control, {}, &range, unit};
}
constexpr SettingDescriptor readOnlyRow(std::string_view name, int32_t page, int32_t control) {
    return {name, page, control, {}, nullptr, {}};
}

}  // namespace detail

// The 59 settings in the order pages apply them. Rows 1800, 1802 and
// 1901-1905 are on no page.
inline constexpr std::array<SettingDescriptor, 59> kSettingDescriptors{{
    detail::choiceRow("Port A Protocol", 110, control::kPortAProtocol, choices::kProtocols),
    detail::choiceRow("Port B Protocol", 110, control::kPortBProtocol, choices::kProtocols),
    detail::choiceRow("Port C Protocol", 110, control::kPortCProtocol, choices::kProtocols),
    detail::choiceRow("Port D Protocol", 110, control::kPortDProtocol, choices::kProtocols),
    detail::readOnlyRow("Software Version", 110, control::kSoftwareVersion),
    detail::readOnlyRow("Software Capabilities", 110, control::kSoftwareCapabilities),
    detail::readOnlyRow("Runs on Hardware", 110, control::kRunsOnHardware),
    detail::choiceRow("Baudrate Binary", 111, control::kBaudrateBinary, choices::kFastBaudRates),
    detail::choiceRow("Output Debug MSG", 111, control::kOutputDebugMsg, choices::kOnOff),
    detail::choiceRow("Output BPS MSG", 111, control::kOutputBpsMsg, choices::kOnOff),
    detail::choiceRow("Output Raw MSG", 111, control::kOutputRawMsg, choices::kOnOff),
    detail::choiceRow("Output 98 MSG", 111, control::kOutput98Msg, choices::kOnOff),
    detail::choiceRow("NMEA Baudrate", 112, control::kNmeaBaudrate, choices::kAllBaudRates),
    detail::choiceRow("NMEA MSG 1 FREQ", 112, 1210, choices::kNmeaPeriods),
    detail::choiceRow("NMEA MSG 2 FREQ", 112, 1211, choices::kNmeaPeriods),
    detail::choiceRow("NMEA MSG 3 FREQ", 112, 1212, choices::kNmeaPeriods),
    detail::choiceRow("NMEA MSG 4 FREQ", 112, 1213, choices::kNmeaPeriods),
    detail::choiceRow("NMEA MSG 5 FREQ", 112, 1214, choices::kNmeaPeriods),
    detail::choiceRow("NMEA MSG 6 FREQ", 112, 1215, choices::kNmeaPeriods),
    detail::choiceRow("NMEA MSG 1 CKSUM", 112, 1220, choices::kOnOff),
    detail::choiceRow("NMEA MSG 2 CKSUM", 112, 1221, choices::kOnOff),
    detail::choiceRow("NMEA MSG 3 CKSUM", 112, 1222, choices::kOnOff),
    detail::choiceRow("NMEA MSG 4 CKSUM", 112, 1223, choices::kOnOff),
    detail::choiceRow("NMEA MSG 5 CKSUM", 112, 1224, choices::kOnOff),
    detail::choiceRow("NMEA MSG 6 CKSUM", 112, 1225, choices::kOnOff),
    detail::choiceRow("LP Mode", 113, control::kLpMode, choices::kLowPowerModes),
    detail::sliderRow("LP RF ON", 113, control::kLpRfOn, ranges::kLowPowerOnTime, "ms"),
    detail::sliderRow("LP Period", 113, control::kLpPeriod, ranges::kLowPowerPeriod, "s"),
    detail::choiceRow("USER Baudrate", 114, control::kUserBaudrate, choices::kFastBaudRates),
    detail::choiceRow("RTCM Baudrate", 114, control::kRtcmBaudrate, choices::kAllBaudRates),
    detail::choiceRow("RTCM Parity", 114, control::kRtcmParity, choices::kParities),
    detail::sliderRow("RTCM Databits", 114, control::kRtcmDatabits, ranges::kDataBits, ""),
    detail::sliderRow("RTCM Stop", 114, control::kRtcmStop, ranges::kStopBits, ""),
    detail::choiceRow("DGPS Mode", 114, control::kDgpsMode, choices::kDgpsModes),
    detail::sliderRow("DGPS Timeout", 114, control::kDgpsTimeout, ranges::kTimeout, "s"),
    detail::choiceRow("Datum", 114, control::kDatum, choices::kDatums),
    detail::choiceRow("Alt Mode", 115, control::kAltMode, choices::kAltitudeModes),
    detail::choiceRow("Alt Mode Opt", 115, control::kAltModeOpt, choices::kAltitudeSources),
    detail::sliderRow("Alt Fixed", 115, control::kAltFixed, ranges::kAltitude, "m"),
    detail::choiceRow("Deg Mode", 115, control::kDegMode, choices::kDegradedModes),
    detail::sliderRow("Deg Timeout", 115, control::kDegTimeout, ranges::kTimeout, "s"),
    detail::sliderRow("Coast Timeout", 115, control::kCoastTimeout, ranges::kTimeout, "s"),
    detail::sliderRow("DR Timeout", 115, control::kDrTimeout, ranges::kTimeout, "s"),
    detail::choiceRow("Alt Constraint", 115, control::kAltConstraint, choices::kAltitudeConstraint),
    detail::choiceRow("Track Smooth", 115, control::kTrackSmooth, choices::kTrackSmooth),
    detail::choiceRow("Sync to UTC", 115, control::kSyncToUtc, choices::kOnOff),
    detail::choiceRow("Dop Mode", 116, control::kDopMode, choices::kDopModes),
    detail::sliderRow("GDOP", 116, control::kGdop, ranges::kDopMask, ""),
    detail::sliderRow("PDOP", 116, control::kPdop, ranges::kDopMask, ""),
    detail::sliderRow("HDOP", 116, control::kHdop, ranges::kDopMask, ""),
    detail::sliderRow("", 116, control::kElevMask1800, ranges::kElevation, "deg"),
    detail::sliderRow("Elev Mask Nav", 116, control::kElevMaskNav, ranges::kElevation, "deg"),
    detail::sliderRow("", 116, control::kCn0Mask1802, ranges::kSignalStrength, "dBHz"),
    detail::sliderRow("CN0 Mask Nav", 116, control::kCn0MaskNav, ranges::kSignalStrength, "dBHz"),
    detail::choiceRow("", 117, control::kFlag1901, choices::kOnOff),
    detail::sliderRow("", 117, control::kAltitude1902, ranges::kAltitude, "m"),
    detail::sliderRow("", 117, control::kAcceleration1903, ranges::kTenths, "m/s^2"),
    detail::sliderRow("", 117, control::kSpeed1904, ranges::kTenths, "m/s"),
    detail::sliderRow("", 117, control::kCount1905, ranges::kCount, ""),
}};

}  // namespace korvel
