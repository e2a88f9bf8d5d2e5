// SPDX-License-Identifier: MIT
#include "image/firmware_image.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "download/context.h"
#include "image/srecord.h"
#include "support/recording_ui.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Builds synthetic flash images with parameter-block markers, writes them as S3 files into a
// scratch directory and checks what loading, marker lookup and saving make of them. putMarker lays
// a block over the fill from content, writeImage puts the result on disk, and loadFirmwareImage
// reads it back into a FirmwareImage. A RecordingUi behind the Reporter collects log lines,
// message boxes and progress for the checks. The Reporter holds plain pointers to that recorder,
// so it must be pointed at a live one before each load or save.
enum class Block { OldStyle, NewStyle, BadLastWord };

// Writes the block piece by piece: marker at +0, clock at +4, second marker at +8, magic word at
// +16 and closing magic word at +164. The copies have no bounds check, so the caller must leave
// room for the chosen style; an old-style block at kImageSize - 12 ends exactly with the image.
void putMarker(std::vector<uint8_t>& image, std::size_t at, Block block) {
    std::copy(kMarkerBytes.begin(), kMarkerBytes.end(), image.begin() + at);
    const uint8_t clock[4] = {0x00, 0x01, 0x77, 0x00};
    std::copy(clock, clock + 4, image.begin() + at + 4);
    std::copy(kMarkerBytes.begin(), kMarkerBytes.end(), image.begin() + at + 8);
    if (block == Block::OldStyle) return;
    std::copy(kMagicBytes.begin(), kMagicBytes.end(), image.begin() + at + 16);
    // For BadLastWord the image's own fill stays at +164, which is what makes the closing word
    // wrong.
    if (block == Block::NewStyle)
        std::copy(kMagicBytes.begin(), kMagicBytes.end(), image.begin() + at + 164);
}

class FirmwareImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's files;
        // clearing the directory first removes what an aborted run with the same id left.
        dir_ = fs::temp_directory_path() /
               ("korvel_fw_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        out_.events = &ui_;
        out_.prompter = &ui_;
        // The load needs a buffer that already has its size; with an empty one it returns 0. Zeros
        // also differ from the 0xFF that a load leaves in unused bytes.
        fw_.buffer.assign(kImageSize, 0);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // An image of count bytes from the flash base with a recognisable fill.
    static std::vector<uint8_t> content(std::size_t count = kImageSize) {
        std::vector<uint8_t> image(count);
        // The cast wraps modulo 256: index 36 gives 253 and index 37 gives 260, stored as 4. As 7
        // is odd, the pattern passes through 256 different values before it repeats, so shifted
        // data show up in a comparison.
        for (std::size_t i = 0; i < count; ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
        return image;
    }

    std::string writeImage(const std::string& name, const std::vector<uint8_t>& image) {
        const std::string path = (dir_ / name).string();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a string.
        EXPECT_TRUE(writeS3File(out_, path, image, kFlashBase));
        // Drops what the write logged, so that a test sees only the lines of the load that
        // follows.
        ui_.clearLog();
        return path;
    }

    // Flattens each box to "caption: text", so that one vector comparison checks number, order and
    // wording together.
    static std::vector<std::string> boxes(const test::RecordingUi& ui) {
        std::vector<std::string> result;
        for (const auto& m : ui.messages()) result.push_back(m.caption + ": " + m.text);
        return result;
    }

    fs::path dir_;
    test::RecordingUi ui_;
    Reporter out_;
    FirmwareImage fw_;
};

TEST_F(FirmwareImageTest, FindsTheMarkerAndItsStyle) {
    // The expected info has three outcomes: a new-style block sets it, an old-style one clears it,
    // and a load that finds no marker leaves the earlier 0x1234 in place, although marker and
    // style are reset.
    struct Case {
        const char* name;
        std::size_t at;
        Block block;
        int result;
        uint16_t style;
        std::optional<std::size_t> marker, info;
        std::vector<std::string> boxes;
    };
    const std::string outdated =
        "Error: This firmware is very outdated!\nPlease get a new copy from Quellan!";
    // FirmwareInfo starts 168 bytes after the marker, so a block at 0x400 puts it at 0x4a8. At
    // kImageSize - 184 it starts 16 bytes before the end and fits; at kImageSize - 168 it would
    // start at the end itself. The block at 0x402 is complete but not on a multiple of 4, and must
    // not be found.
    const Case cases[] = {
        {"new", 0x400, Block::NewStyle, 1, kStyleNew, 0x400, 0x400 + 168, {}},
        {"old", 0x400, Block::OldStyle, 1, kStyleOld, 0x400, std::nullopt, {}},
        {"packing",
         0x400,
         Block::BadLastWord,
         1,
         kStyleNew,
         0x400,
         0x400 + 168,
         {"Error: Structure Packing problem!\n"}},
        {"unaligned", 0x402, Block::NewStyle, 0, kStyleNone, std::nullopt, 0x1234, {outdated}},
        // Near the end: a pair whose magic word would lie past the buffer is
        // old style; a new-style block whose FirmwareInfo would not fit is
        // passed over.
        {"oldAtEnd",
         kImageSize - 12,
         Block::OldStyle,
         1,
         kStyleOld,
         kImageSize - 12,
         std::nullopt,
         {}},
        {"newTooCloseToEnd",
         kImageSize - 168,
         Block::NewStyle,
         0,
         kStyleNone,
         std::nullopt,
         0x1234,
         {outdated}},
        {"newJustFits",
         kImageSize - 184,
         Block::NewStyle,
         1,
         kStyleNew,
         kImageSize - 184,
         kImageSize - 16,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round left these pointers on its own local recorder, which is gone by now;
        // writeImage below reports through them, so they must go back to the fixture's recorder
        // first.
        out_.events = &ui_;
        out_.prompter = &ui_;
        std::vector<uint8_t> image = content();
        putMarker(image, c.at, c.block);
        // A previous load's values show what a load changes.
        fw_.firmwareInfoLocation = 0x1234;
        fw_.marker = 0x99;
        fw_.style = 7;
        const std::string path = writeImage(std::string(c.name) + ".s3", image);
        // A fresh recorder for each case, since the boxes and log lines of earlier cases would
        // otherwise count in this one.
        test::RecordingUi ui;
        out_.events = &ui;
        out_.prompter = &ui;
        EXPECT_EQ(loadFirmwareImage(out_, path, fw_), c.result);
        EXPECT_EQ(fw_.style, c.style);
        EXPECT_EQ(fw_.marker, c.marker);
        EXPECT_EQ(fw_.firmwareInfoLocation, c.info);
        EXPECT_EQ(boxes(ui), c.boxes);
        EXPECT_EQ(fw_.startAddress, kFlashBase);
        EXPECT_EQ(fw_.length, kImageSize);
        EXPECT_TRUE(fw_.buffer == image);
        EXPECT_EQ(ui.progressPos(), 0);
        EXPECT_TRUE(ui.hasEvent("range:0..32768"));
        const bool oldLogged =
            ui.log().find("  Old-Style Firmware. PB functions disabled.") != std::string::npos;
        // Comparing the two flags checks both directions: the line must appear for old-style
        // images and must be missing for the others.
        EXPECT_EQ(oldLogged, c.style == kStyleOld);
    }
}

TEST_F(FirmwareImageTest, OldStyleLogsTheClockAddress) {
    std::vector<uint8_t> image = content(0x1000);
    putMarker(image, 0x400, Block::OldStyle);
    // writeImage runs while the arguments are evaluated, so its clearing of the log comes before
    // the load writes anything.
    ASSERT_EQ(loadFirmwareImage(out_, writeImage("old.s3", image), fw_), 1);
    EXPECT_EQ(ui_.logLines().back(), "  Old-Style Firmware. PB functions disabled. Clk @ 0a000400");
}

// A file whose data start above the flash base: the bytes keep their
// addresses through the search and the save, none falls off the end.
TEST_F(FirmwareImageTest, ImageAboveFlashBase) {
    std::vector<uint8_t> data = content(0x400);
    putMarker(data, 0x300, Block::NewStyle);  // buffer offset 0x400: not below length
    const std::string path = (dir_ / "high.s3").string();
    // Written directly because writeImage places its data at kFlashBase. The marker at data offset
    // 0x300 lands at 0x300 + 0x100 = 0x400 in the buffer, equal to the length, so a search that
    // stopped at length would miss it.
    ASSERT_TRUE(writeS3File(out_, path, data, kFlashBase + 0x100));
    ASSERT_EQ(loadFirmwareImage(out_, path, fw_), 1);
    EXPECT_EQ(fw_.startAddress, kFlashBase + 0x100);
    EXPECT_EQ(fw_.length, 0x400u);
    EXPECT_EQ(fw_.marker, 0x400u);
    // The end counts from the flash base: 0x100 of gap plus 0x400 of data.
    EXPECT_EQ(imageEnd(fw_), 0x500u);

    const fs::path saved = dir_ / "saved.s3";
    ASSERT_TRUE(saveFirmwareImage(out_, saved.string(), fw_));
    std::ifstream a(path), b(saved);
    std::stringstream original, copy;
    original << a.rdbuf();
    copy << b.rdbuf();
    // Equal text means that the save began at the file's own start address and did not write the
    // gap below it.
    EXPECT_EQ(copy.str(), original.str());
}

TEST_F(FirmwareImageTest, LoadingTwiceStartsFromErasedBuffer) {
    std::vector<uint8_t> first = content();
    putMarker(first, 0x800, Block::NewStyle);
    ASSERT_EQ(loadFirmwareImage(out_, writeImage("first.s3", first), fw_), 1);
    // Shorter than the first image and filled with zeros, so that leftovers of the first load
    // beyond 0x200 can be told from the erased value 0xFF.
    std::vector<uint8_t> second(0x200, 0x00);
    putMarker(second, 0x100, Block::OldStyle);
    ASSERT_EQ(loadFirmwareImage(out_, writeImage("second.s3", second), fw_), 1);
    EXPECT_EQ(fw_.length, 0x200u);
    EXPECT_EQ(fw_.marker, 0x100u);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), fw_.buffer.begin()));
    EXPECT_TRUE(std::all_of(fw_.buffer.begin() + 0x200, fw_.buffer.end(),
                            [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(FirmwareImageTest, UnopenableFile) {
    const std::string path = (dir_ / "missing.s3").string();
    bool batch = true;
    // The reporter keeps the address, so changing the local variable below switches the mode
    // without setting it again.
    out_.batchMode = &batch;
    EXPECT_EQ(loadFirmwareImage(out_, path, fw_), 0);
    EXPECT_TRUE(ui_.messages().empty());

    batch = false;
    EXPECT_EQ(loadFirmwareImage(out_, path, fw_), 0);
    // One box in total also confirms that the batch-mode attempt above added none.
    ASSERT_EQ(ui_.messages().size(), 1u);
    EXPECT_EQ(ui_.messages()[0].text, "Unable to open Firmware File\n" + path);
    EXPECT_EQ(ui_.messages()[0].caption, "Error reading Firmware");
    EXPECT_EQ(ui_.messages()[0].icon, MessageIcon::Error);
}

// One record's checksum off: refused before the marker search unless the
// run or the settings let bad checksums through; a malformed line never is.
TEST_F(FirmwareImageTest, DamagedFileIsRefusedUnlessOnlyItsChecksumsAreIgnored) {
    std::vector<uint8_t> image = content(0x1000);
    putMarker(image, 0x400, Block::NewStyle);
    const std::string path = writeImage("damaged.s3", image);
    std::string text;
    {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    std::string badSum = text;
    const std::size_t lineEnd = badSum.find('\n');
    // Changes the last hex digit of the first record, which belongs to its checksum. A '0' becomes
    // '1' and anything else becomes '0', so the digit differs for certain yet stays valid hex, and
    // the line counts as a bad checksum, not as malformed.
    badSum[lineEnd - 1] = badSum[lineEnd - 1] == '0' ? '1' : '0';
    // The cut has to fall inside a record, so that the last line is incomplete and there is
    // exactly one malformed line.
    std::string cut = text.substr(0, text.size() / 2 + 7);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is loaded.
    std::ofstream(dir_ / "badsum.s3") << badSum;
    std::ofstream(dir_ / "cut.s3") << cut;

    struct Case {
        const char* file;
        bool runIgnores;
        uint16_t settingIgnores;
        int result;
        const char* line;  // the refusal or the warning
    };
    // Either switch alone is enough to let the bad checksum through, while the cut file is refused
    // even with both set.
    const Case cases[] = {
        {"badsum.s3", false, 0, 0,
         "Damaged firmware file refused: 1 bad checksum (--ignore-checksums or IgnoreChecksums=1 "
         "lets them through)"},
        {"badsum.s3", true, 0, 1, "  Warning: bad checksum at line 1, used anyway"},
        {"badsum.s3", false, 1, 1, "  Warning: bad checksum at line 1, used anyway"},
        {"cut.s3", true, 1, 0, "Damaged firmware file refused: 1 malformed line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.runIgnores ? " run" : "") +
                     (c.settingIgnores ? " setting" : ""));
        test::RecordingUi ui;
        out_.events = &ui;
        out_.prompter = &ui;
        Context run;
        run.options.ignoreChecksums = c.runIgnores;
        run.settings.ignoreChecksums = c.settingIgnores;
        // A stale marker, so that a refused load has to clear it to pass the check below.
        fw_.marker = 0x99;
        EXPECT_EQ(loadFirmwareImage(out_, (dir_ / c.file).string(), fw_,
                                    {.stop = nullptr, .ignoreChecksums = ignoresChecksums(run)}),
                  c.result);
        const auto lines = ui.logLines();
        // Searches all lines, because an accepted file may log more after its warning.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << ui.log();
        // A refused file is no image: no marker, and no box about one.
        EXPECT_EQ(fw_.marker.has_value(), c.result == 1);
        EXPECT_TRUE(ui.messages().empty());
    }
}

// Batch mode silences the box for a file that cannot be opened, but not those about the marker
// block.
TEST_F(FirmwareImageTest, BatchModeStillShowsMarkerBoxes) {
    const bool batch = true;
    out_.batchMode = &batch;
    std::vector<uint8_t> image = content(0x1000);
    putMarker(image, 0x40, Block::BadLastWord);
    EXPECT_EQ(loadFirmwareImage(out_, writeImage("packing.s3", image), fw_), 1);
    EXPECT_EQ(loadFirmwareImage(out_, writeImage("none.s3", content(0x1000)), fw_), 0);
    // Both boxes are expected although the second writeImage cleared the log in between, so
    // clearLog must leave recorded messages alone.
    EXPECT_EQ(boxes(ui_), (std::vector<std::string>{
                              "Error: Structure Packing problem!\n",
                              "Error: This firmware is very outdated!\nPlease get a new copy "
                              "from Quellan!"}));
}

TEST_F(FirmwareImageTest, AbsentBufferLoadsNothing) {
    FirmwareImage empty;
    EXPECT_EQ(loadFirmwareImage(out_, writeImage("x.s3", content(64)), empty), 0);
    // Neither log line nor box: the load gives up silently, even though the file itself exists and
    // is readable.
    EXPECT_TRUE(ui_.log().empty());
    EXPECT_TRUE(ui_.messages().empty());
    EXPECT_FALSE(saveFirmwareImage(out_, (dir_ / "y.s3").string(), empty));
}

TEST_F(FirmwareImageTest, MarkerWindowStaysInsideBuffer) {
    fw_.buffer.assign(kImageSize, 0);
    fw_.marker = 0x40;
    // The production block lies in front of the marker; with the marker at 0x40 it begins exactly
    // at the first byte of the buffer.
    EXPECT_EQ(bytesAtMarker(fw_, kProdBlockOffset, kProdBlockSize).data(), fw_.buffer.data());
    EXPECT_EQ(bytesAtMarker(fw_, kFirmwareInfoOffset, kFirmwareInfoSize).size(), kFirmwareInfoSize);
    fw_.marker = 0x20;  // no room for the production block in front
    EXPECT_TRUE(bytesAtMarker(fw_, kProdBlockOffset, kProdBlockSize).empty());
    // FirmwareInfo would begin at +168, only 2 bytes before the end, so the result is empty and
    // not a shortened range. The parameter block itself still fits in the 170 bytes.
    fw_.marker = kImageSize - 170;
    EXPECT_TRUE(bytesAtMarker(fw_, kFirmwareInfoOffset, kFirmwareInfoSize).empty());
    EXPECT_EQ(bytesAtMarker(fw_, 0, kParamBlockSize).size(), kParamBlockSize);
    fw_.marker.reset();
    EXPECT_TRUE(bytesAtMarker(fw_, 0, 4).empty());
}

// A file that cannot be opened gives an empty string, so comparing with non-empty content also
// detects a file that has disappeared.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(FirmwareImageTest, SaveRoundTripsAndReplacesTheFile) {
    std::vector<uint8_t> image = content();
    putMarker(image, 0x400, Block::NewStyle);
    ASSERT_EQ(loadFirmwareImage(out_, writeImage("in.s3", image), fw_), 1);
    // Offset 20 lies just behind the first magic word and well before the closing one at 164, so
    // the edited block is still recognised on reloading.
    fw_.buffer[0x400 + 20] = 0x42;  // an edit
    const fs::path out = dir_ / "out.s3";
    std::ofstream(out) << "old content\n";
    ASSERT_TRUE(saveFirmwareImage(out_, out.string(), fw_));
    FirmwareImage again;
    again.buffer.assign(kImageSize, 0);
    ASSERT_EQ(loadFirmwareImage(out_, out.string(), again), 1);
    EXPECT_TRUE(again.buffer == fw_.buffer);
    EXPECT_EQ(again.buffer[0x400 + 20], 0x42);
    // Only in.s3 and out.s3 may remain; a temporary file left by the save would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 2);
}

TEST_F(FirmwareImageTest, FailedSaveKeepsTheOldFile) {
    std::vector<uint8_t> image = content();
    putMarker(image, 0x400, Block::NewStyle);
    ASSERT_EQ(loadFirmwareImage(out_, writeImage("in.s3", image), fw_), 1);
    const fs::path old = dir_ / "old.s3";
    std::ofstream(old) << "old content\n";

    // A write that breaks off half way (the file-size limit stands in for a
    // full disk, and works for root too).
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; when it is ignored, the write past the limit fails with
    // an error that the save can report.
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, since a process without privileges may raise it again up to
    // the hard limit. The image's S3 text must be larger than these 64 KiB for the write to break
    // off.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved1 = saveFirmwareImage(out_, old.string(), fw_);
    // Limit and handler are restored before any check, so that later writes and the test's own
    // output are not affected.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(saved1);
    EXPECT_EQ(fileText(old), "old content\n");

    // A directory where the file should go.
    const fs::path asDir = dir_ / "dir.s3";
    // The inner directory keeps dir.s3 from being empty, so it cannot simply be removed to make
    // way for the file.
    fs::create_directories(asDir / "inner");
    EXPECT_FALSE(saveFirmwareImage(out_, asDir.string(), fw_));
    EXPECT_TRUE(fs::is_directory(asDir / "inner"));

    // A directory that cannot be made: its parent is a file.
    EXPECT_FALSE(saveFirmwareImage(out_, (old / "sub" / "x.s3").string(), fw_));
    EXPECT_EQ(fileText(old), "old content\n");

    // No temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dir.s3", "in.s3", "old.s3"}));
    EXPECT_NE(ui_.log().find("Unable to save " + old.string()), std::string::npos);
}

}  // namespace
}  // namespace korvel
