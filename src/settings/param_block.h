// SPDX-License-Identifier: MIT
// The receiver's default configuration as the firmware image carries it: the
// 168-byte parameter block and the FirmwareInfo record right behind it, their
// conversion between the image's big-endian order and the host's, and what
// the settings editor works on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace korvel {

// Field names follow the settings they hold; the comments give the control
// identifier through which the editor reaches each one.
struct ParamBlock {
    uint32_t marker;        // image bytes DE F0 CA EC
    uint32_t clockWord;     // written by the download, never by the editor
    uint32_t marker2;       // the marker again
    uint8_t protocolPortC;  // 1005
    uint8_t protocolPortA;  // 1000
    uint8_t protocolPortD;  // 1006
    uint8_t protocolPortB;  // 1001
    uint32_t magic;         // image bytes F1 ED 17 35
    uint16_t baudBinary;    // 1100
    uint16_t baudNmea;      // 1200
    uint16_t baudRtcm;      // 1401
    uint16_t rtcmDataBits;  // 1403
    uint16_t rtcmParity;    // 1404: 0 none, 1 odd, 2 even
    uint16_t rtcmStopBits;  // 1402
    uint16_t baudUser;      // 1400
    uint16_t outputFlags;   // bit 0 raw 1102, bit 1 debug 1101, bit 2 50 bps 1103
    // GGA GLL GSA GSV RMC VTG: bits 0-6 period in s (1210-1215), bit 7 checksum (1220-1225)
    uint8_t nmeaMessages[6];
    uint8_t reserved42[10];
    uint16_t datum;      // 1405
    uint16_t pushToFix;  // 1300: 1 in push-to-fix mode
    uint32_t lpMode;     // 1300: 5 continuous, 0 low power
    uint32_t lpOnTime;   // 1302, ms
    uint32_t lpOffTime;  // ms; 1301 is on-time plus off-time in s
    uint8_t reserved68;
    uint8_t altConstraint;     // 1507
    uint8_t degradedMode;      // 1503
    uint8_t drTimeoutZero;     // 1 when the DR timeout (1506) is 0
    int16_t altFixed;          // 1502, m
    uint8_t altMode;           // 1500: 0 automatic, 1 2D only, 2 3D only
    uint8_t altModeOpt;        // 1501: 0 last computed, 1 fixed altitude
    uint8_t coastTimeout;      // 1505, s
    uint8_t degradedTimeout;   // 1504, s
    uint8_t drTimeout;         // 1506, s
    uint8_t trackSmooth;       // 1508
    uint8_t dopMode;           // 1600
    uint8_t gdopMask;          // 1601
    uint8_t pdopMask;          // 1602
    uint8_t hdopMask;          // 1603
    uint8_t dgpsMode;          // 1700
    uint8_t dgpsTimeout;       // 1701, s
    int16_t elevMask1800;      // 1800, tenths of a degree
    int16_t elevMaskNav;       // 1801, tenths of a degree
    uint8_t cn0Mask1802;       // 1802, dBHz
    uint8_t cn0MaskNav;        // 1803, dBHz
    uint8_t speed1904;         // 1904, tenths of a m/s
    uint8_t acceleration1903;  // 1903, tenths of a m/s^2
    uint16_t count1905;        // 1905
    uint16_t flag1901;         // 1901, nonzero means on
    int16_t altitude1902;      // 1902, m
    uint16_t navFlags;         // bit 0 LLA message 1910, bit 1 sync to UTC 1911
    uint16_t reserved102;
    uint8_t reserved104[60];
    uint32_t magicEnd;  // the magic again
};
static_assert(sizeof(ParamBlock) == 168, "the block must match the firmware's layout");

inline constexpr std::size_t kParamBlockBytes = sizeof(ParamBlock);
// The magic and the marker as the image's bytes read little-endian, which is
// how the image is searched and checked before conversion.
inline constexpr uint32_t kParamMagicRaw = 0x3517EDF1;
inline constexpr uint32_t kParamMarkerRaw = 0xECCAF0DE;
// The same words in host order after conversion.
inline constexpr uint32_t kParamMagic = 0xF1ED1735;
inline constexpr uint32_t kParamMarker = 0xDEF0CAEC;

// Describes the firmware; it lies in the image right behind the block. The
// editor reads a host-order copy of it.
struct FirmwareInfo {
    uint8_t reserved[4];
    uint32_t hardware;      // bit 0 Aspen, bit 1 Cedar, bit 16 Birch, bit 17 Dogwood
    uint32_t version;       // bits 24-31 major, 16-23 minor, 0-15 build
    uint32_t capabilities;  // bit 0 standard GPS, bit 1 logging, bit 2 low power
};
static_assert(sizeof(FirmwareInfo) == 16, "FirmwareInfo must match the firmware's layout");

inline constexpr std::size_t kFirmwareInfoBytes = sizeof(FirmwareInfo);

// Convert the block and the FirmwareInfo bytes between image and host order.
// Both swap the same fields, so either undoes the other. An info span shorter
// than 16 bytes stands for "no FirmwareInfo" and only the block is converted.
void paramBlockToHost(ParamBlock& block, std::span<uint8_t> firmwareInfo);
void paramBlockToImage(ParamBlock& block, std::span<uint8_t> firmwareInfo);

// A FirmwareInfo read from host-order bytes; none when fewer than 16 are given.
std::optional<FirmwareInfo> firmwareInfoOf(std::span<const uint8_t> hostOrderBytes);

// What the settings editor works on during one edit: the host-order block,
// which it changes, and the FirmwareInfo of the same image, which it only
// shows (none when the image has none). The edit's owner keeps the block.
struct EditedBlock {
    ParamBlock& block;
    std::optional<FirmwareInfo> info;
};

}  // namespace korvel
