// SPDX-License-Identifier: MIT
#include "settings/setting_values.h"

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <variant>

#include "settings/setting_controls.h"

namespace korvel {

namespace {

using namespace control;

// The field behind a setting that is stored as it stands. Block may be const
// or not; the pointers follow.
template <class Block>
auto plainField(Block& b, int32_t id) {
    using Field = std::variant<std::monostate, decltype(&b.altMode), decltype(&b.baudBinary),
                               decltype(&b.altFixed), decltype(&b.lpOnTime)>;
    // clang-format off
    switch (id) {
        case kPortAProtocol: return Field(&b.protocolPortA);
        case kPortBProtocol: return Field(&b.protocolPortB);
        case kPortCProtocol: return Field(&b.protocolPortC);
        case kPortDProtocol: return Field(&b.protocolPortD);
        case kBaudrateBinary: return Field(&b.baudBinary);
        case kNmeaBaudrate: return Field(&b.baudNmea);
        case kLpRfOn: return Field(&b.lpOnTime);
        case kUserBaudrate: return Field(&b.baudUser);
        case kRtcmBaudrate: return Field(&b.baudRtcm);
        case kRtcmStop: return Field(&b.rtcmStopBits);
        case kRtcmDatabits: return Field(&b.rtcmDataBits);
        case kRtcmParity: return Field(&b.rtcmParity);
        case kDatum: return Field(&b.datum);
        case kAltMode: return Field(&b.altMode);
        case kAltModeOpt: return Field(&b.altModeOpt);
        case kAltFixed: return Field(&b.altFixed);
        case kDegMode: return Field(&b.degradedMode);
        case kDegTimeout: return Field(&b.degradedTimeout);
        case kCoastTimeout: return Field(&b.coastTimeout);
        case kAltConstraint: return Field(&b.altConstraint);
        case kTrackSmooth: return Field(&b.trackSmooth);
        case kDopMode: return Field(&b.dopMode);
        case kGdop: return Field(&b.gdopMask);
        case kPdop: return Field(&b.pdopMask);
        case kHdop: return Field(&b.hdopMask);
        case kDgpsMode: return Field(&b.dgpsMode);
        case kDgpsTimeout: return Field(&b.dgpsTimeout);
        case kElevMask1800: return Field(&b.elevMask1800);
        case kElevMaskNav: return Field(&b.elevMaskNav);
        case kCn0Mask1802: return Field(&b.cn0Mask1802);
        case kCn0MaskNav: return Field(&b.cn0MaskNav);
        case kAltitude1902: return Field(&b.altitude1902);
        case kAcceleration1903: return Field(&b.acceleration1903);
        case kSpeed1904: return Field(&b.speed1904);
        case kCount1905: return Field(&b.count1905);
        default: return Field();
    }
    // clang-format on
}

// A flag bit of one of the two flag words.
struct FlagBit {
    uint16_t ParamBlock::*word;
    uint16_t mask;
};

std::optional<FlagBit> flagBit(int32_t id) {
    // clang-format off
    switch (id) {
        case kOutputRawMsg: return FlagBit{&ParamBlock::outputFlags, 0x0001};
        case kOutputDebugMsg: return FlagBit{&ParamBlock::outputFlags, 0x0002};
        case kOutputBpsMsg: return FlagBit{&ParamBlock::outputFlags, 0x0004};
        case kOutput98Msg: return FlagBit{&ParamBlock::navFlags, 0x0001};
        case kSyncToUtc: return FlagBit{&ParamBlock::navFlags, 0x0002};
        default: return std::nullopt;
    }
    // clang-format on
}

constexpr uint8_t kNmeaChecksumBit = 0x80;
constexpr uint8_t kNmeaPeriodMask = 0x7F;
constexpr uint32_t kLpModeContinuous = 5;

bool isNmeaPeriod(int32_t id) {
    return id >= kNmeaMsgFreq1 && id < kNmeaMsgFreq1 + kNmeaMessageCount;
}
bool isNmeaChecksum(int32_t id) {
    return id >= kNmeaMsgCksum1 && id < kNmeaMsgCksum1 + kNmeaMessageCount;
}

void showFirmwareVersion(SettingsPage& page, const std::optional<FirmwareInfo>& info) {
    if (!info) {
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "Version %lu.%lu %03lu",
                  static_cast<unsigned long>(info->version >> 24),
                  static_cast<unsigned long>((info->version >> 16) & 0xFF),
                  static_cast<unsigned long>(info->version & 0xFFFF));
    page.setText(kSoftwareVersion, text);
}

struct BitName {
    uint32_t bit;
    const char* name;
};

void listBits(SettingsPage& page, int32_t list, uint32_t word,
              std::initializer_list<BitName> names) {
    for (const BitName& entry : names) {
        if (word & entry.bit) {
            page.addItem(list, entry.name, 0);
        }
    }
}

void showFirmwareInfoList(SettingsPage& page, const std::optional<FirmwareInfo>& info, int32_t id) {
    if (!info) {
        return;
    }
    if (id == kSoftwareCapabilities) {
        listBits(page, id, info->capabilities,
                 {{1u << 0, "Standard GPS Firmware"},
                  {1u << 1, "Logging Option"},
                  {1u << 2, "Low Power Capabilities"}});
    } else {
        listBits(
            page, id, info->hardware,
            {{1u << 0, "Aspen"}, {1u << 1, "Cedar"}, {1u << 16, "Birch"}, {1u << 17, "Dogwood"}});
    }
}

}  // namespace

int32_t getSettingValue(SettingsPage& page, const EditedBlock& edited, int32_t id) {
    const ParamBlock& block = edited.block;
    const auto field = plainField(block, id);
    if (!std::holds_alternative<std::monostate>(field)) {
        return std::visit(
            [](auto p) -> int32_t {
                if constexpr (std::is_same_v<decltype(p), std::monostate>) {
                    return 0;
                } else {
                    return static_cast<int32_t>(*p);
                }
            },
            field);
    }
    if (const auto flag = flagBit(id)) {
        return (block.*(flag->word) & flag->mask) ? 1 : 0;
    }
    if (isNmeaPeriod(id)) {
        return block.nmeaMessages[id - kNmeaMsgFreq1] & kNmeaPeriodMask;
    }
    if (isNmeaChecksum(id)) {
        return (block.nmeaMessages[id - kNmeaMsgCksum1] & kNmeaChecksumBit) ? 1 : 0;
    }
    switch (id) {
        case kLpMode:
            if (block.lpMode == kLpModeContinuous) {
                return 0;
            }
            return block.pushToFix != 0 ? 2 : 1;
        case kLpPeriod:
            return static_cast<int32_t>((block.lpOffTime + block.lpOnTime) / 1000u);
        case kDrTimeout:
            return block.drTimeout;
        case kFlag1901:
            return block.flag1901 != 0 ? 1 : 0;
        case kSoftwareVersion:
            showFirmwareVersion(page, edited.info);
            return 0;
        case kSoftwareCapabilities:
        case kRunsOnHardware:
            showFirmwareInfoList(page, edited.info, id);
            return 0;
        default:
            return 0;
    }
}

int32_t setSettingValue(SettingsPage& page, ParamBlock& block, int32_t id, int32_t value) {
    const auto field = plainField(block, id);
    if (!std::holds_alternative<std::monostate>(field)) {
        std::visit(
            [value](auto p) {
                if constexpr (!std::is_same_v<decltype(p), std::monostate>) {
                    // Keeps the low bits that fit the field.
                    *p = static_cast<std::remove_pointer_t<decltype(p)>>(value);
                }
            },
            field);
        switch (id) {
            case kAltMode:
                page.setEnabled(kAltModeOpt, value <= 1);
                page.setEnabled(kAltFixed, value == 1 && block.altModeOpt == 1);
                break;
            case kAltModeOpt:
                page.setEnabled(kAltFixed, value == 1);
                break;
            case kDopMode:
                page.setEnabled(kGdop, value == 3);
                page.setEnabled(kPdop, value <= 1);
                page.setEnabled(kHdop, value == 0 || value == 2);
                break;
            default:
                break;
        }
        return 0;
    }
    if (const auto flag = flagBit(id)) {
        uint16_t& word = block.*(flag->word);
        word = value != 0 ? static_cast<uint16_t>(word | flag->mask)
                          : static_cast<uint16_t>(word & ~flag->mask);
        return 0;
    }
    if (isNmeaPeriod(id)) {
        uint8_t& message = block.nmeaMessages[id - kNmeaMsgFreq1];
        message = static_cast<uint8_t>((message & kNmeaChecksumBit) | (value & kNmeaPeriodMask));
        return 0;
    }
    if (isNmeaChecksum(id)) {
        uint8_t& message = block.nmeaMessages[id - kNmeaMsgCksum1];
        message = static_cast<uint8_t>(value != 0 ? (message | kNmeaChecksumBit)
                                                  : (message & kNmeaPeriodMask));
        return 0;
    }
    switch (id) {
        case kLpMode:
            block.lpMode = value == 0 ? kLpModeContinuous : 0;
            block.pushToFix = value == 2 ? 1 : 0;
            page.setEnabled(kLpPeriod, value == 1);
            page.setEnabled(kLpRfOn, value == 1);
            return 0;
        case kLpPeriod:
            // Modular, as the receiver computes it.
            block.lpOffTime = static_cast<uint32_t>(value) * 1000u - block.lpOnTime;
            return 0;
        case kDrTimeout:
            block.drTimeout = static_cast<uint8_t>(value);
            block.drTimeoutZero = value == 0 ? 1 : 0;
            return 0;
        case kFlag1901:
            block.flag1901 = value != 0 ? 1 : 0;
            return 0;
        case kSoftwareVersion:
        case kSoftwareCapabilities:
        case kRunsOnHardware:
            return 0;
        default:
            return -1;
    }
}

}  // namespace korvel
