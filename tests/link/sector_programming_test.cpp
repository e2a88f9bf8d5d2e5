// SPDX-License-Identifier: MIT
#include "link/sector_programming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/timeouts.h"
#include "download/receiver_port.h"
#include "image/srecord.h"
#include "link/flash_table.h"
#include "link/loader_commands.h"
#include "sim/simulator.h"
#include "support/recording_ui.h"
#include "support/stop_guard.h"

namespace korvel {
namespace {

constexpr uint32_t kBottom4M = 0x000122BA;
constexpr uint32_t kTop4M = 0x000122B9;

uint32_t le32(const std::string& s, std::size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
           static_cast<uint8_t>(s[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// The loader commands in what the receiver got, as "Es 0a000000 4000",
// "Ef 8000", "EW" ...; block data are left out.
std::vector<std::string> commandsIn(const std::string& wire) {
    static const std::map<std::string, int> kArgs{{"Es", 2}, {"EE", 1}, {"Ef", 1},
                                                  {"EW", 0}, {"Ec", 2}, {"ES", 2}};
    std::vector<std::string> commands;
    for (std::size_t at = 0; at + 2 <= wire.size();) {
        const std::string name = wire.substr(at, 2);
        const auto known = kArgs.find(name);
        if (known == kArgs.end()) {
            commands.push_back("? " + wire.substr(at));
            break;
        }
        at += 2;
        std::string text = name;
        uint32_t last = 0;
        for (int i = 0; i < known->second; ++i, at += 4) {
            last = le32(wire, at);
            char hex[16];
            std::snprintf(hex, sizeof hex, i == 0 && known->second == 2 ? " %08x" : " %x", last);
            if (name == "EE") std::snprintf(hex, sizeof hex, " %08x", last);
            text += hex;
        }
        if (name == "Ef") at += last;
        commands.push_back(text);
    }
    return commands;
}

std::vector<uint8_t> pattern(std::size_t size) {
    std::vector<uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 9) + 1);
    return data;
}

struct Scenario {
    uint32_t flashId = kBottom4M;
    std::vector<int> filledSectors;  // sectors holding data before programming
    std::size_t imageLength = 0;
    bool keepUserdata = false;
    long bupSector = 10;
    std::vector<int> badChecksumSectors;
    bool skipUnchanged = false;
    bool flashHoldsImage = false;  // the flash starts as writing the image leaves it
    std::function<void(std::vector<uint8_t>&)> editImage = {};   // the image's buffer
    std::function<void(std::vector<uint8_t>&)> touchFlash = {};  // then the flash
};

struct Outcome {
    int result = -1;
    std::vector<std::string> commands;
    std::vector<uint8_t> flash;
    std::vector<uint8_t> image;
    std::vector<std::string> log;
    std::vector<std::string> statuses;
    int32_t watchdog = 0;
    uint64_t bytesToWrite = 0;
    uint64_t bytesWritten = 0;
    uint32_t sectorsWritten = 0;
    uint32_t sectorsSkipped = 0;
    bool flashTouched = false;
};

using test::StopGuard;

Outcome program(const Scenario& setup) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("korvel-sectors-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    FirmwareImage image;
    image.buffer.assign(kImageSize, 0xFF);
    const auto data = pattern(setup.imageLength);
    std::copy(data.begin(), data.end(), image.buffer.begin());
    if (setup.editImage) setup.editImage(image.buffer);
    image.startAddress = kFlashBase;
    image.length = static_cast<uint32_t>(setup.imageLength);
    image.flashId = setup.flashId;

    const uint32_t flashSize =
        flashSectorAddress(setup.flashId, flashSectorCount(setup.flashId)) - kFlashBase;
    std::vector<uint8_t> initial(flashSize, 0xFF);
    if (setup.flashHoldsImage)
        std::copy_n(image.buffer.begin(), std::min<std::size_t>(flashSize, kImageSize),
                    initial.begin());
    for (const int s : setup.filledSectors) {
        const uint32_t at = flashSectorAddress(setup.flashId, static_cast<uint8_t>(s)) - kFlashBase;
        std::fill_n(initial.begin() + at, 16, 0x5A);
    }
    if (setup.touchFlash) setup.touchFlash(initial);
    const auto flashIn = (dir / "flash.bin").string();
    std::ofstream(flashIn, std::ios::binary)
        .write(reinterpret_cast<const char*>(initial.data()),
               static_cast<std::streamsize>(initial.size()));

    kvsim::SimOptions options;
    options.startInLoader = true;
    options.flashId = setup.flashId;
    options.flashIn = flashIn;
    options.badChecksumSectors = setup.badChecksumSectors;
    kvsim::Simulator sim(options);

    test::RecordingUi ui;
    Context ctx;
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    ctx.reporter.watchdog.start(2, kWatchdogAtStart);
    // The receiver in this process, without a pty between.
    const std::unique_ptr<MemoryLine> port =
        sim.openInMemory(receiverPortSetup(ctx, {.portName = "kvsim", .device = "kvsim"}));
    sim.start();

    Outcome out;
    {
        StopGuard guard(ctx);
        out.result = programSectors(ctx.reporter, *port, image,
                                    {.reservedSector = setup.bupSector,
                                     .keepUserData = setup.keepUserdata,
                                     .skipUnchanged = setup.skipUnchanged});
    }
    out.watchdog = ctx.reporter.watchdog.left();
    out.bytesToWrite = ctx.reporter.facts.bytesToWrite;
    out.bytesWritten = ctx.reporter.facts.bytesWritten;
    out.sectorsWritten = ctx.reporter.facts.sectorsWritten;
    out.sectorsSkipped = ctx.reporter.facts.sectorsSkipped;
    out.flashTouched = ctx.reporter.facts.flashTouched;
    port->close();
    out.commands = commandsIn(sim.bytesFromTool());
    out.flash = sim.flash();
    sim.stop();
    out.image = image.buffer;
    out.log = ui.logLines();
    for (const auto& e : ui.events())
        if (e.rfind("status:", 0) == 0) out.statuses.push_back(e.substr(7));
    std::filesystem::remove_all(dir);
    return out;
}

bool sectorIs(const Outcome& out, uint32_t flashId, int sector, const std::vector<uint8_t>& want) {
    const uint32_t at = flashSectorAddress(flashId, static_cast<uint8_t>(sector)) - kFlashBase;
    return std::equal(want.begin(), want.end(), out.flash.begin() + at);
}

std::vector<uint8_t> bytes(std::size_t n, uint8_t v) {
    return std::vector<uint8_t>(n, v);
}

TEST(ProgramSectors, BottomBootSmallImageWithBlankFilledAndKeptSectors) {
    Scenario setup;
    setup.imageLength = 0x5000;
    setup.filledSectors = {0, 2, 4, 10};
    setup.keepUserdata = true;
    setup.bupSector = 10;
    const Outcome out = program(setup);
    ASSERT_EQ(out.result, 0);

    const std::vector<std::string> want{
        "Es 0a000000 4000", "EE 0a000000", "Ef 4000", "EW", "Ec 0a000000 4000", "ES 0a000000 4000",
        // Blank: no erase, yet the block goes out whole, its tail from the filling.
        "Es 0a004000 2000", "Ef 2000", "Ec 0a004000 2000", "ES 0a004000 2000",
        "Es 0a006000 2000",   // data beyond the image: kept
        "Es 0a008000 8000",   // blank
        "Es 0a010000 10000",  // kept
        "Es 0a020000 10000", "Es 0a030000 10000", "Es 0a040000 10000", "Es 0a050000 10000",
        "Es 0a060000 10000",
        // The reserved sector is never kept.
        "Es 0a070000 10000", "EE 0a070000", "EW"};
    EXPECT_EQ(out.commands, want);

    const auto image = pattern(0x5000);
    EXPECT_TRUE(sectorIs(out, kBottom4M, 0, image));
    std::vector<uint8_t> second(image.begin() + 0x4000, image.end());
    second.resize(0x2000, 0xFF);
    EXPECT_TRUE(sectorIs(out, kBottom4M, 1, second));
    EXPECT_TRUE(sectorIs(out, kBottom4M, 2, bytes(16, 0x5A)));
    EXPECT_TRUE(sectorIs(out, kBottom4M, 4, bytes(16, 0x5A)));
    EXPECT_TRUE(sectorIs(out, kBottom4M, 10, bytes(0x10000, 0xFF)));

    EXPECT_EQ(std::count(out.log.begin(), out.log.end(), "  Sector 02 data kept!"), 1);
    EXPECT_EQ(std::count(out.log.begin(), out.log.end(), "  Sector 04 data kept!"), 1);
    EXPECT_EQ(out.log.front(), "- Writing Flash");
    EXPECT_EQ(out.watchdog, 80);
}

// What the progress display and a stop's report learn while programming runs.
TEST(ProgramSectors, FactsCountWhatWentIntoTheFlash) {
    struct Case {
        const char* name;
        Scenario setup;
        int result;
        uint64_t bytesToWrite, bytesWritten;
        uint32_t sectorsWritten;
        bool touched;
    };
    Scenario kept;  // sector 0 erased and written, 1 written, 2 and 4 kept, 10 erased
    kept.filledSectors = {0, 2, 4, 10};
    kept.imageLength = 0x5000;
    kept.keepUserdata = true;
    Scenario mismatch;  // sectors 0 to 2 hold 32 KiB; the mismatch in 3 stops it there
    mismatch.imageLength = 0x80000;
    mismatch.badChecksumSectors = {3};
    const Case cases[] = {
        {"KeptSectors", kept, 0, 0x5000, 0x5000, 3, true},
        {"NothingToDo", Scenario{}, 0, 0, 0, 0, false},
        {"MismatchInSectorThree", mismatch, 1, 0x80000, 0x8000, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = program(c.setup);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.bytesToWrite, c.bytesToWrite);
        EXPECT_EQ(out.bytesWritten, c.bytesWritten);
        EXPECT_EQ(out.sectorsWritten, c.sectorsWritten);
        EXPECT_EQ(out.flashTouched, c.touched);
    }
}

TEST(ProgramSectors, WithoutKeepEveryFilledSectorBeyondTheImageIsErasedAndNothingSent) {
    Scenario setup;
    setup.imageLength = 0x5000;
    setup.filledSectors = {2, 4, 9};
    setup.bupSector = 10;
    const Outcome out = program(setup);
    ASSERT_EQ(out.result, 0);
    for (const char* erased : {"0a006000", "0a010000", "0a060000"}) {
        const auto at =
            std::find(out.commands.begin(), out.commands.end(), std::string("EE ") + erased);
        ASSERT_NE(at, out.commands.end()) << erased;
        ASSERT_LT(at + 1, out.commands.end());
        EXPECT_EQ(at[1], "EW");
    }
    EXPECT_EQ(std::count_if(out.commands.begin(), out.commands.end(),
                            [](const std::string& c) { return c.rfind("Ef", 0) == 0; }),
              2);
    EXPECT_TRUE(sectorIs(out, kBottom4M, 2, bytes(0x2000, 0xFF)));
    EXPECT_TRUE(sectorIs(out, kBottom4M, 4, bytes(0x10000, 0xFF)));
    EXPECT_TRUE(std::none_of(out.log.begin(), out.log.end(), [](const std::string& l) {
        return l.find("kept") != std::string::npos;
    }));
}

TEST(ProgramSectors, TopBootLargeSectorsGoInTwoBlocksWithTheEraseAroundTheFirst) {
    Scenario setup;
    setup.flashId = kTop4M;
    setup.imageLength = 0x18000;
    setup.filledSectors = {0, 1};
    const Outcome out = program(setup);
    ASSERT_EQ(out.result, 0);
    const std::vector<std::string> head{
        "Es 0a000000 10000", "EE 0a000000", "Ef 8000", "EW", "Ec 0a000000 8000", "ES 0a000000 8000",
        "Ef 8000", "Ec 0a008000 8000", "ES 0a008000 8000",
        // The image ends after this sector's first block.
        "Es 0a010000 10000", "EE 0a010000", "Ef 8000", "EW", "Ec 0a010000 8000", "ES 0a010000 8000",
        "Es 0a020000 10000"};
    ASSERT_GE(out.commands.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(out.commands.begin(), out.commands.begin() + 16), head);
    EXPECT_EQ(out.commands.back(), "Es 0a07c000 4000");
    const auto image = pattern(0x18000);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), out.flash.begin()));
    EXPECT_TRUE(std::all_of(out.flash.begin() + 0x18000, out.flash.end(),
                            [](uint8_t v) { return v == 0xFF; }));
}

