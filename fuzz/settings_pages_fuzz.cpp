// SPDX-License-Identifier: MIT
// The firmware settings pages on an arbitrary 168-byte parameter block and
// FirmwareInfo, as the image brings them: every page built through a
// recording page, then slider moves and choice changes on any control.
//
// Input: 168 block bytes in image order, 16 FirmwareInfo bytes (absent when
// the input ends before them), then events of 6 bytes each: a control index,
// a kind byte and a little-endian 32-bit value.
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "fuzz_support.h"
#include "settings/param_block.h"
#include "settings/recording_page.h"
#include "settings/settings_page_model.h"
#include "settings/settings_pages.h"

using namespace korvel;

namespace {

struct ShownPage {
    test::RecordingPage page;
    SettingsPageModel model;
    ShownPage(int32_t id, EditedBlock edited) : page(id), model(page, edited) { model.build(); }
};

// Byte ranges of the block that no control reaches: markers, the clock word,
// the magic words and the reserved areas.
struct Range {
    std::size_t offset;
    std::size_t size;
};
constexpr std::array<Range, 7> kUntouched{{
    {offsetof(ParamBlock, marker), 12},  // marker, clock word, marker again
    {offsetof(ParamBlock, magic), 4},
    {offsetof(ParamBlock, reserved42), sizeof(ParamBlock::reserved42)},
    {offsetof(ParamBlock, reserved68), 1},
    {offsetof(ParamBlock, reserved102), 2},
    {offsetof(ParamBlock, reserved104), sizeof(ParamBlock::reserved104)},
    {offsetof(ParamBlock, magicEnd), 4},
}};

void checkPage(const test::RecordingPage& page) {
    for (const auto& [id, control] : page.controls) {
        KORVEL_FUZZ_CHECK(control.selected < static_cast<int>(control.items.size()));
        if (control.kind == ControlKind::Slider && control.enabled) {
            KORVEL_FUZZ_CHECK(control.position >= control.minimum &&
                              control.position <= control.maximum);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::array<uint8_t, kParamBlockBytes> image{};
    if (size > 0) std::memcpy(image.data(), data, std::min(size, image.size()));
    const bool hasInfo = size >= kParamBlockBytes + kFirmwareInfoBytes;
    std::array<uint8_t, kFirmwareInfoBytes> info{};
    if (hasInfo) std::memcpy(info.data(), data + kParamBlockBytes, info.size());
    const std::span<uint8_t> infoSpan = hasInfo ? std::span<uint8_t>(info) : std::span<uint8_t>();

    ParamBlock block;
    std::memcpy(&block, image.data(), sizeof block);
    paramBlockToHost(block, infoSpan);
    const EditedBlock edited{block, firmwareInfoOf(infoSpan)};

    std::map<int32_t, std::unique_ptr<ShownPage>> pages;
    for (const SettingsTab& tab : kSettingsTabs) {
        pages[tab.page] = std::make_unique<ShownPage>(tab.page, edited);
        checkPage(pages[tab.page]->page);
    }

    std::size_t at = hasInfo ? kParamBlockBytes + kFirmwareInfoBytes : size;
    for (; at + 6 <= size; at += 6) {
        const PageControl& target = kPageControls[data[at] % kPageControls.size()];
        const uint8_t kind = data[at + 1];
        int32_t value = 0;
        std::memcpy(&value, data + at + 2, sizeof value);
        ShownPage& shown = *pages.at(target.page);
        if (kind & 1) {
            shown.model.sliderMoved(target.control, value, (kind & 2) != 0);
        } else {
            shown.model.choiceChanged(target.control,
                                      (kind & 2) ? std::nullopt : std::optional<int32_t>(value));
        }
    }
    // A page shown after the changes is built from what they stored.
    for (const SettingsTab& tab : kSettingsTabs) checkPage(ShownPage(tab.page, edited).page);

    paramBlockToImage(block, infoSpan);
    std::array<uint8_t, kParamBlockBytes> after{};
    std::memcpy(after.data(), &block, after.size());
    for (const Range& r : kUntouched)
        KORVEL_FUZZ_CHECK(std::memcmp(after.data() + r.offset, image.data() + r.offset, r.size) ==
                          0);
    if (hasInfo)
        KORVEL_FUZZ_CHECK(std::memcmp(info.data(), data + kParamBlockBytes, info.size()) == 0);
    return 0;
}
