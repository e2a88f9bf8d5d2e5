// SPDX-License-Identifier: MIT
#include "sim/flash_report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/byte_order.h"
#include "base/output.h"
#include "download/context.h"
#include "download/prod_block.h"
#include "image/firmware_image.h"
#include "image/srecord.h"
#include "sim/silent_ui.h"

namespace korvel::kvsim {
namespace {

// The first new-style parameter block (marker pair and magic), 4-aligned.
std::optional<std::size_t> findMarker(std::span<const uint8_t> flash) {
    FirmwareImage image;
    // Copied into an image because bytesAtMarker() works on one; anything past kImageSize is not
    // searched.
    image.buffer.assign(flash.begin(),
                        flash.begin() + std::min<std::size_t>(flash.size(), kImageSize));
    image.length = static_cast<uint32_t>(image.buffer.size());
    // Starting one production block in guarantees that describeFlash() can subtract kProdBlockSize
    // from the result. The upper bound keeps a whole parameter block inside the buffer.
    for (std::size_t p = kProdBlockSize; p + kParamBlockSize <= image.buffer.size(); p += 4) {
        // bytesAtMarker() reads relative to this field, so it has to move before the three reads.
        image.marker = p;
        const auto m1 = bytesAtMarker(image, 0, 4);
        const auto m2 = bytesAtMarker(image, kSecondMarkerOffset, 4);
        const auto magic = bytesAtMarker(image, kMagicOffset, 4);
        if (std::equal(m1.begin(), m1.end(), kMarkerBytes.begin()) &&
            std::equal(m2.begin(), m2.end(), kMarkerBytes.begin()) &&
            std::equal(magic.begin(), magic.end(), kMagicBytes.begin()))
            return p;
    }
    return std::nullopt;
}

}  // namespace

// The result is ok only if the production block's marker is valid, both clock values agree and,
// when a firmware is given, the rest of the flash matches it.
FlashReport describeFlash(std::span<const uint8_t> flash,
                          std::optional<std::span<const uint8_t>> firmware) {
    FlashReport report;
    const auto marker = findMarker(flash);
    if (!marker) {
        report.text = "The flash holds no new-style firmware.\n";
        return report;
    }
    const std::size_t m = *marker;
    std::array<uint8_t, kProdBlockSize> raw{};
    std::copy_n(flash.begin() + static_cast<std::ptrdiff_t>(m - kProdBlockSize), kProdBlockSize,
                raw.begin());
    const ProdBlock block = ProdBlock::decode(raw);
    const uint32_t clockWord = readBigEndian32(&flash[m + kClockWordOffset]);
    // The serial number may fill its field without a terminator, so the text ends at the first
    // zero or at the end of the field.
    const std::string serial(block.serialNumber.data(),
                             std::find(block.serialNumber.begin(), block.serialNumber.end(), '\0'));
    // The lowest byte of the marker is ignored: 0x12345601 and 0x123456FF both shift down to
    // 0x123456.
    const bool blockValid = (block.marker >> 8) == (kProdBlockMarker >> 8);

    report.text += formatMessage("Firmware parameter block at 0x%08X\n",
                                 kFlashBase + static_cast<unsigned>(m));
    report.text += formatMessage(
        "Production block at 0x%08X: marker %08X, hardware version 0x%X, update "
        "counter %u, serial \"%s\", clock %d Hz\n",
        kFlashBase + static_cast<unsigned>(m - kProdBlockSize), block.marker, block.hardwareVersion,
        block.updateCounter, serial.c_str(), block.clock);
    report.text +=
        formatMessage("Clock word at 0x%08X: %u Hz\n",
                      kFlashBase + static_cast<unsigned>(m + kClockWordOffset), clockWord);
    report.ok = blockValid && clockWord == static_cast<uint32_t>(block.clock);

    if (firmware) {
        // Everything but the production block and the clock word must be the file's.
        std::size_t differing = 0;
        // Only the common length is compared. Flash beyond the end of the file is not looked at,
        // while a file longer than the flash fails the check on size below.
        const std::size_t n = std::min(firmware->size(), flash.size());
        for (std::size_t i = 0; i < n; ++i) {
            // The production block ends right where the parameter block starts, at m; the clock
            // word is the four bytes at its own offset after m. Differences in either do not
            // count.
            const bool patched = (i >= m - kProdBlockSize && i < m) ||
                                 (i >= m + kClockWordOffset && i < m + kClockWordOffset + 4);
            if (!patched && flash[i] != (*firmware)[i]) ++differing;
        }
        report.text += differing == 0
                           ? formatMessage("The other %zu bytes equal the firmware file.\n",
                                           n - kProdBlockSize - 4)
                           : formatMessage("%zu bytes differ from the firmware file!\n", differing);
        report.ok = report.ok && differing == 0 && firmware->size() <= flash.size();
    }
    return report;
}

FlashReport describeFlashFiles(const std::string& flashPath, const std::string& firmwarePath) {
    std::ifstream in(flashPath, std::ios::binary);
    if (!in) return {"Cannot read " + flashPath + "\n", false};
    // The stream buffer iterator takes the bytes raw, where formatted reading would skip
    // whitespace values.
    const std::vector<uint8_t> flash{std::istreambuf_iterator<char>(in), {}};
    // Without a firmware path the flash is checked only for agreement within itself.
    if (firmwarePath.empty()) return describeFlash(flash, std::nullopt);

    SilentUi ui;
    Context ctx;
    // The reporter keeps plain pointers to ui, which must live until loading is done.
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    FirmwareImage image;
    image.buffer.assign(kImageSize, 0);
    if (!loadFirmwareImage(ctx.reporter, firmwarePath, image))
        return {"Cannot load the firmware file " + firmwarePath + "\n", false};
    // The buffer spans kImageSize whatever the file holds, so it is cut at the image's end;
    // otherwise the filler would be compared with the flash as well.
    const std::size_t end = imageEnd(image);
    return describeFlash(flash, std::span<const uint8_t>(image.buffer).first(end));
}

}  // namespace korvel::kvsim