TEST(ProgramSectors, ChecksumMismatchStopsBeforeTheNextSector) {
    Scenario setup;
    setup.imageLength = 0x20000;
    setup.badChecksumSectors = {3};
    const Outcome out = program(setup);
    EXPECT_EQ(out.result, 1);
    ASSERT_FALSE(out.commands.empty());
    EXPECT_EQ(out.commands.back(), "ES 0a008000 8000");
    const std::regex crc(R"(  CRC error at 0x0a008000, bs=32768 \(([0-9a-f]{8})!=([0-9a-f]{8})\))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out.log.back(), m, crc)) << out.log.back();
    EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16) + 1, std::stoul(m[2].str(), nullptr, 16));
    EXPECT_TRUE(sectorIs(out, kBottom4M, 4, bytes(0x10000, 0xFF)));
}

TEST(ProgramSectors, StatusShowsAFinitePercentageUpToAHundred) {
    Scenario setup;
    setup.imageLength = 0x5000;
    setup.filledSectors = {0, 6};
    const Outcome out = program(setup);
    ASSERT_EQ(out.result, 0);
    const std::regex status(
        R"(Sector (\d+)/11: Transfer ([ \d]{3})% done \((\d+\.\d) kB/s\)( Erase)?)");
    std::vector<std::string> seen;
    for (const std::string& s : out.statuses) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(s, m, status)) << s;
        EXPECT_LE(std::stoi(m[2].str()), 100) << s;
        seen.push_back(m[1].str() + ":" + std::to_string(std::stoi(m[2].str())) + ":" + m[4].str());
    }
    // Sector 1's padded block counts as done up to its end, capped at 100;
    // the word after the rate says only that the flash is erasing meanwhile.
    const std::vector<std::string> want{"0:80:", "0:80: Erase", "1:100:", "6:100: Erase"};
    EXPECT_EQ(seen, want);
}

