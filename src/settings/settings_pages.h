// SPDX-License-Identifier: MIT
// What the "Firmware Settings" editor shows: its eight tabs and, per page,
// the controls in display order with their group box and caption. A front
// end lays these out; the page logic only asks a page which controls it has.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "settings/setting_controls.h"
#include "settings/settings_page.h"

namespace korvel {

struct SettingsTab {
    std::string_view text;
    int32_t page;
};

inline constexpr std::array<SettingsTab, 8> kSettingsTabs{{
    {"Generic", 110},
    {"Binary", 111},
    {"NMEA", 112},
    {"Low Power", 113},
    {"DGPS", 114},
    {"Nav Mode", 115},
    {"Nav Masks", 116},
    {"Nav Filters", 117},
}};

struct PageControl {
    int32_t page;
    std::string_view group;    // group box title
    std::string_view caption;  // right-aligned caption; empty for a second control in a row
    int32_t control;
    ControlKind kind;  // every slider also has a value label, a Static with its id + 2000
};

// Page 112 puts a heading row before its message rows; each message row holds
// the period list and, without a caption of its own, the checksum list.
inline constexpr std::string_view kNmeaHeading = "NMEA Messages";
inline constexpr std::string_view kNmeaPeriodHead = "Period [s]";
inline constexpr std::string_view kNmeaChecksumHead = "Checksum";

inline constexpr std::array<PageControl, 52> kPageControls{{
    {110, "Firmware Information", "Firmware Version", control::kSoftwareVersion,
     ControlKind::Static},
    {110, "Firmware Information", "Firmware Capabilities", control::kSoftwareCapabilities,
     ControlKind::ListBox},
    {110, "Firmware Information", "Supported Hardware", control::kRunsOnHardware,
     ControlKind::ListBox},
    {110, "Default Protocol", "Port A Protocol", control::kPortAProtocol, ControlKind::Choice},
    {110, "Default Protocol", "Port B Protocol", control::kPortBProtocol, ControlKind::Choice},
    {110, "Default Protocol", "Port C Protocol", control::kPortCProtocol, ControlKind::Choice},
    {110, "Default Protocol", "Port D Protocol", control::kPortDProtocol, ControlKind::Choice},

    {111, "Binary Protocol Settings", "Baudrate Binary", control::kBaudrateBinary,
     ControlKind::Choice},
    {111, "Binary Protocol Settings", "Debug Msgs", control::kOutputDebugMsg, ControlKind::Choice},
    {111, "Binary Protocol Settings", "Raw Track Msgs", control::kOutputRawMsg,
     ControlKind::Choice},
    {111, "Binary Protocol Settings", "50 BPS Msgs", control::kOutputBpsMsg, ControlKind::Choice},
    {111, "Binary Protocol Settings", "LLA (98) Msgs", control::kOutput98Msg, ControlKind::Choice},
    {111, "User Protocol", "Baudrate User Protocol", control::kUserBaudrate, ControlKind::Choice},

    {112, "NMEA Protocol Setting", "Baudrate", control::kNmeaBaudrate, ControlKind::Choice},
    {112, "NMEA Protocol Setting", "GGA", 1210, ControlKind::Choice},
    {112, "NMEA Protocol Setting", "", 1220, ControlKind::Choice},
    {112, "NMEA Protocol Setting", "GLL", 1211, ControlKind::Choice},
    {112, "NMEA Protocol Setting", "", 1221, ControlKind::Choice},
    {112, "NMEA Protocol Setting", "GSA", 1212, ControlKind::Choice},
    {112, "NMEA Protocol Setting", "", 1222, ControlKind::Choice},
    {112, "NMEA Protocol Setting", "GSV", 1213, ControlKind::Choice},
    {112, "NMEA Protocol Setting", "", 1223, ControlKind::Choice},
    {112, "NMEA Protocol Setting", "RMC", 1214, ControlKind::Choice},
    {112, "NMEA Protocol Setting", "", 1224, ControlKind::Choice},
    {112, "NMEA Protocol Setting", "VTG", 1215, ControlKind::Choice},
    {112, "NMEA Protocol Setting", "", 1225, ControlKind::Choice},
    {112, "NMEA Protocol Setting", "NMEA Datum", control::kDatum, ControlKind::Choice},

    {113, "Low Power Parameters", "Low Power Mode", control::kLpMode, ControlKind::Choice},
    {113, "Low Power Parameters", "Period", control::kLpPeriod, ControlKind::Slider},
    {113, "Low Power Parameters", "RF On-Time", control::kLpRfOn, ControlKind::Slider},

    {114, "DGPS Handling", "DGPS Mode", control::kDgpsMode, ControlKind::Choice},
    {114, "DGPS Handling", "DGPS Timeout", control::kDgpsTimeout, ControlKind::Slider},
    {114, "DGPS Port Settings", "Baudrate RTCM", control::kRtcmBaudrate, ControlKind::Choice},
    {114, "DGPS Port Settings", "Parity RTCM", control::kRtcmParity, ControlKind::Choice},
    {114, "DGPS Port Settings", "Databits RTCM", control::kRtcmDatabits, ControlKind::Slider},
    {114, "DGPS Port Settings", "Stopbits RTCM", control::kRtcmStop, ControlKind::Slider},

    {115, "3D Mode", "Alt Constraint", control::kAltConstraint, ControlKind::Choice},
    {115, "3D Mode", "Track Smoothing", control::kTrackSmooth, ControlKind::Choice},
    {115, "2D Mode", "Altitude Mode", control::kAltMode, ControlKind::Choice},
    {115, "2D Mode", "in 2D mode, use", control::kAltModeOpt, ControlKind::Choice},
    {115, "2D Mode", "Fixed Altitude", control::kAltFixed, ControlKind::Slider},
    {115, "Synchronous to UTC", "Sync to UTC", control::kSyncToUtc, ControlKind::Choice},

    {116, "DOP Filter", "DOP Mask Mode", control::kDopMode, ControlKind::Choice},
    {116, "DOP Filter", "G DOP", control::kGdop, ControlKind::Slider},
    {116, "DOP Filter", "P DOP", control::kPdop, ControlKind::Slider},
    {116, "DOP Filter", "H DOP", control::kHdop, ControlKind::Slider},
    {116, "SV Masks", "Min. Nav Elevation", control::kElevMaskNav, ControlKind::Slider},
    {116, "SV Masks", "Min. Nav Power", control::kCn0MaskNav, ControlKind::Slider},

    {117, "DegradedMode", "Degraded Mode", control::kDegMode, ControlKind::Choice},
    {117, "DegradedMode", "Degraded Timeout", control::kDegTimeout, ControlKind::Slider},
    {117, "DegradedMode", "Coast Timeout", control::kCoastTimeout, ControlKind::Slider},
    {117, "DegradedMode", "DR Timeout", control::kDrTimeout, ControlKind::Slider},
}};

}  // namespace korvel
