// SPDX-License-Identifier: MIT
// Control identifiers of the settings pages: the keys of the descriptor
// table and of getSettingValue / setSettingValue.
#pragma once

#include <cstdint>

namespace korvel::control {

// Numbers the settings so that a descriptor row and the code that reads or writes a value mean the
// same control. There are only constants here, and the descriptor table repeats some of them as
// plain numbers, so a changed value must be changed there too.
inline constexpr int32_t kPortAProtocol = 1000;
inline constexpr int32_t kPortBProtocol = 1001;
inline constexpr int32_t kSoftwareVersion = 1002;
inline constexpr int32_t kSoftwareCapabilities = 1003;
inline constexpr int32_t kRunsOnHardware = 1004;
// Ports C and D do not follow A and B directly, so a port's number cannot be computed from its
// letter.
inline constexpr int32_t kPortCProtocol = 1005;
inline constexpr int32_t kPortDProtocol = 1006;

inline constexpr int32_t kBaudrateBinary = 1100;
// This and the next two are single bits of outputFlags, not in number order: 1102 is bit 0, 1101
// bit 1.
inline constexpr int32_t kOutputDebugMsg = 1101;
inline constexpr int32_t kOutputRawMsg = 1102;
inline constexpr int32_t kOutputBpsMsg = 1103;

inline constexpr int32_t kNmeaBaudrate = 1200;
// The fifth message, RMC, has its period at 1214 and its checksum switch at 1224; both share one
// byte.
inline constexpr int32_t kNmeaMsgFreq1 = 1210;   // to 1215: GGA GLL GSA GSV RMC VTG
inline constexpr int32_t kNmeaMsgCksum1 = 1220;  // to 1225
inline constexpr int kNmeaMessageCount = 6;

inline constexpr int32_t kLpMode = 1300;
// Stored as an off-time: a period of 1 s with 200 ms on leaves 800 ms off.
inline constexpr int32_t kLpPeriod = 1301;
inline constexpr int32_t kLpRfOn = 1302;

inline constexpr int32_t kUserBaudrate = 1400;
inline constexpr int32_t kRtcmBaudrate = 1401;
inline constexpr int32_t kRtcmStop = 1402;
inline constexpr int32_t kRtcmDatabits = 1403;
inline constexpr int32_t kRtcmParity = 1404;
inline constexpr int32_t kDatum = 1405;

inline constexpr int32_t kAltMode = 1500;
inline constexpr int32_t kAltModeOpt = 1501;
inline constexpr int32_t kAltFixed = 1502;
inline constexpr int32_t kDegMode = 1503;
inline constexpr int32_t kDegTimeout = 1504;
inline constexpr int32_t kCoastTimeout = 1505;
inline constexpr int32_t kDrTimeout = 1506;
inline constexpr int32_t kAltConstraint = 1507;
inline constexpr int32_t kTrackSmooth = 1508;

inline constexpr int32_t kDopMode = 1600;
inline constexpr int32_t kGdop = 1601;
inline constexpr int32_t kPdop = 1602;
inline constexpr int32_t kHdop = 1603;

inline constexpr int32_t kDgpsMode = 1700;
inline constexpr int32_t kDgpsTimeout = 1701;

inline constexpr int32_t kElevMask1800 = 1800;
// In tenths of a degree, so 75 means 7.5.
inline constexpr int32_t kElevMaskNav = 1801;
inline constexpr int32_t kCn0Mask1802 = 1802;
inline constexpr int32_t kCn0MaskNav = 1803;

inline constexpr int32_t kFlag1901 = 1901;
inline constexpr int32_t kAltitude1902 = 1902;
inline constexpr int32_t kAcceleration1903 = 1903;
inline constexpr int32_t kSpeed1904 = 1904;
inline constexpr int32_t kCount1905 = 1905;
// Shares navFlags with 1911, so writing one must preserve the other's bit.
inline constexpr int32_t kOutput98Msg = 1910;
inline constexpr int32_t kSyncToUtc = 1911;

}  // namespace korvel::control