TEST(ProgrammedBytes, CountFromTheFlashBaseWithinTheBuffer) {
    FirmwareImage image;
    image.buffer.assign(kImageSize, 0xFF);
    image.startAddress = kFlashBase;
    image.length = 0x5000;
    EXPECT_EQ(imageEnd(image), 0x5000u);
    image.startAddress = kFlashBase + 0x100;
    EXPECT_EQ(imageEnd(image), 0x5100u);
    image.length = kImageSize;
    EXPECT_EQ(imageEnd(image), kImageSize);
}

TEST(ComparisonRanges, WholeRangeFirstThenPiecesWithBordersTwoBytesPastTheGrid) {
    const std::vector<FlashRange> eightKiB{
        {0x0A004000, 0x2000}, {0x0A004000, 2}, {0x0A004002, 0x1000}, {0x0A005002, 0xFFE}};
    EXPECT_EQ(comparisonRanges(0x0A004000, 0x2000), eightKiB);

    for (const uint32_t size : {0x2000u, 0x4000u, 0x8000u, 0x10000u}) {
        SCOPED_TRACE(size);
        const std::vector<FlashRange> ranges = comparisonRanges(0x0A030000, size);
        ASSERT_EQ(ranges.size(), size / 0x1000 + 2);
        EXPECT_EQ(ranges[0], (FlashRange{0x0A030000, size}));
        // The pieces follow each other without gap or overlap, in words.
        uint32_t next = 0x0A030000;
        for (std::size_t i = 1; i < ranges.size(); ++i) {
            EXPECT_EQ(ranges[i].address, next);
            EXPECT_LE(ranges[i].length, 0x1000u);
            EXPECT_EQ(ranges[i].length % 2, 0u);
            if (i > 1) {
                EXPECT_EQ((ranges[i].address - 0x0A030000) % 0x1000, 2u);
            }
            next += ranges[i].length;
        }
        EXPECT_EQ(next, 0x0A030000 + size);
    }
}

