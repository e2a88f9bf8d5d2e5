// SPDX-License-Identifier: MIT
#include "image/firmware_image.h"

#include <algorithm>
#include <cstring>

#include "base/atomic_file.h"
#include "base/output.h"
#include "base/report_failure.h"
#include "image/progress_scale.h"
#include "image/srecord.h"

namespace korvel {
namespace {

// Where the data read from the file begin in the buffer; 0 when nothing
// was read.
std::size_t imageBegin(const FirmwareImage& image) {
    if (image.startAddress < kFlashBase || image.startAddress - kFlashBase >= image.buffer.size())
        return 0;
    return image.startAddress - kFlashBase;
}

bool wordIs(const uint8_t* at, const std::array<uint8_t, 4>& expected) {
    return std::memcmp(at, expected.data(), expected.size()) == 0;
}

// Reads the file into the buffer; false, after telling the user or the log,
// when it cannot be read or is damaged.
bool readImageFile(Reporter& out, const std::string& path, FirmwareImage& image,
                   const S3ReadOptions& options) {
    std::fill(image.buffer.begin(), image.buffer.end(), uint8_t{0xFF});
    uint32_t length = image.length;
    S3Damage damage;
    const std::optional<uint32_t> start = readS3File(out, path, image.buffer, length, kFlashBase,
                                                     kFirmwareWindowEnd, options, &damage);
    image.startAddress = start.value_or(0);
    image.length = length;
    if (!start) {
        const std::string text = formatMessage("Unable to open Firmware File\n%s", path.c_str());
        const std::string line =
            formatMessage("%s: %s; check the firmware file's name and that you may read it",
                          path.c_str(), damage.unreadable.c_str());
        reportFailure(out, {.text = text,
                            .caption = "Error reading Firmware",
                            .icon = MessageIcon::Error,
                            .line = line});
        return false;
    }
    if (refuseDamagedFile(out, path, "firmware file", damage)) {
        const std::string line =
            damageText(path, "firmware file", damage) +
            (damage.lookalike ? "; give the firmware as a file of S3 records"
                              : "; get an undamaged copy of the firmware file");
        noteProblem(out, line);
        image.marker.reset();
        image.style = kStyleNone;
        return false;
    }
    return true;
}

// Takes the marker pair at buffer offset p when one is there and starts a
// parameter block of either style; every test stays inside the buffer,
// however close to its end the candidate lies.
bool takeMarkerAt(Reporter& out, FirmwareImage& image, std::size_t p) {
    const uint8_t* bytes = image.buffer.data();
    const std::size_t size = image.buffer.size();
    if (p + kSecondMarkerOffset + 4 > size || !wordIs(bytes + p, kMarkerBytes) ||
        !wordIs(bytes + p + kSecondMarkerOffset, kMarkerBytes))
        return false;
    const bool newStyle =
        p + kMagicOffset + 4 <= size && wordIs(bytes + p + kMagicOffset, kMagicBytes);
    if (!newStyle) {
        image.marker = p;
        logMessage(out, "  Old-Style Firmware. PB functions disabled. Clk @ %08lx\n",
                   static_cast<unsigned long>(kFlashBase | p));
        image.firmwareInfoLocation.reset();
        image.style = kStyleOld;
        setProgressPos(out, 0);
        return true;
    }
    // A parameter block that would run past the buffer's end is none.
    if (p + kFirmwareInfoOffset + kFirmwareInfoSize > size) return false;
    setProgressPos(out, 0);
    image.marker = p;
    image.firmwareInfoLocation = p + kFirmwareInfoOffset;
    if (!wordIs(bytes + p + kLastMagicOffset, kMagicBytes))
        showMessage(out, "Structure Packing problem!\n", "Error");
    image.style = kStyleNew;
    return true;
}

}  // namespace

bool loadFirmwareImage(Reporter& out, const std::string& path, FirmwareImage& image,
                       const S3ReadOptions& options) {
    if (image.buffer.empty() || !readImageFile(out, path, image, options)) return false;

    // The search starts at the buffer's first byte and covers everything the
    // file filled, also when the file starts above the flash base.
    const std::size_t end = imageEnd(image);
    const ProgressScale scale(end);
    setProgressRange(out, Progress::Phase::Reading, 0, scale.high());
    for (std::size_t p = 0, step = 0; p < end; p += 4, ++step) {
        if (takeMarkerAt(out, image, p)) return true;
        if (step % 16 == 0) setProgressPos(out, scale.position(p));
    }
    image.marker.reset();
    image.style = kStyleNone;
    showMessage(out, "This firmware is very outdated!\nPlease get a new copy from Quellan!",
                "Error");
    noteProblem(out, formatMessage("%s holds no firmware parameter block: the firmware is very "
                                   "outdated; get a new copy",
                                   path.c_str()));
    setProgressPos(out, 0);
    return false;
}

bool saveFirmwareImage(Reporter& out, const std::string& path, const FirmwareImage& image) {
    if (image.buffer.empty()) return false;
    // The bytes stand at their own addresses: a file that starts above the
    // flash base is saved from where its data lie, not from the buffer's start.
    const std::size_t begin = imageBegin(image);
    const std::span<const uint8_t> data =
        std::span<const uint8_t>(image.buffer).subspan(begin, imageEnd(image) - begin);
    const bool saved = replaceFileAtomically(path, [&](const std::filesystem::path& temporary) {
        return writeS3File(out, temporary.string(), data, image.startAddress);
    });
    if (!saved) logMessage(out, "Unable to save %s\n", path.c_str());
    return saved;
}

std::size_t imageEnd(const FirmwareImage& image) {
    const std::size_t begin = imageBegin(image);
    return static_cast<std::size_t>(
        std::min<uint64_t>(uint64_t{begin} + image.length, image.buffer.size()));
}

std::span<uint8_t> bytesAtMarker(FirmwareImage& image, std::ptrdiff_t offset, std::size_t size) {
    if (!image.marker) return {};
    const auto start = static_cast<std::ptrdiff_t>(*image.marker) + offset;
    if (start < 0 || static_cast<std::size_t>(start) > image.buffer.size() ||
        size > image.buffer.size() - static_cast<std::size_t>(start))
        return {};
    return std::span<uint8_t>(image.buffer).subspan(static_cast<std::size_t>(start), size);
}

std::span<uint8_t> firmwareInfoBytes(FirmwareImage& image) {
    if (!image.firmwareInfoLocation) {
        return {};
    }
    const std::size_t at = *image.firmwareInfoLocation;
    if (at > image.buffer.size() || image.buffer.size() - at < kFirmwareInfoSize) {
        return {};
    }
    return std::span<uint8_t>(image.buffer).subspan(at, kFirmwareInfoSize);
}

}  // namespace korvel
