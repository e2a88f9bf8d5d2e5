// SPDX-License-Identifier: MIT
#include "link/sector_programming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "download/receiver_port.h"
#include "image/srecord.h"
#include "link/flash_table.h"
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
    uint16_t bupSector = 10;
    std::vector<int> badChecksumSectors;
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
    bool flashTouched = false;
};

using test::StopGuard;

Outcome program(const Scenario& setup) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("korvel-sectors-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const uint32_t flashSize =
        flashSectorAddress(setup.flashId, flashSectorCount(setup.flashId)) - kFlashBase;
    std::vector<uint8_t> initial(flashSize, 0xFF);
    for (const int s : setup.filledSectors) {
        const uint32_t at = flashSectorAddress(setup.flashId, static_cast<uint8_t>(s)) - kFlashBase;
        std::fill_n(initial.begin() + at, 16, 0x5A);
    }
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
    sim.start();

    test::RecordingUi ui;
    Context ctx;
    ctx.ui = &ui;
    ctx.settings.keepUserdata = setup.keepUserdata;
    ctx.settings.timeoutFactor = 2;
    ctx.bupSector = setup.bupSector;
    SerialPort port = openReceiverPort(ctx, sim.devicePath(), 38400);
    EXPECT_TRUE(port.isOpen());

    FirmwareImage image;
    image.buffer.assign(kImageSize, 0xFF);
    const auto data = pattern(setup.imageLength);
    std::copy(data.begin(), data.end(), image.buffer.begin());
    image.startAddress = kFlashBase;
    image.length = static_cast<uint32_t>(setup.imageLength);
    image.flashId = setup.flashId;

    Outcome out;
    {
        StopGuard guard(ctx);
        out.result = programSectors(ctx, port, image);
    }
    out.watchdog = ctx.watchdogCounter;
    out.bytesToWrite = ctx.facts.bytesToWrite;
    out.bytesWritten = ctx.facts.bytesWritten;
    out.sectorsWritten = ctx.facts.sectorsWritten;
    out.flashTouched = ctx.facts.flashTouched;
    closeUart(port);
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
        R"(Sector (\d+)/11: Transfer ([ \d]{3})% done \((\d+\.\d) kB/s\) (Transfer|Erase))");
    std::vector<std::string> seen;
    for (const std::string& s : out.statuses) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(s, m, status)) << s;
        EXPECT_LE(std::stoi(m[2].str()), 100) << s;
        seen.push_back(m[1].str() + ":" + std::to_string(std::stoi(m[2].str())) + ":" + m[4].str());
    }
    // Sector 1's padded block counts as done up to its end, capped at 100.
    const std::vector<std::string> want{"0:80:Transfer", "0:80:Erase", "1:100:Transfer",
                                        "6:100:Erase"};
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

}  // namespace
}  // namespace korvel
