// SPDX-License-Identifier: MIT
#include "sim/sample_firmware.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/atomic_file.h"
#include "download/context.h"
#include "image/firmware_image.h"
#include "image/srecord.h"
#include "sim/silent_ui.h"

namespace korvel::kvsim {
namespace {

// resources/sample/param_block.hex: the block and its FirmwareInfo, image order.
constexpr std::array<uint8_t, kParamBlockSize + kFirmwareInfoSize> kSampleBlock = {
#include "sample_param_block.inc"
};

}  // namespace

// The same size and seed give the same bytes. The order of the steps matters: pseudo-random filler
// first, then the erased area and the parameter block over it.
std::vector<uint8_t> makeSampleFirmware(std::size_t size, uint32_t seed) {
    // A size that is too small is raised until the block fits behind the marker offset, so the
    // writes below stay inside the image.
    size = std::clamp(size, kSampleMarkerOffset + kSampleBlock.size(), std::size_t{kImageSize});
    std::vector<uint8_t> image(size);
    // The multiplication spreads neighbouring seeds apart; the + 1 gives seed 0 a nonzero state.
    // Unsigned arithmetic wraps modulo 2^32.
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : image) {
        state = state * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits of such a generator repeat after very few
        // steps; bit 0 merely alternates.
        byte = static_cast<uint8_t>(state >> 16);
    }
    // The production block area is left erased; the download fills it.
    std::fill_n(image.begin() + kSampleMarkerOffset - kProdBlockSize, kProdBlockSize, 0xFF);
    std::copy(kSampleBlock.begin(), kSampleBlock.end(), image.begin() + kSampleMarkerOffset);
    return image;
}

// The records go to a side file first, since the info line has to stand in front of them; both are
// then joined in the temporary file.
bool writeSampleFirmware(const std::string& path, std::size_t size, uint32_t seed) {
    SilentUi ui;
    Context ctx;
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    const std::vector<uint8_t> image = makeSampleFirmware(size, seed);
    return replaceFileAtomically(path, [&](const std::filesystem::path& tmp) {
        const std::filesystem::path records = tmp.string() + ".records";
        bool ok = writeS3File(ctx.reporter, records.string(), image, kFlashBase);
        // Copying an empty or unreadable records file sets the output stream's failbit, so that
        // case ends as false as well.
        if (ok) {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            std::ifstream in(records, std::ios::binary);
            out << "# Korvel sample firmware for kvsim, " << image.size() << " bytes, seed " << seed
                << "\n"
                << in.rdbuf();
            // Flushing here brings out write errors while the result can still report them.
            ok = static_cast<bool>(out.flush());
        }
        // Taking an error_code keeps remove from throwing; the side file is removed after success
        // and failure alike, and a failed removal does not change the result.
        std::error_code ec;
        std::filesystem::remove(records, ec);
        return ok;
    });
}

}  // namespace korvel::kvsim
