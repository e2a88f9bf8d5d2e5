// SPDX-License-Identifier: MIT
#include "sim/loader_image.h"

#include <algorithm>
#include <cstring>

#include "download/context.h"
#include "image/srecord.h"
#include "link/loader_file.h"
#include "sim/loader_protocol.h"
#include "sim/silent_ui.h"

namespace korvel::kvsim {
namespace {

// Builds a loader image from a 24-byte header with mark, version, sizes and checksum, and a body
// of text and generated bytes. holdsLoaderImage reads the same big-endian fields back from the
// same offsets, so the two functions must change together. writeLoaderFile saves the image as an
// S3 file for kLoaderAddress.
constexpr char kMagic[] = "KVSIM-LOADER";
// Without the terminating zero the mark is 12 bytes long, so the version follows it at offset 12.
constexpr std::size_t kMagicSize = sizeof(kMagic) - 1;
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kBodySize = 1000;

void putBigEndian(std::vector<uint8_t>& out, std::size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

uint32_t getBigEndian(std::span<const uint8_t> in, std::size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | in[at + i];
    return value;
}

}  // namespace

std::vector<uint8_t> makeLoaderImage() {
    std::vector<uint8_t> image(kHeaderSize + kBodySize, 0);
    std::memcpy(image.data(), kMagic, kMagicSize);
    putBigEndian(image, 12, kLoaderVersion, 2);
    putBigEndian(image, 14, kHeaderSize, 2);
    putBigEndian(image, 16, kBodySize, 4);
    // The body: a description, then generated filler that looks like code.
    static constexpr char kText[] =
        "kvsim flash loader: answers the loader commands of the simulated Korvel receiver";
    // sizeof counts the terminating zero, so the text ends in a zero byte and the filler starts
    // after it.
    std::copy(kText, kText + sizeof(kText), image.begin() + kHeaderSize);
    uint32_t state = 0x4B565349;  // "KVSI"
    for (std::size_t i = kHeaderSize + sizeof(kText); i < image.size(); ++i) {
        state = state * 1103515245u + 12345u;
        image[i] = static_cast<uint8_t>(state >> 16);
    }
    // Has to wait until the body is complete, as the checksum covers it. The header is left out,
    // so storing the result there does not change it.
    putBigEndian(image, 20, blockChecksum(std::span(image).subspan(kHeaderSize)), 4);
    return image;
}

bool holdsLoaderImage(std::span<const uint8_t> memory) {
    if (memory.size() < kHeaderSize) return false;
    if (std::memcmp(memory.data(), kMagic, kMagicSize) != 0) return false;
    if (getBigEndian(memory, 12, 2) != kLoaderVersion) return false;
    const uint32_t headerSize = getBigEndian(memory, 14, 2);
    const uint32_t bodySize = getBigEndian(memory, 16, 4);
    // The size check above keeps the subtraction from wrapping, and comparing this way avoids a
    // sum that a huge bodySize could overflow.
    if (headerSize != kHeaderSize || bodySize > memory.size() - kHeaderSize) return false;
    return blockChecksum(memory.subspan(kHeaderSize, bodySize)) == getBigEndian(memory, 20, 4);
}

bool writeLoaderFile(const std::string& path) {
    SilentUi ui;
    Context ctx;
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    return writeS3File(
        ctx.reporter, path, makeLoaderImage(), kLoaderAddress,
        std::string(kSimulatorLoaderMark) + " - for the simulated receiver only, never a real one");
}

}  // namespace korvel::kvsim