// Sector 6 of the bottom-boot device: 64 KiB at 0x0a030000, in two blocks.
constexpr uint32_t kSector6 = 0x30000;
constexpr uint32_t kSector6Size = 0x10000;

// Of two neighbouring big-endian words the first grows by 1 and the second
// shrinks by 7: every block checksum over a range that holds both stays as
// it was, so only a range border between them shows the change.
void plantCompensatedPair(std::vector<uint8_t>& bytes, std::size_t at) {
    const auto word = [&](std::size_t i) { return bytes[i] << 8 | bytes[i + 1]; };
    const auto set = [&](std::size_t i, int value) {
        bytes[i] = static_cast<uint8_t>(value >> 8);
        bytes[i + 1] = static_cast<uint8_t>(value);
    };
    ASSERT_LT(word(at), 0xFFFF);
    ASSERT_GE(word(at + 2), 7);
    set(at, word(at) + 1);
    set(at + 2, word(at + 2) - 7);
}

// The commands of a sector that is compared and found unchanged: the blank
// test, the whole sector, then pieces of 4 KiB from 2 bytes in.
std::vector<std::string> unchangedCommands(uint32_t offset, uint32_t size) {
    char text[64];
    std::vector<std::string> commands;
    const uint32_t address = kFlashBase + offset;
    for (const auto& [at, length] : std::vector<std::pair<uint32_t, uint32_t>>{
             {address, size}, {address, size}, {address, 2}}) {
        std::snprintf(text, sizeof text, "%s %08x %x", commands.empty() ? "Es" : "ES", at, length);
        commands.push_back(text);
    }
    for (uint32_t at = 2; at < size; at += 0x1000) {
        std::snprintf(text, sizeof text, "ES %08x %x", address + at, std::min(0x1000u, size - at));
        commands.push_back(text);
    }
    return commands;
}

