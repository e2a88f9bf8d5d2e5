// SPDX-License-Identifier: MIT
// The production block as the loader's "D" answer brings it: renewed in
// place, with the clock prompt answered by fuzz text, then placed into an
// image around a marker at any offset.
//
// Input: 64 block bytes, the legacy clock (4 bytes, little-endian), a byte
// whose bit 0 confirms the prompt and whose rest places the image marker,
// then the text typed at the prompt. Missing bytes read as zero.
#include <array>
#include <cstring>
#include <string>

#include "download/prod_block.h"
#include "fuzz_support.h"
#include "image/firmware_image.h"

using namespace korvel;

namespace {

class PromptUi : public kvsim::SilentUi {
  public:
    std::string answer;
    bool confirm = false;
    int asked = 0;
    Answer askText(std::string_view, std::string_view, std::string& text, std::size_t maxLength,
                   bool) override {
        ++asked;
        if (!confirm) return Answer::No;
        text = answer.substr(0, maxLength > 0 ? maxLength - 1 : 0);
        return Answer::Yes;
    }
};

constexpr std::size_t kImageBytes = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::array<uint8_t, 64 + 4 + 1> head{};
    if (size > 0) std::memcpy(head.data(), data, std::min(size, head.size()));
    PromptUi ui;
    if (size > head.size()) ui.answer.assign(fuzz::asText(data + head.size(), size - head.size()));
    ui.confirm = (head[68] & 1) != 0;

    fuzz::QuietContext quiet(&ui);
    Context& ctx = quiet.ctx;
    int32_t legacy = 0;
    std::memcpy(&legacy, &head[64], sizeof legacy);

    std::array<uint8_t, kProdBlockSize> bytes{};
    std::memcpy(bytes.data(), head.data(), bytes.size());
    const ProdBlock before = ProdBlock::decode(bytes);
    const int32_t clock = processProdBlock(ctx, bytes, legacy);
    const ProdBlock after = ProdBlock::decode(bytes);

    KORVEL_FUZZ_CHECK(after.marker == kProdBlockMarker && after.flag == 1);
    KORVEL_FUZZ_CHECK(isValidHardwareVersion(after.hardwareVersion));
    KORVEL_FUZZ_CHECK(after.updateCounter != 0);
    KORVEL_FUZZ_CHECK(after.clock == clock);
    KORVEL_FUZZ_CHECK(std::memcmp(after.reserved52.data(), before.reserved52.data(),
                                  before.reserved52.size()) == 0);
    if (ui.asked == 0) KORVEL_FUZZ_CHECK(after.clock >= 50000 && after.clock <= 150000);
    if (ui.asked > 0 && !ui.confirm) KORVEL_FUZZ_CHECK(after.clock == kFallbackClock);

    // Block and clock word land in the image only where they fit.
    FirmwareImage image;
    image.buffer.assign(kImageBytes, 0xFF);
    const std::size_t marker = (head[68] >> 1) * 4 % (kImageBytes + 16);
    image.marker = marker;
    const bool blockFits = marker >= kProdBlockSize && marker <= kImageBytes;
    KORVEL_FUZZ_CHECK(writeProdBlockToImage(image, bytes) == blockFits);
    if (blockFits)
        KORVEL_FUZZ_CHECK(
            std::memcmp(&image.buffer[marker - kProdBlockSize], bytes.data(), bytes.size()) == 0);
    KORVEL_FUZZ_CHECK(writeClockWord(image, after.clock) ==
                      (marker + kClockWordOffset + 4 <= kImageBytes));
    return 0;
}
