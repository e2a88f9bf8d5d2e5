// SPDX-License-Identifier: MIT
#include "settings/param_block.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <tuple>

#include "image/firmware_image.h"
#include "settings/recording_page.h"
#include "settings/sample_block.h"
#include "settings/setting_controls.h"
#include "settings/setting_values.h"

namespace korvel {
namespace {

using test::HostSample;
using test::RecordingPage;

// Assembles the word byte by byte, so the result is the same on any host and p needs no alignment.
// Each byte is widened before its shift; otherwise p[3] << 24 would work on a signed int and could
// reach its sign bit.
uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Gives the expected value of a swapped field without using the code under test. Each step moves
// the earlier bytes up by eight bits, so 15 16 becomes 0x15 and then 0x1516. Sizes up to 8 fit the
// result.
uint64_t readBe(const uint8_t* p, std::size_t size) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value = value << 8 | p[i];
    }
    return value;
}

// Reads a field as the host itself would, which is what paramBlockToHost must have made readable.
// Only sizes 2 and 4 are meant: any other size falls through to the four-byte read. memcpy avoids
// an unaligned or wrongly typed access through p.
uint64_t readNative(const uint8_t* p, std::size_t size) {
    if (size == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Pins the raw constants to the stored bytes. The Raw values are compared before any conversion;
// the host-order counterparts kParamMarker and kParamMagic are checked on a converted block
// further down.
TEST(SampleBlock, CarriesMarkersAndMagicWhereTheImageSearchLooksForThem) {
    const auto bytes = test::readSampleBlock();
    EXPECT_EQ(readLe32(&bytes[0]), kParamMarkerRaw);
    EXPECT_EQ(readLe32(&bytes[8]), kParamMarkerRaw);
    EXPECT_EQ(readLe32(&bytes[16]), kParamMagicRaw);
    EXPECT_EQ(readLe32(&bytes[164]), kParamMagicRaw);
}

// Bytes that are all different, so that any field swapped, missed or swapped
// at the wrong offset shows.
std::vector<uint8_t> patternedImage() {
    // Counting starts at 1, so the first word is 01 02 03 04: 0x01020304 when read big-endian,
    // 0x04030201 when a little-endian host reads it unswapped. The values stay distinct for up to
    // 256 bytes, after which the uint8_t counter wraps.
    std::vector<uint8_t> bytes(test::kSampleBytes);
    std::iota(bytes.begin(), bytes.end(), uint8_t{1});
    return bytes;
}

TEST(ParamBlockConversion, ToHostThenToImageRestoresEveryByte) {
    // Each image is taken by value because the conversion writes into it through info. The sample
    // gives realistic contents, the pattern gives bytes whose order matters everywhere.
    for (auto image : {test::readSampleBlock(), patternedImage()}) {
        const auto original = image;
        ParamBlock block;
        std::memcpy(&block, image.data(), sizeof block);
        // The block is a copy, but info is a view into image, so its conversion changes image
        // itself. That is why the untouched bytes are saved in original first and the two parts
        // are compared separately below.
        auto info = std::span(image).subspan(kParamBlockBytes);

        paramBlockToHost(block, info);
        paramBlockToImage(block, info);

        EXPECT_EQ(std::memcmp(&block, original.data(), sizeof block), 0);
        EXPECT_TRUE(std::equal(info.begin(), info.end(), original.begin() + kParamBlockBytes));
    }
}

// Checks the conversion against a table of offsets from two sides: every listed field must be
// swapped, and every byte outside the list must be as it was. A new multi-byte field therefore has
// to be added to the table as well.
TEST(ParamBlockConversion, ReadsEveryMultiByteFieldBigEndianAndLeavesBytesAlone) {
    struct Swapped {
        std::size_t offset, size;
    };
    const std::vector<Swapped> blockFields = {
        {0, 4},  {4, 4},  {8, 4},  {16, 4}, {56, 4}, {60, 4}, {64, 4},  {164, 4}, {20, 2},
        {22, 2}, {24, 2}, {26, 2}, {28, 2}, {30, 2}, {32, 2}, {34, 2},  {52, 2},  {54, 2},
        {72, 2}, {86, 2}, {88, 2}, {94, 2}, {96, 2}, {98, 2}, {100, 2}, {102, 2},
    };
    // These offsets count from the start of the firmware info, not of the block. The first four
    // bytes are not listed, so the check requires them to keep their image order.
    const std::vector<Swapped> infoFields = {{4, 4}, {8, 4}, {12, 4}};

    auto image = patternedImage();
    const auto original = image;
    ParamBlock block;
    std::memcpy(&block, image.data(), sizeof block);
    auto info = std::span(image).subspan(kParamBlockBytes);
    paramBlockToHost(block, info);

    // Compares one converted part with its raw bytes. At block offset 20 the pattern holds 15 16,
    // so the host must read 0x1516; a little-endian host that missed the swap would read 0x1615.
    auto check = [](const uint8_t* host, const uint8_t* raw, std::size_t size,
                    const std::vector<Swapped>& fields, const char* what) {
        // Marks the bytes that belong to a listed field. What stays unmarked is compared byte for
        // byte afterwards, which exposes a swap the table does not know about.
        std::vector<bool> covered(size);
        for (const auto& f : fields) {
            EXPECT_EQ(readNative(host + f.offset, f.size), readBe(raw + f.offset, f.size))
                << what << " field at " << f.offset;
            std::fill_n(covered.begin() + static_cast<long>(f.offset), f.size, true);
        }
        for (std::size_t i = 0; i < size; ++i) {
            if (!covered[i]) {
                EXPECT_EQ(host[i], raw[i]) << what << " byte " << i << " must stay";
            }
        }
    };
    check(reinterpret_cast<const uint8_t*>(&block), original.data(), kParamBlockBytes, blockFields,
          "block");
    check(info.data(), original.data() + kParamBlockBytes, kFirmwareInfoBytes, infoFields,
          "FirmwareInfo");
}

// HostSample delivers its block already converted, and the tests below build on that. The values
// would show a missed swap: 38400 is 0x9600 and would read as 0x0096, which is 150, on a
// little-endian host.
TEST(ParamBlockConversion, HostBlockHoldsTheHostWordsAndTheSampleValues) {
    HostSample s;
    EXPECT_EQ(s.block.marker, kParamMarker);
    EXPECT_EQ(s.block.magic, kParamMagic);
    EXPECT_EQ(s.block.magicEnd, kParamMagic);
    EXPECT_EQ(s.block.baudBinary, 38400);
    EXPECT_EQ(s.block.lpOnTime, 300u);
    EXPECT_EQ(s.block.altitude1902, 500);
}

// An empty span and one too short for the firmware info are both accepted, and the block is
// converted all the same. The short span does hold the complete word at offset 4, so the final
// comparison of image guards against converting the info in part.
TEST(ParamBlockConversion, WithoutFirmwareInfoConvertsTheBlockOnly) {
    auto image = test::readSampleBlock();
    ParamBlock block;
    std::memcpy(&block, image.data(), sizeof block);
    paramBlockToHost(block, {});
    EXPECT_EQ(block.magicEnd, kParamMagic);
    paramBlockToImage(block, std::span(image).subspan(kParamBlockBytes, 8));  // too short: none
    // Only the copy in block was converted, so the front of image still holds the original bytes
    // to compare with.
    EXPECT_EQ(std::memcmp(&block, image.data(), sizeof block), 0);
    EXPECT_EQ(image, test::readSampleBlock());
}

// The view is given out only when the whole firmware info fits behind its location. The three
// empty results cover a location that was not set, one too close to the end and one beyond it.
TEST(FirmwareInfoBytes, FollowsTheImageAndStaysInsideItsBuffer) {
    FirmwareImage image;
    image.buffer.assign(0x80000, 0xFF);
    EXPECT_TRUE(firmwareInfoBytes(image).empty());  // old style or nothing found

    // Places the info directly behind a block of 168 bytes that starts at 0x400.
    image.firmwareInfoLocation = 0x400 + 168;
    const auto info = firmwareInfoBytes(image);
    ASSERT_EQ(info.size(), kFirmwareInfoBytes);
    EXPECT_EQ(info.data(), image.buffer.data() + 0x400 + 168);

    // The start lies inside the buffer, but 8 bytes are left and the info needs more, since its
    // last word alone begins at offset 12.
    image.firmwareInfoLocation = image.buffer.size() - 8;
    EXPECT_TRUE(firmwareInfoBytes(image).empty());
    // With a location past the end, buffer size minus location wraps around to a huge unsigned
    // number and would seem to leave plenty of room. The location itself has to be checked too.
    image.firmwareInfoLocation = image.buffer.size() + 100;
    EXPECT_TRUE(firmwareInfoBytes(image).empty());
}

// ---- The Generic page's read-only settings ----

std::vector<std::string> items(RecordingPage& page, int32_t control) {
    std::vector<std::string> labels;
    for (const auto& item : page[control].items) {
        labels.push_back(item.first);
    }
    return labels;
}

// For these three settings the return value is 0 and the real result goes to the page: a text for
// the version, a list of labels for the other two.
TEST(FirmwareInfoSettings, ShowVersionCapabilitiesAndHardwareOfTheSample) {
    HostSample s;
    RecordingPage page(110);
    EXPECT_EQ(getSettingValue(page, s.edited(), control::kSoftwareVersion), 0);
    EXPECT_EQ(getSettingValue(page, s.edited(), control::kSoftwareCapabilities), 0);
    EXPECT_EQ(getSettingValue(page, s.edited(), control::kRunsOnHardware), 0);
    EXPECT_EQ(page[control::kSoftwareVersion].text, "Version 2.3 042");
    EXPECT_EQ(items(page, control::kSoftwareCapabilities),
              (std::vector<std::string>{"Standard GPS Firmware", "Low Power Capabilities"}));
    EXPECT_EQ(items(page, control::kRunsOnHardware),
              (std::vector<std::string>{"Aspen", "Dogwood"}));
}

// Feeds chosen image bytes through the conversion and the settings, so byte order and decoding are
// tested together. The words start at offset 4 of the firmware info.
TEST(FirmwareInfoSettings, DecodeTheImageBytesOfEveryWord) {
    struct Case {
        std::array<uint8_t, 12> words;  // hardware, version, capabilities as image bytes
        std::string version;
        std::vector<std::string> capabilities;
        std::vector<std::string> hardware;
    };
    // In the first row 01 02 00 2A gives 1.2 and 0x002A, which is 42 padded to three digits. The
    // second row sets all bits except those that have a label: the low three of the capabilities
    // and the low two of each hardware half. It must list nothing and must not cut 65535 short.
    // The third row sets exactly those label bits.
    const Case cases[] = {
        {{0, 0, 0, 0, 0x01, 0x02, 0x00, 0x2A, 0, 0, 0, 0}, "Version 1.2 042", {}, {}},
        {{0xFF, 0xFC, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8},
         "Version 255.255 65535",
         {},
         {}},
        {{0x00, 0x03, 0x00, 0x03, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07},
         "Version 10.0 256",
         {"Standard GPS Firmware", "Logging Option", "Low Power Capabilities"},
         {"Aspen", "Cedar", "Birch", "Dogwood"}},
    };
    for (const Case& c : cases) {
        HostSample s;
        std::copy(c.words.begin(), c.words.end(), s.image.begin() + kParamBlockBytes + 4);
        // The block is loaded from the image again because HostSample has already converted it.
        // paramBlockToHost swaps whatever it is given, so a second pass over the converted block
        // would put it back into image order.
        std::memcpy(&s.block, s.image.data(), sizeof s.block);
        paramBlockToHost(s.block, s.info());

        RecordingPage page(110);
        getSettingValue(page, s.edited(), control::kSoftwareVersion);
        getSettingValue(page, s.edited(), control::kSoftwareCapabilities);
        getSettingValue(page, s.edited(), control::kRunsOnHardware);
        EXPECT_EQ(page[control::kSoftwareVersion].text, c.version);
        EXPECT_EQ(items(page, control::kSoftwareCapabilities), c.capabilities) << c.version;
        EXPECT_EQ(items(page, control::kRunsOnHardware), c.hardware) << c.version;
    }
}

// Without firmware info the getter still returns 0, just as it does on success, so only the
// untouched page shows that nothing was read.
TEST(FirmwareInfoSettings, WithoutFirmwareInfoFillNothing) {
    HostSample s;
    const EditedBlock withoutInfo{s.block, std::nullopt};
    RecordingPage page(110);
    for (int32_t id : {1002, 1003, 1004}) {
        EXPECT_EQ(getSettingValue(page, withoutInfo, id), 0);
    }
    EXPECT_FALSE(page[control::kSoftwareVersion].textSet);
    EXPECT_TRUE(page[control::kSoftwareCapabilities].items.empty());
    EXPECT_TRUE(page[control::kRunsOnHardware].items.empty());
}

// ---- Reads and writes by identifier ----

struct Plain {
    int32_t id;
    // Counted from the start of ParamBlock; together with size it bounds the bytes that a write to
    // this setting may change.
    std::size_t offset;
    std::size_t size;
    int32_t sampleValue;
};

// Settings stored as they stand, where they lie in the block, and what the
// sample holds.
const Plain kPlain[] = {
    {1000, 13, 1, 0},     {1001, 15, 1, 1},    {1005, 12, 1, 3},    {1006, 14, 1, 5},
    {1100, 20, 2, 38400}, {1200, 22, 2, 4800}, {1302, 60, 4, 300},  {1400, 32, 2, 9600},
    {1401, 24, 2, 9600},  {1402, 30, 2, 1},    {1403, 26, 2, 8},    {1404, 28, 2, 0},
    {1405, 52, 2, 21},    {1500, 74, 1, 0},    {1501, 75, 1, 0},    {1502, 72, 2, 150},
    {1503, 70, 1, 0},     {1504, 77, 1, 30},   {1505, 76, 1, 60},   {1507, 69, 1, 1},
    {1508, 79, 1, 1},     {1600, 80, 1, 0},    {1601, 81, 1, 10},   {1602, 82, 1, 10},
    {1603, 83, 1, 8},     {1700, 84, 1, 0},    {1701, 85, 1, 30},   {1800, 86, 2, 50},
    {1801, 88, 2, 75},    {1802, 90, 1, 26},   {1803, 91, 1, 30},   {1902, 98, 2, 500},
    {1903, 93, 1, 5},     {1904, 92, 1, 10},   {1905, 94, 2, 1000},
};

// Reading back alone would not notice a getter and setter that share the same wrong offset.
// Comparing all bytes outside the row's range does, and it also catches a write that is too wide.
TEST(SettingValues, PlainSettingsReadAndWriteTheirOwnField) {
    for (const Plain& p : kPlain) {
        HostSample s;
        RecordingPage page;
        EXPECT_EQ(getSettingValue(page, s.edited(), p.id), p.sampleValue) << p.id;

        const auto before = s.blockBytes();
        // The test values leave the top bit of each width clear, so they read back the same from
        // signed and unsigned fields. Their bytes differ, so a write in the wrong order shows.
        const int32_t value = p.size == 1 ? 0x5A : p.size == 2 ? 0x1234 : 0x12345678;
        EXPECT_EQ(setSettingValue(page, s.block, p.id, value), 0) << p.id;
        EXPECT_EQ(getSettingValue(page, s.edited(), p.id), value) << p.id;
        const auto after = s.blockBytes();
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (i < p.offset || i >= p.offset + p.size) {
                EXPECT_EQ(after[i], before[i]) << p.id << " touched byte " << i;
            }
        }
    }
}

// Values arrive as int32_t and lose their upper bits in narrower fields; the field's signedness
// then decides what is read back. 0xFFB5 is 65461, or 65461 - 65536 = -75 as a signed 16-bit
// number, while -1 in the unsigned baud rate reads 65535.
TEST(SettingValues, PlainSettingsExtendAndTruncateByFieldType) {
    HostSample s;
    RecordingPage page;
    // Signed 16-bit fields sign-extend; unsigned ones zero-extend.
    setSettingValue(page, s.block, control::kAltFixed, -975);
    EXPECT_EQ(getSettingValue(page, s.edited(), control::kAltFixed), -975);
    setSettingValue(page, s.block, control::kElevMaskNav, 0xFFB5);  // low 16 bits: -75
    EXPECT_EQ(getSettingValue(page, s.edited(), control::kElevMaskNav), -75);
    setSettingValue(page, s.block, control::kNmeaBaudrate, -1);
    EXPECT_EQ(getSettingValue(page, s.edited(), control::kNmeaBaudrate), 0xFFFF);
    // 0x109 does not fit the one-byte field: the low byte 9 is kept and the 1 above it must not
    // spill into the next byte.
    setSettingValue(page, s.block, control::kPortAProtocol, 0x109);
    EXPECT_EQ(getSettingValue(page, s.edited(), control::kPortAProtocol), 9);
    EXPECT_EQ(s.block.protocolPortC, 3);  // the neighbour is untouched
    // A 32-bit field has the same width as the value, so -2 comes back as -2 although the field is
    // unsigned.
    setSettingValue(page, s.block, control::kLpRfOn, -2);
    EXPECT_EQ(s.block.lpOnTime, 0xFFFFFFFEu);
    EXPECT_EQ(getSettingValue(page, s.edited(), control::kLpRfOn), -2);
}

TEST(SettingValues, FlagBitsChangeOnlyTheirBit) {
    struct Flag {
        int32_t id;
        uint16_t ParamBlock::*word;
        uint16_t mask;
    };
    const Flag flags[] = {
        {1102, &ParamBlock::outputFlags, 0x0001}, {1101, &ParamBlock::outputFlags, 0x0002},
        {1103, &ParamBlock::outputFlags, 0x0004}, {1910, &ParamBlock::navFlags, 0x0001},
        {1911, &ParamBlock::navFlags, 0x0002},
    };
    for (const Flag& f : flags) {
        // All bits clear shows a stray bit being set, all bits set shows one being lost, and
        // 0xA5A5 mixes both.
        for (uint16_t start : {uint16_t{0x0000}, uint16_t{0xFFFF}, uint16_t{0xA5A5}}) {
            HostSample s;
            RecordingPage page;
            s.block.*f.word = start;
            EXPECT_EQ(getSettingValue(page, s.edited(), f.id), (start & f.mask) ? 1 : 0) << f.id;
            // Any nonzero value counts as on and must not be stored as a number. With mask 0x0002,
            // writing 7 turns 0xA5A5 into 0xA5A7, the one masked bit added.
            setSettingValue(page, s.block, f.id, 7);
            EXPECT_EQ(s.block.*f.word, start | f.mask) << f.id;
            EXPECT_EQ(getSettingValue(page, s.edited(), f.id), 1);
            setSettingValue(page, s.block, f.id, 0);
            EXPECT_EQ(s.block.*f.word, start & ~f.mask) << f.id;
            EXPECT_EQ(getSettingValue(page, s.edited(), f.id), 0);
        }
    }
    HostSample s;
    RecordingPage page;
    // The value 1 goes to the setting's own bit, 0x0004, and is not combined with the word
    // directly: 0x0001 becomes 0x0005.
    s.block.outputFlags = 0x0001;
    setSettingValue(page, s.block, control::kOutputBpsMsg, 1);
    EXPECT_EQ(s.block.outputFlags, 0x0005);
}

// Bit 7 of the byte is the checksum flag and the low seven bits are the period, so 0x85 is
// checksum on, period 5. Each setter has to keep the other part, which makes both of them read,
// change and write back the byte.
TEST(SettingValues, NmeaPeriodAndChecksumShareTheMessageByte) {
    for (int message = 0; message < 6; ++message) {
        HostSample s;
        RecordingPage page;
        const int32_t period = 1210 + message;
        const int32_t checksum = 1220 + message;
        s.block.nmeaMessages[message] = 0x85;
        EXPECT_EQ(getSettingValue(page, s.edited(), period), 5);
        EXPECT_EQ(getSettingValue(page, s.edited(), checksum), 1);
        setSettingValue(page, s.block, period, 10);
        EXPECT_EQ(s.block.nmeaMessages[message], 0x8A);
        // 130 is 0x82, of which the low seven bits, 2, are stored. The checksum bit was already
        // set, so this step cannot tell whether bit 7 of the value leaked through; the repeat with
        // the checksum cleared can.
        setSettingValue(page, s.block, period, 130);
        EXPECT_EQ(s.block.nmeaMessages[message], 0x82);
        setSettingValue(page, s.block, checksum, 0);
        EXPECT_EQ(s.block.nmeaMessages[message], 0x02);
        setSettingValue(page, s.block, checksum, 2);
        EXPECT_EQ(s.block.nmeaMessages[message], 0x82);
        setSettingValue(page, s.block, checksum, 0);
        setSettingValue(page, s.block, period, 130);  // bit 7 of the value is not the checksum
        EXPECT_EQ(s.block.nmeaMessages[message], 0x02);
        for (int other = 0; other < 6; ++other) {
            if (other != message) {
                EXPECT_EQ(s.block.nmeaMessages[other], HostSample().block.nmeaMessages[other]);
            }
        }
    }
}

// Mode 5 decides alone and reads as 0 whatever pushToFix holds. For other modes pushToFix decides:
// 1 reads as 2, and 0 reads as 1, also for the mode 7 that the setter does not write.
TEST(SettingValues, LpModeReadsFromBothFields) {
    struct Case {
        uint32_t mode;
        uint16_t pushToFix;
        int32_t expected;
    };
    for (const Case& c :
         {Case{5, 1, 0}, Case{5, 0, 0}, Case{0, 1, 2}, Case{7, 0, 1}, Case{0, 0, 1}}) {
        HostSample s;
        RecordingPage page;
        s.block.lpMode = c.mode;
        s.block.pushToFix = c.pushToFix;
        EXPECT_EQ(getSettingValue(page, s.edited(), control::kLpMode), c.expected)
            << c.mode << "/" << c.pushToFix;
    }
}

// A write sets both fields, so no old pushToFix is left behind. Value 3 stores the same pair as
// value 1 and would read back as 1, but it disables the period and on-time controls where 1
// enables them.
TEST(SettingValues, LpModeWritesCanonicalValuesAndEnablesTheCycleOnlyForTricklePower) {
    struct Case {
        int32_t value;
        uint32_t mode;
        uint16_t pushToFix;
        bool cycleEnabled;
    };
    for (const Case& c :
         {Case{0, 5, 0, false}, Case{1, 0, 0, true}, Case{2, 0, 1, false}, Case{3, 0, 0, false}}) {
        HostSample s;
        RecordingPage page(113);
        // The controls start in the opposite state, and the fields below hold 7 and 9, which no
        // case expects. A setter that skips one of them therefore fails.
        page[control::kLpPeriod].enabled = !c.cycleEnabled;
        page[control::kLpRfOn].enabled = !c.cycleEnabled;
        s.block.lpMode = 7;
        s.block.pushToFix = 9;
        EXPECT_EQ(setSettingValue(page, s.block, control::kLpMode, c.value), 0);
        EXPECT_EQ(s.block.lpMode, c.mode) << c.value;
        EXPECT_EQ(s.block.pushToFix, c.pushToFix) << c.value;
        EXPECT_EQ(page[control::kLpPeriod].enabled, c.cycleEnabled) << c.value;
        EXPECT_EQ(page[control::kLpRfOn].enabled, c.cycleEnabled) << c.value;
    }
}

// The block stores on and off times in milliseconds, not the period. Reading divides the sum: 300
// + 800 = 1100 gives 1. Writing keeps the on time and adjusts the off time: 20 * 1000 - 300 =
// 19700.
TEST(SettingValues, LpPeriodIsOnTimePlusOffTimeInWholeSeconds) {
    HostSample s;
    RecordingPage page;
    s.block.lpOnTime = 300;
    s.block.lpOffTime = 800;
    EXPECT_EQ(getSettingValue(page, s.edited(), control::kLpPeriod), 1);
    setSettingValue(page, s.block, control::kLpPeriod, 20);
    EXPECT_EQ(s.block.lpOffTime, 19700u);
    EXPECT_EQ(s.block.lpOnTime, 300u);

    s.block.lpOnTime = 200;
    s.block.lpOffTime = 800;
    // A new on time does not adjust the off time to hold the period. The sum grows from 1000 to
    // 1700, which still reads as 1 because the division drops the remainder.
    setSettingValue(page, s.block, control::kLpRfOn, 900);
    EXPECT_EQ(s.block.lpOffTime, 800u);
    EXPECT_EQ(getSettingValue(page, s.edited(), control::kLpPeriod), 1);

    // The sum is taken unsigned, as the receiver does.
    s.block.lpOnTime = 0xFFFFFC18;  // -1000
    // The sum wraps modulo 2^32 to 2000, hence 2 seconds. Writing 1 wraps the same way: 1000 minus
    // an on time of -1000 gives an off time of 2000.
    s.block.lpOffTime = 3000;
    EXPECT_EQ(getSettingValue(page, s.edited(), control::kLpPeriod), 2);
    setSettingValue(page, s.block, control::kLpPeriod, 1);
    EXPECT_EQ(s.block.lpOffTime, 2000u);
}

// The zero mark follows the whole value, not the stored byte. 0x100 is cut to 0 when stored, yet
// the mark stays 0 because the value given was not zero.
TEST(SettingValues, DrTimeoutAlsoMarksAZeroTimeout) {
    HostSample s;
    RecordingPage page;
    for (auto [value, stored, zero] : {std::tuple{0, 0, 1}, {15, 15, 0}, {0x100, 0, 0}}) {
        // 7 is neither of the expected marks, so the setter must write the mark for zero and
        // nonzero values alike.
        s.block.drTimeoutZero = 7;
        setSettingValue(page, s.block, control::kDrTimeout, value);
        EXPECT_EQ(s.block.drTimeout, stored) << value;
        EXPECT_EQ(s.block.drTimeoutZero, zero) << value;
        EXPECT_EQ(getSettingValue(page, s.edited(), control::kDrTimeout), stored);
    }
}

// Nonzero is tested on the full width, both ways. The stored 0x0100 has an empty low byte and
// still reads as 1; 0x10000 has empty low 16 bits, so it must be reduced to 1 before it is
// narrowed.
TEST(SettingValues, Setting1901IsANormalisedFlag) {
    HostSample s;
    RecordingPage page;
    s.block.flag1901 = 0x0100;
    EXPECT_EQ(getSettingValue(page, s.edited(), control::kFlag1901), 1);
    setSettingValue(page, s.block, control::kFlag1901, 0x10000);
    EXPECT_EQ(s.block.flag1901, 1);
    setSettingValue(page, s.block, control::kFlag1901, 0);
    EXPECT_EQ(s.block.flag1901, 0);
    EXPECT_EQ(getSettingValue(page, s.edited(), control::kFlag1901), 0);
}

// For 1500, a value of 0 or less enables 1501 alone, 1 lets altModeOpt decide about 1502, and 2
// disables both. Compared unsigned, -1 would be a huge number and fall on the wrong side.
TEST(SettingValues, ChoicesEnableTheirDependentControls) {
    struct Case {
        int32_t id;
        int32_t value;
        uint8_t altModeOpt;
        std::map<int32_t, bool> enabled;
    };
    const Case cases[] = {
        {1500, 0, 1, {{1501, true}, {1502, false}}},
        {1500, 1, 1, {{1501, true}, {1502, true}}},
        {1500, 1, 0, {{1501, true}, {1502, false}}},
        {1500, 2, 1, {{1501, false}, {1502, false}}},
        {1500, -1, 1, {{1501, true}, {1502, false}}},  // signed comparison
        {1501, 1, 0, {{1502, true}}},
        {1501, 0, 1, {{1502, false}}},
        {1600, 0, 0, {{1601, false}, {1602, true}, {1603, true}}},
        {1600, 1, 0, {{1601, false}, {1602, true}, {1603, false}}},
        {1600, 2, 0, {{1601, false}, {1602, false}, {1603, true}}},
        {1600, 3, 0, {{1601, true}, {1602, false}, {1603, false}}},
        {1600, 4, 0, {{1601, false}, {1602, false}, {1603, false}}},
    };
    for (const Case& c : cases) {
        // Both start states are tried, so the setter has to enable and disable explicitly; a
        // control that merely kept its state would fail in one of the two runs.
        for (bool startEnabled : {true, false}) {
            HostSample s;
            RecordingPage page;
            for (const auto& entry : c.enabled) {
                page.add(entry.first, ControlKind::Slider);
                page[entry.first].enabled = startEnabled;
            }
            // The result must follow the value being written, not what the block held before: 1501
            // = 1 enables 1502 although altMode is 2 and altModeOpt is 0.
            s.block.altMode = 2;
            s.block.altModeOpt = c.altModeOpt;
            EXPECT_EQ(setSettingValue(page, s.block, c.id, c.value), 0);
            for (const auto& [id, enabled] : c.enabled) {
                EXPECT_EQ(page[id].enabled, enabled) << c.id << "=" << c.value << " control " << id;
            }
        }
    }
}

TEST(SettingValues, EnablingAControlThePageLacksIsHarmless) {
    HostSample s;
    RecordingPage page;  // no controls at all
    EXPECT_EQ(setSettingValue(page, s.block, control::kDopMode, 2), 0);
    EXPECT_EQ(setSettingValue(page, s.block, control::kLpMode, 1), 0);
    // Looking up a missing control must not create it either, as operator[] of a std::map would.
    EXPECT_TRUE(page.controls.empty());
}

// Most of these identifiers sit right beside a known range, such as 1209 and 1216 around 1210 to
// 1215, to catch bounds that are off by one. A read of 0 is also a valid value, so only the -1
// from the setter tells that an identifier is unknown.
TEST(SettingValues, UnknownIdentifiersReadZeroAndAreRefused) {
    for (int32_t id : {0,    999,  1007, 1104, 1201, 1209, 1216, 1219, 1226, 1303, 1406,
                       1509, 1604, 1702, 1804, 1900, 1906, 1909, 1912, 1999, 3302}) {
        HostSample s;
        RecordingPage page(110);
        const auto before = s.blockBytes();
        EXPECT_EQ(getSettingValue(page, s.edited(), id), 0) << id;
        EXPECT_EQ(setSettingValue(page, s.block, id, 1), -1) << id;
        EXPECT_EQ(s.blockBytes(), before) << id;
        EXPECT_TRUE(page.events.empty()) << id;
    }
}

// Sweeps every identifier from 900 to 2100, so a setting that is added or dropped in this range
// has to be changed here too. The read-only 1002 to 1004 belong to the known ones: a write to them
// returns 0 and leaves the block as it was.
TEST(SettingValues, EveryKnownIdentifierIsAcceptedAndTheReadOnlyOnesChangeNothing) {
    std::set<int32_t> known = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1200,
                               1300, 1301, 1302, 1700, 1701, 1910, 1911};
    for (int32_t id = 1100; id <= 1103; ++id) known.insert(id);
    for (int32_t id = 1210; id <= 1215; ++id) known.insert(id);
    for (int32_t id = 1220; id <= 1225; ++id) known.insert(id);
    for (int32_t id = 1400; id <= 1405; ++id) known.insert(id);
    for (int32_t id = 1500; id <= 1508; ++id) known.insert(id);
    for (int32_t id = 1600; id <= 1603; ++id) known.insert(id);
    for (int32_t id = 1800; id <= 1803; ++id) known.insert(id);
    for (int32_t id = 1901; id <= 1905; ++id) known.insert(id);
    for (int32_t id = 900; id <= 2100; ++id) {
        HostSample s;
        RecordingPage page;
        EXPECT_EQ(setSettingValue(page, s.block, id, 1), known.count(id) ? 0 : -1) << id;
    }
    for (int32_t id : {1002, 1003, 1004}) {
        HostSample s;
        RecordingPage page;
        const auto before = s.blockBytes();
        EXPECT_EQ(setSettingValue(page, s.block, id, 12345), 0);
        EXPECT_EQ(s.blockBytes(), before);
    }
}

}  // namespace
}  // namespace korvel