// Sector 6 erased and written in its two blocks, after what came before.
std::vector<std::string> writtenSector6(std::vector<std::string> before) {
    for (const char* c : {"EE 0a030000", "Ef 8000", "EW", "Ec 0a030000 8000", "ES 0a030000 8000",
                          "Ef 8000", "Ec 0a038000 8000", "ES 0a038000 8000"})
        before.push_back(c);
    return before;
}

// The commands from the blank test of the sector at offset up to the next
// blank test.
std::vector<std::string> commandsOfSector(const Outcome& out, uint32_t offset, uint32_t size) {
    char blankTest[32];
    std::snprintf(blankTest, sizeof blankTest, "Es %08x %x", kFlashBase + offset, size);
    const auto first = std::find(out.commands.begin(), out.commands.end(), blankTest);
    if (first == out.commands.end()) return {};
    const auto next = std::find_if(first + 1, out.commands.end(),
                                   [](const std::string& c) { return c.rfind("Es ", 0) == 0; });
    return {first, next};
}

// Each row starts from a flash that holds what writing the image leaves,
// changed in one way, and looks at sector 6, at what was skipped and at the
// flash afterwards.
TEST(ProgramSectors, SkipUnchangedComparesEachSectorBeforeErasingIt) {
    const std::string all = "00 01 02 03 04 05 06 07 08 09 10";
    const std::string allBut6 = "00 01 02 03 04 05 07 08 09 10";
    struct Case {
        const char* name;
        Scenario setup;
        std::vector<std::string> sector6;  // empty: not compared as a whole
        std::string skipped;               // the closing line's list
        int result = 0;
        // The last command before sector 6's erase; empty: no such check.
        std::string beforeErase = {};
    };
    Scenario inPlace;
    inPlace.imageLength = 0x80000;
    inPlace.flashHoldsImage = true;
    inPlace.skipUnchanged = true;

    Scenario oneByte = inPlace;
    oneByte.touchFlash = [](std::vector<uint8_t>& f) { f[kSector6 + kSector6Size / 2] ^= 0x01; };
    // The pair straddles the border between the pieces at 0x0a036002 and
    // 0x0a037002.
    Scenario wholeCollides = inPlace;
    wholeCollides.touchFlash = [](std::vector<uint8_t>& f) {
        plantCompensatedPair(f, kSector6 + 0x7000);
    };
    Scenario blankAsTheImage = inPlace;
    blankAsTheImage.editImage = [](std::vector<uint8_t>& image) {
        std::fill_n(image.begin() + kSector6, kSector6Size, 0xFF);
    };
    Scenario blankWithData = inPlace;
    blankWithData.touchFlash = [](std::vector<uint8_t>& f) {
        std::fill_n(f.begin() + kSector6, kSector6Size, 0xFF);
    };
    Scenario endsInSector6 = inPlace;
    endsInSector6.imageLength = kSector6 + 0x4000;
    Scenario endsAndOldDataBeyond = endsInSector6;
    endsAndOldDataBeyond.touchFlash = [](std::vector<uint8_t>& f) { f[kSector6 + 0xC000] = 0; };
    Scenario answersWrong = inPlace;
    answersWrong.badChecksumSectors = {6};
    Scenario off = inPlace;
    off.skipUnchanged = false;

    const Case cases[] = {
        {"EverySectorHoldsItsImage", inPlace, unchangedCommands(kSector6, kSector6Size), all},
        {"OneByteInTheMiddle", oneByte, writtenSector6({"Es 0a030000 10000", "ES 0a030000 10000"}),
         allBut6},
        // The whole sector checksums the same; the first piece with a
        // change does not, and asking stops there.
        {"WholeSectorCollides", wholeCollides, {}, allBut6, 0, "ES 0a036002 1000"},
        // Blank, and blank is what the image wants: the blank test was the
        // comparison.
        {"BlankAsTheImageWants", blankAsTheImage, {"Es 0a030000 10000"}, all},
        {"BlankButTheImageHasData",
         blankWithData,
         {"Es 0a030000 10000", "Ef 8000", "Ec 0a030000 8000", "ES 0a030000 8000", "Ef 8000",
          "Ec 0a038000 8000", "ES 0a038000 8000"},
         allBut6},
        // The image ends in the first block; the second block must read
        // erased, as writing would leave it.
        {"ImageEndsInTheSector", endsInSector6, unchangedCommands(kSector6, kSector6Size),
         "00 01 02 03 04 05 06"},
        {"ImageEndsInTheSectorWithOldDataBehind",
         endsAndOldDataBeyond,
         {"Es 0a030000 10000", "ES 0a030000 10000", "EE 0a030000", "Ef 8000", "EW",
          "Ec 0a030000 8000", "ES 0a030000 8000"},
         "00 01 02 03 04 05"},
        // A loader whose checksum never matches makes no sector look
        // unchanged; the block check then fails as it would without skipping.
        {"WrongChecksumAnswers",
         answersWrong,
         {"Es 0a030000 10000", "ES 0a030000 10000", "EE 0a030000", "Ef 8000", "EW",
          "Ec 0a030000 8000", "ES 0a030000 8000"},
         "00 01 02 03 04 05",
         1},
        {"OffWritesAsEver", off, writtenSector6({"Es 0a030000 10000"}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = program(c.setup);
        EXPECT_EQ(out.result, c.result);
        const std::vector<std::string> sector6 = commandsOfSector(out, kSector6, kSector6Size);
        if (!c.sector6.empty()) {
            EXPECT_EQ(sector6, c.sector6);
        }
        if (!c.beforeErase.empty()) {
            const auto erase = std::find(sector6.begin(), sector6.end(), "EE 0a030000");
            ASSERT_NE(erase, sector6.end());
            ASSERT_GE(erase - sector6.begin(), 3);
            EXPECT_EQ(erase[-1], c.beforeErase);
            EXPECT_EQ(sector6[1], "ES 0a030000 10000");
            EXPECT_EQ(sector6[2], "ES 0a030000 2");
        }

        // One line per skipped sector as it goes, and the list at the end.
        std::string listed;
        for (const std::string& line : out.log) {
            std::smatch m;
            if (std::regex_match(
                    line, m,
                    std::regex(
                        R"(  Sector (\d\d) unchanged \((compared by checksum|blank)\), skipped)")))
                listed += (listed.empty() ? "" : " ") + m[1].str();
        }
        EXPECT_EQ(listed, c.skipped);
        const uint32_t count = static_cast<uint32_t>((c.skipped.size() + 1) / 3);
        EXPECT_EQ(out.sectorsSkipped, count);
        // The status line names the sector under comparison.
        EXPECT_EQ(std::count(out.statuses.begin(), out.statuses.end(), "Sector 6/11: Compare"),
                  c.setup.skipUnchanged ? 1 : 0);
        if (c.result != 0) continue;
        if (c.setup.skipUnchanged) {
            EXPECT_EQ(out.log.back(), "  Skipped " + std::to_string(count) +
                                          " of 11 sectors as unchanged" +
                                          (count ? ": " + c.skipped : ""));
        } else {
            EXPECT_TRUE(std::none_of(out.log.begin(), out.log.end(), [](const std::string& l) {
                return l.find("unchanged") != std::string::npos;
            }));
        }
        // Whatever was skipped or written, the flash holds what writing the
        // image leaves, and everything counted as to be sent was sent.
        EXPECT_TRUE(out.flash == out.image);
        EXPECT_EQ(out.bytesToWrite, out.bytesWritten);
    }
}

}  // namespace
}  // namespace korvel
