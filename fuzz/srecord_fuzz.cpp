// SPDX-License-Identifier: MIT
// The S-record reader on arbitrary file contents: the firmware image load
// with its marker search, the loader window, and a write-and-read-back of
// what was loaded.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image/firmware_image.h"
#include "image/srecord.h"
#include "link/loader_startup.h"

using namespace korvel;

namespace {

// A file in memory that the reader opens by path like any other.
class MemoryFile {
  public:
    explicit MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
        if (fd_ < 0) std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    void fill(const uint8_t* data, std::size_t size) {
        if (ftruncate(fd_, 0) != 0) std::abort();
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
    }
    const std::string& path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

// Writing back a large extent costs milliseconds; the round trip checks
// small images only.
constexpr std::size_t kRoundTripLimit = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static fuzz::QuietContext quiet;
    static MemoryFile input("s3");
    static MemoryFile output("s3-out");
    Context& ctx = quiet.ctx;
    input.fill(data, size);

    // The firmware image, as the download and the settings editor load it.
    // Buffers are kept from run to run: fresh 512 KiB blocks cost more than
    // the parsing. The reader fills them with 0xFF itself or is given them so.
    static FirmwareImage image;
    std::vector<uint8_t> kept = std::move(image.buffer);
    image = FirmwareImage{};
    image.buffer = std::move(kept);
    image.buffer.resize(kImageSize);
    const bool found = loadFirmwareImage(ctx.reporter, input.path(), image);
    KORVEL_FUZZ_CHECK(image.buffer.size() == kImageSize);
    if (found) {
        KORVEL_FUZZ_CHECK(image.marker && *image.marker % 4 == 0);
        KORVEL_FUZZ_CHECK(image.style == kStyleNew || image.style == kStyleOld);
        if (image.style == kStyleNew) {
            KORVEL_FUZZ_CHECK(image.firmwareInfoLocation &&
                              *image.firmwareInfoLocation + kFirmwareInfoSize <= kImageSize);
        }
        // Whatever lies around the marker is reached only through checked spans.
        const auto prod = bytesAtMarker(image, kProdBlockOffset, kProdBlockSize);
        const auto block = bytesAtMarker(image, 0, kParamBlockSize);
        KORVEL_FUZZ_CHECK(prod.empty() || prod.size() == kProdBlockSize);
        KORVEL_FUZZ_CHECK(block.empty() || block.size() == kParamBlockSize);
    } else {
        KORVEL_FUZZ_CHECK(!image.marker && image.style == kStyleNone);
    }

    // Stored bytes lie inside the window they were read for.
    const bool anyData = image.startAddress != 0xFFFFFFFF;
    if (anyData) {
        KORVEL_FUZZ_CHECK(image.startAddress >= kFlashBase &&
                          image.startAddress < kFirmwareWindowEnd);
        KORVEL_FUZZ_CHECK(image.length >= 1 && image.startAddress - kFlashBase < kImageSize);
        KORVEL_FUZZ_CHECK(uint64_t{image.startAddress} - kFlashBase + image.length <= kImageSize);
    }

    // The loader window, as the loader upload reads it.
    static std::vector<uint8_t> loader(kImageSize);
    std::fill(loader.begin(), loader.end(), uint8_t{0xFF});
    uint32_t loaderLength = 0;
    const std::optional<uint32_t> start =
        readS3File(ctx.reporter, input.path(), loader, loaderLength, kLoaderRamLow, kLoaderRamHigh);
    KORVEL_FUZZ_CHECK(start.has_value());
    const uint32_t lowest = start.value_or(0);
    if (lowest != 0xFFFFFFFF) {
        KORVEL_FUZZ_CHECK(lowest >= kLoaderRamLow && lowest < kLoaderRamHigh);
        KORVEL_FUZZ_CHECK(uint64_t{lowest} + loaderLength <= kLoaderRamHigh);
    }

    // What was loaded, written out and read back, stands where it stood.
    if (anyData && imageEnd(image) <= kRoundTripLimit) {
        const std::size_t begin = image.startAddress - kFlashBase;
        const std::size_t end = imageEnd(image);
        KORVEL_FUZZ_CHECK(begin < end);
        const std::span<const uint8_t> bytes =
            std::span<const uint8_t>(image.buffer).subspan(begin, end - begin);
        KORVEL_FUZZ_CHECK(writeS3File(ctx.reporter, output.path(), bytes, image.startAddress));
        static std::vector<uint8_t> again(kImageSize);
        std::fill(again.begin(), again.end(), uint8_t{0xFF});
        uint32_t againLength = 0;
        const std::optional<uint32_t> againStart = readS3File(
            ctx.reporter, output.path(), again, againLength, kFlashBase, kFirmwareWindowEnd);
        KORVEL_FUZZ_CHECK(againStart == image.startAddress);
        KORVEL_FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), again.begin() + begin));
    }
    return 0;
}
