// SPDX-License-Identifier: MIT
#include "image/srecord.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "support/recording_ui.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Checks the S-record reader, the writer and the damage reports against real files in a per-test
// directory. The fixture hands one recording UI to the Reporter, so a test can compare exact log
// lines as well as the returned address, the length and the buffer. Reader tests run from tables
// of file texts, with s3() building the well-formed records. The buffer must hold 0xFF before a
// fresh read, since the reader takes other values as already written. Writer tests compare the
// text literally, read it back, or pass it to the external srecord tools if they are installed.
constexpr uint32_t kLoaderLow = 0x09000000;
constexpr uint32_t kLoaderHigh = 0x0901FFFF;
constexpr uint32_t kFirmwareLow = 0x0A000000;
// The reader treats the upper bound of a window as exclusive: with kLoaderHigh, a record starting
// at 0901FFFE is taken and one starting at 0901FFFF is rejected.
constexpr uint32_t kFirmwareHigh = 0x0AFFFFFF;

// One S3 record line (without its line end), checksum computed here on its
// own so that the writer is checked against an independent formula.
std::string s3(uint32_t address, const std::vector<uint8_t>& data) {
    // The count byte covers what follows it: four address bytes, the data and one checksum byte,
    // hence size + 5. One data byte gives 06, sixteen give 15 hex. The count is a single byte, so
    // data may hold at most 250 bytes.
    std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size() + 5),
                               static_cast<uint8_t>(address >> 24),
                               static_cast<uint8_t>(address >> 16),
                               static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = "S3";
    char hex[3];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
        sum += b;
    }
    // The checksum is the low byte of the complemented sum over count, address and data. For
    // address 0A000000 and data 01 the sum is 06 + 0A + 01 = 11 hex, so EE is appended. The cast
    // drops the upper bits that the complement sets, which would otherwise print as eight digits
    // and be cut to the wrong two.
    std::snprintf(hex, sizeof hex, "%02X", static_cast<uint8_t>(~sum));
    return line + hex;
}

class SRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep tests that run in parallel processes out of each
        // other's files.
        dir_ = fs::temp_directory_path() /
               ("korvel_srec_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process that ended without TearDown may have left a directory under the same id, so it
        // is emptied before use.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        out_.events = &ui_;
        out_.prompter = &ui_;
        // 0xFF stands for "not written" throughout: the reader stores into such positions, and
        // storedBytes() leaves them out.
        buffer_.assign(kImageSize, 0xFF);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string writeText(const std::string& name, const std::string& text) {
        const std::string path = (dir_ / name).string();
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the path is returned. Binary mode and the string's own length keep CR LF pairs
        // and NUL bytes as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The log after the two lines every successful read starts with.
    std::vector<std::string> logAfterHeader() const {
        std::vector<std::string> lines = ui_.logLines();
        // A non-fatal check, because ASSERT macros need a function returning void. The test goes
        // on after a failure, so the erase below is bounded for logs shorter than two lines.
        EXPECT_GE(lines.size(), 2u);
        lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(2, lines.size()));
        return lines;
    }

    std::map<uint32_t, uint8_t> storedBytes() const {
        // Keys are offsets into the buffer, not addresses: a byte at 0A000040 read with the
        // firmware window appears under 0x40. A stored 0xFF cannot be told from an unwritten
        // position and does not appear.
        std::map<uint32_t, uint8_t> stored;
        for (uint32_t i = 0; i < buffer_.size(); ++i)
            if (buffer_[i] != 0xFF) stored[i] = buffer_[i];
        return stored;
    }

    fs::path dir_;
    test::RecordingUi ui_;
    Reporter out_;
    std::vector<uint8_t> buffer_;
};

struct ReadCase {
    const char* name;
    std::string text;
    uint32_t low, high;
    // The address is the lowest one stored, and the length spans from there to the highest, gaps
    // included. Bytes at 09000010 to 09000015 give 6. Without any stored byte the pair is FFFFFFFF
    // and 2, which is what 0 - FFFFFFFF + 1 yields in 32-bit arithmetic.
    uint32_t result, length;
    std::map<uint32_t, uint8_t> stored;  // every buffer byte that is not 0xFF
    std::vector<std::string> log;        // after "  Read s3 from" and "- Parsing"
};

// Ends the log of a read that met no line starting with #. Once such a line has been copied to the
// log as info, the warning is absent.
const char* kNoInfo = "  No Info in S3! Use with caution!";

// The window is tested against a record's start address alone, so the two bytes at 0901FFFE are
// both stored although a record starting at the second one would be rejected. The image end is
// tested separately: of four bytes at 0A07FFFE, the two that fit the 0x80000-byte buffer are
// stored and the other two dropped, with one log line for the record. Bad lines do not stop the
// read; the good record after six of them still arrives.
std::vector<ReadCase> readCases() {
    // 401 characters with the #, so the line is split at 299 and only the first piece is logged as
    // info. The y and z lines in the same case mark the limit: 299 characters before CR LF stay
    // whole, because the line end is not counted, and 300 are split. Line numbers in the log count
    // lines of the file, not pieces.
    const std::string longInfo = "#" + std::string(400, 'x');
    // 200 data bytes make a record of 2 + 2 * 206 = 414 characters. Its checksum is right, but the
    // split leaves neither piece complete, so it is reported as bad and nothing from it is stored.
    std::vector<uint8_t> bigData(200, 0x5A);
    return {
        {"EmptyFileIsNotFailure", "", kLoaderLow, kLoaderHigh, 0xFFFFFFFF, 2, {}, {kNoInfo}},
        {"WindowLowInHighOut",
         s3(kLoaderLow, {0x11, 0x22}) + "\n" + s3(kLoaderHigh, {0x33}) + "\n",
         kLoaderLow,
         kLoaderHigh,
         kLoaderLow,
         2,
         {{0, 0x11}, {1, 0x22}},
         {"Invalid address 0901ffff!", kNoInfo}},
        {"BelowLowRejected",
         s3(0x08FFFFFF, {0x01}) + "\n" + s3(0x09000004, {0x44}) + "\n",
         kLoaderLow,
         kLoaderHigh,
         0x09000004,
         1,
         {{4, 0x44}},
         {"Invalid address 08ffffff!", kNoInfo}},
        {"WindowTestsRecordAddressOnly",
         s3(0x0901FFFE, {0xA1, 0xA2}) + "\n",
         kLoaderLow,
         kLoaderHigh,
         0x0901FFFE,
         2,
         {{0x1FFFE, 0xA1}, {0x1FFFF, 0xA2}},
         {kNoInfo}},
        {"OverlapKeepsFirstValue",
         s3(0x09000010, {1, 2, 3, 4}) + "\n" + s3(0x09000012, {9, 8, 5, 6}) + "\n",
         kLoaderLow,
         kLoaderHigh,
         0x09000010,
         6,
         {{0x10, 1}, {0x11, 2}, {0x12, 3}, {0x13, 4}, {0x14, 5}, {0x15, 6}},
         {"Value exists twice??? At 09000012 (0/4/5/09)",
          "Value exists twice??? At 09000012 (1/4/6/08)", kNoInfo}},
        // 0xFF counts as unwritten: the later 0x22 lands there silently.
        {"FfLeavesPositionOpen",
         s3(0x09000000, {0xFF, 0x01}) + "\n" + s3(0x09000000, {0x22}) + "\n",
         kLoaderLow,
         kLoaderHigh,
         kLoaderLow,
         2,
         {{0, 0x22}, {1, 0x01}},
         {kNoInfo}},
        {"OtherLinesSilentInfoCopied",
         "S00F000068656C6C6F202020202000003C\n# built today\n\nS5030001FB\nS70500000000FA\n" +
             s3(0x09000000, {0x7E}) + "\n",
         kLoaderLow,
         kLoaderHigh,
         kLoaderLow,
         1,
         {{0, 0x7E}},
         {"  Info:  # built today"}},
        {"LowerCaseAndCrLf",
         "s3 is not a record\r\nS3060a00000a5a8b\r\n",
         kFirmwareLow,
         kFirmwareHigh,
         0x0A00000A,
         1,
         {{0x0A, 0x5A}},
         {kNoInfo}},
        {"BadRecordsNotStored",
         "S3040A00000000\nS3090A000000AABB\nS3G50A000000AA\nS30A0A00000011223344ZZ\nS3\n"
         "S3060A0000\n" +
             s3(0x0A000040, {0x40}) + "\n",
         kFirmwareLow,
         kFirmwareHigh,
         0x0A000040,
         1,
         {{0x40, 0x40}},
         {"  Bad record at line 1", "  Bad record at line 2", "  Bad record at line 3",
          "  Bad record at line 4", "  Bad record at line 5", "  Bad record at line 6", kNoInfo}},
        {"BeyondImageNeverStored",
         s3(0x0A07FFFE, {1, 2, 3, 4}) + "\n" + s3(0x0A100000, {5}) + "\n" + s3(0x0A080000, {6}) +
             "\n",
         kFirmwareLow,
         kFirmwareHigh,
         0x0A07FFFE,
         2,
         {{0x7FFFE, 1}, {0x7FFFF, 2}},
         {"  Record at 0a07fffe reaches beyond the image, not stored!",
          "  Record at 0a100000 reaches beyond the image, not stored!",
          "  Record at 0a080000 reaches beyond the image, not stored!", kNoInfo}},
        {"LongLinesSplit",
         longInfo + "\n" + s3(0x0A000000, bigData) + "\n" + s3(0x0A000300, {0x33}) + "\r\n" + "#" +
             std::string(298, 'y') + "\r\n" + "#" + std::string(299, 'z') + "\n",
         kFirmwareLow,
         kFirmwareHigh,
         0x0A000300,
         1,
         {{0x300, 0x33}},
         {"  Line 1 longer than 299 characters, split!", "  Info:  " + longInfo.substr(0, 299),
          "  Line 2 longer than 299 characters, split!", "  Bad record at line 2",
          "  Info:  #" + std::string(298, 'y'), "  Line 5 longer than 299 characters, split!",
          "  Info:  #" + std::string(298, 'z')}},
    };
}

TEST_F(SRecordTest, ReadsRecordsIntoTheWindow) {
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        ui_.clearLog();
        // The first value written to a position wins, so bytes left by the previous case would
        // survive and set off "Value exists twice" lines.
        buffer_.assign(kImageSize, 0xFF);
        const std::string path = writeText(std::string(c.name) + ".s3", c.text);
        // An arbitrary start value that no case expects, which shows that length is set even for
        // an empty file.
        uint32_t length = 0xDEAD;
        EXPECT_EQ(readS3File(out_, path, buffer_, length, c.low, c.high), c.result);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(storedBytes(), c.stored);
        EXPECT_EQ(logAfterHeader(), c.log);
        EXPECT_EQ(ui_.logLines().at(0), "  Read s3 from " + path);
        EXPECT_EQ(ui_.logLines().at(1), "- Parsing " + path);
    }
}

// Failure is told by nullopt, not by a special address, since FFFFFFFF is already the answer for
// an empty file. The caller's length must survive it.
TEST_F(SRecordTest, UnopenableFileFailsAndLeavesLength) {
    const fs::path missing = dir_ / "missing.s3";
    uint32_t length = 1234;
    EXPECT_EQ(readS3File(out_, missing.string(), buffer_, length, kFirmwareLow, kFirmwareHigh),
              std::nullopt);
    EXPECT_EQ(length, 1234u);
    EXPECT_EQ(ui_.logLines(), (std::vector<std::string>{"  Read s3 from " + missing.string(),
                                                        "Unable to open " + missing.string()}));
}

// A FIFO without a writer would block open(); /dev/zero never ends; a
// directory has no lines. None is read, and none takes time.
TEST_F(SRecordTest, OnlyARegularFileIsRead) {
    const fs::path fifo = dir_ / "fifo.s3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link gives the endless device a name inside dir_, and shows that the type check follows
    // links. TearDown removes the link, not its target.
    fs::create_symlink("/dev/zero", dir_ / "zero.s3");
    for (const fs::path& path : {fifo, dir_ / "zero.s3", dir_}) {
        SCOPED_TRACE(path);
        ui_.clearLog();
        uint32_t length = 1234;
        EXPECT_EQ(readS3File(out_, path.string(), buffer_, length, kFirmwareLow, kFirmwareHigh),
                  std::nullopt);
        EXPECT_EQ(length, 1234u);
        EXPECT_EQ(ui_.logLines(),
                  (std::vector<std::string>{"  Read s3 from " + path.string(),
                                            "  " + path.string() + " is not a regular file",
                                            "Unable to open " + path.string()}));
    }
}

TEST_F(SRecordTest, FileLargerThanAnyImageIsRefusedUnread) {
    const std::string path = writeText("huge.s3", s3(kFirmwareLow, {0x11}) + "\n");
    // Growing the file appends NUL bytes after the one good record, so only the size stands
    // against reading it.
    fs::resize_file(path, kMaxS3FileSize + 1);  // sparse: no time, no space
    uint32_t length = 1234;
    EXPECT_EQ(readS3File(out_, path, buffer_, length, kFirmwareLow, kFirmwareHigh), std::nullopt);
    // The record at the start of the file is valid, so an empty buffer shows that nothing was
    // parsed before the refusal.
    EXPECT_EQ(storedBytes().size(), 0u);
    EXPECT_EQ(ui_.logLines().at(1), "  " + path + " is larger than any S-record file of an image");
    // Exactly at the limit is still a file to read.
    fs::resize_file(path, kMaxS3FileSize);
    ui_.clearLog();
    S3Damage damage;
    EXPECT_EQ(readS3File(out_, path, buffer_, length, kFirmwareLow, kFirmwareHigh, {}, &damage),
              kFirmwareLow);
    EXPECT_EQ(storedBytes(), (std::map<uint32_t, uint8_t>{{0, 0x11}}));
    // The tail has no line end and is far longer than 299 characters, yet it counts as one
    // malformed line, not one per piece.
    EXPECT_EQ(damage.malformedLines, 1u);  // the NUL bytes of the sparse tail
}

// Counts the entries of /proc/self/fd, which exists on Linux. The iterator's own descriptor is
// among them, so the number is useful for comparing two calls, not as an absolute count.
int openDescriptors() {
    return static_cast<int>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

TEST_F(SRecordTest, StopRequestEndsTheReadAndClosesTheFile) {
    std::string text;
    // 0x10000 / 16 = 4096 records, and no data byte is 0xFF, so storedBytes() can count exactly
    // how far a read came.
    for (uint32_t at = 0; at < 0x10000; at += 16)
        text += s3(kFirmwareLow + at, std::vector<uint8_t>(16, 0x42)) + "\n";
    const std::string path = writeText("long.s3", text);
    CancelToken stop;
    uint32_t length = 0;
    // Not stopped: the token is looked at and the file read whole.
    EXPECT_EQ(readS3File(out_, path, buffer_, length, kFirmwareLow, kFirmwareHigh, {.stop = &stop}),
              kFirmwareLow);
    EXPECT_EQ(length, 0x10000u);
    // Cancelling before the call, not from another thread, makes the outcome independent of
    // timing.
    stop.cancel();
    // The whole file was stored by the first read. Without this reset the final size check would
    // count those bytes.
    buffer_.assign(kImageSize, 0xFF);
    const int before = openDescriptors();
    EXPECT_THROW(static_cast<void>(readS3File(out_, path, buffer_, length, kFirmwareLow,
                                              kFirmwareHigh, {.stop = &stop})),
                 DownloadCancelled);
    // The exception leaves the reader while the file may be open; an equal count shows that
    // unwinding closed it.
    EXPECT_EQ(openDescriptors(), before);
    // The check allows for some records being stored before the token is looked at, but not for
    // the whole file.
    EXPECT_LT(storedBytes().size(), 0x10000u);
}

// Sets the three counters and leaves the rest of S3Damage at its defaults, so the result describes
// a file that does hold S3 records.
S3Damage counted(unsigned malformed, unsigned beyond, unsigned checksums) {
    S3Damage damage;
    damage.malformedLines = malformed;
    damage.recordsBeyondImage = beyond;
    damage.checksumMismatches = checksums;
    return damage;
}

struct DamageCase {
    const char* name;
    std::string text;
    bool ignoreChecksums;
    S3Damage damage;
    std::map<uint32_t, uint8_t> stored;
    std::vector<std::string> log;  // after the header, without the info warning
};

// Separates what counts as damage from what is merely logged. Blanks after the checksum are
// accepted but further digits are malformed, and a record outside the window is logged without
// being counted. A record that crosses the image end counts once, however many of its bytes are
// lost, and its fitting bytes remain stored. A split line also counts once.
std::vector<DamageCase> damageCases() {
    std::string badSum = s3(kFirmwareLow + 0x10, {0x10, 0x11});
    // Changes the last digit to one that surely differs and is still hexadecimal, so the record
    // stays well formed and only its sum is wrong. Here BD becomes B0.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    std::string nulData = s3(kFirmwareLow + 0x20, {0x20, 0x21});
    // Two characters of type, two of count and eight of address precede the data, so index 13 is
    // the second digit of the first data byte.
    nulData[13] = '\0';
    const std::string good = s3(kFirmwareLow, {0x01});
    return {
        {"GoodRecordsWithBlanksAfterTheChecksum", good + " \t\n", false, {}, {{0, 0x01}}, {}},
        {"ChecksumMismatchIsDamage",
         good + "\n" + badSum + "\n",
         false,
         counted(0, 0, 1),
         {{0, 0x01}},
         {"  Bad checksum at line 2"}},
        {"ChecksumMismatchIgnoredIsStoredWithAWarning",
         good + "\n" + badSum + "\n",
         true,
         {},
         {{0, 0x01}, {0x10, 0x10}, {0x11, 0x11}},
         {"  Warning: bad checksum at line 2, used anyway"}},
        // Ignoring checksums never lets a malformed line through.
        {"NulInTheDataIsMalformedEvenWhenIgnoring",
         nulData + "\n" + good + "\n",
         true,
         counted(1, 0, 0),
         {{0, 0x01}},
         {"  Bad record at line 1"}},
        {"NulInALineThatIsNoRecord",
         std::string("S0\0\0\0\n", 6) + good + "\n",
         false,
         counted(1, 0, 0),
         {{0, 0x01}},
         {"  Bad record at line 1"}},
        {"JunkAfterTheChecksum",
         good + "00\n",
         false,
         counted(1, 0, 0),
         {},
         {"  Bad record at line 1"}},
        {"FileCutInARecord",
         good + "\n" + s3(kFirmwareLow + 0x10, {1, 2, 3, 4}).substr(0, 20),
         false,
         counted(1, 0, 0),
         {{0, 0x01}},
         {"  Bad record at line 2"}},
        {"ChecksumDigitsMissing",
         s3(kFirmwareLow, {0x01}).substr(0, 14) + "\n",
         false,
         counted(1, 0, 0),
         {},
         {"  Bad record at line 1"}},
        {"SplitRecordIsOneMalformedLine",
         s3(kFirmwareLow, std::vector<uint8_t>(200, 0x5A)) + "\n",
         false,
         counted(1, 0, 0),
         {},
         {"  Line 1 longer than 299 characters, split!", "  Bad record at line 1"}},
        {"RecordBeyondTheImage",
         s3(0x0A07FFFF, {1, 2}) + "\n",
         false,
         counted(0, 1, 0),
         {{0x7FFFF, 1}},
         {"  Record at 0a07ffff reaches beyond the image, not stored!"}},
        // Outside the window is today's business: skipped, not damage.
        {"RecordOutsideTheWindow",
         s3(0x0B000000, {1}) + "\n" + good + "\n",
         false,
         {},
         {{0, 0x01}},
         {"Invalid address 0b000000!"}},
    };
}

// Compares the counters only. A file judged to hold no S3 records could have all three at zero,
// which is why the test also checks any().
bool operator==(const S3Damage& a, const S3Damage& b) {
    return a.malformedLines == b.malformedLines && a.recordsBeyondImage == b.recordsBeyondImage &&
           a.checksumMismatches == b.checksumMismatches;
}

TEST_F(SRecordTest, DamageIsCountedAndEachDamagedLineLogged) {
    for (const DamageCase& c : damageCases()) {
        SCOPED_TRACE(c.name);
        ui_.clearLog();
        buffer_.assign(kImageSize, 0xFF);
        const std::string path = writeText(std::string(c.name) + ".s3", c.text);
        uint32_t length = 0;
        S3Damage damage;
        // The read returns an address even when records were lost, so a caller has to look at
        // damage before using the buffer.
        EXPECT_NE(readS3File(out_, path, buffer_, length, kFirmwareLow, kFirmwareHigh,
                             {.ignoreChecksums = c.ignoreChecksums}, &damage),
                  std::nullopt);
        EXPECT_TRUE(damage == c.damage) << damage.malformedLines << "/" << damage.recordsBeyondImage
                                        << "/" << damage.checksumMismatches;
        EXPECT_EQ(damage.any(), !(c.damage == S3Damage{}));
        EXPECT_EQ(storedBytes(), c.stored);
        std::vector<std::string> log = logAfterHeader();
        // These files hold no # line, so the info warning would close each log; removing it keeps
        // the table to the lines that matter.
        std::erase(log, kNoInfo);
        EXPECT_EQ(log, c.log);
    }
}

// Counters at zero are left out of the sentence, and singular or plural follows the number. The
// hint about ignoring checksums appears when they are the sole damage, since the option would not
// help against malformed lines. With no damage the function returns false and logs nothing.
TEST_F(SRecordTest, RefusalSaysWhyInOneLine) {
    struct Case {
        S3Damage damage;
        const char* line;
    };
    const Case cases[] = {
        {counted(1, 0, 0), "Damaged firmware file refused: 1 malformed line"},
        {counted(2, 1, 3),
         "Damaged firmware file refused: 2 malformed lines, 1 record beyond the image, 3 bad "
         "checksums"},
        {counted(0, 0, 1),
         "Damaged firmware file refused: 1 bad checksum (--ignore-checksums or IgnoreChecksums=1 "
         "lets them through)"},
    };
    for (const Case& c : cases) {
        ui_.clearLog();
        EXPECT_TRUE(refuseDamagedFile(out_, "fw.s3", "firmware file", c.damage));
        EXPECT_EQ(ui_.logLines(), std::vector<std::string>{c.line});
    }
    ui_.clearLog();
    EXPECT_FALSE(refuseDamagedFile(out_, "fw.s3", "firmware file", S3Damage{}));
    EXPECT_TRUE(ui_.log().empty());
}

// A file of another kind is named for what it is, not read as an old
// firmware; one S3 record, even outside the window, makes it an S3 file.
TEST_F(SRecordTest, AFileWithoutS3RecordsIsNamedForWhatItLooksLike) {
    struct Case {
        const char* name;
        std::string text;
        const char* lookalike;  // nullptr: an S3 file
    };
    // The kind is judged by content, as every file gets the same .txt ending. The ELF text is
    // split after \x7f because the E would otherwise be read as one more hex digit, and its length
    // of 10 is given because it contains NUL bytes.
    const Case cases[] = {
        {"hex", ":020000040800F2\n:1000000000000000000000000000000000000000F0\n", "Intel HEX"},
        {"s19", "S00600004844521B\nS1130000000102030405060708090A0B0C0D0E0F74\n",
         "S19 records (16-bit addresses)"},
        {"s28", "S214000000000102030405060708090A0B0C0D0E0F73\n", "S28 records (24-bit addresses)"},
        {"header", "S00600004844521B\nS9030000FC\n", "S-records without data"},
        {"elf",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         "binary data"},
        {"notes", "# firmware notes\n\nflash it twice\n", "plain text"},
        {"empty", "", "an empty file"},
        {"outside", s3(0x0B000000, {1}) + "\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buffer_.assign(kImageSize, 0xFF);
        const std::string path = writeText(std::string(c.name) + ".txt", c.text);
        uint32_t length = 0;
        S3Damage damage;
        // Finding no S3 record is not a failed read. It is reported through damage, whose text is
        // empty for a file without damage.
        ASSERT_NE(readS3File(out_, path, buffer_, length, kFirmwareLow, kFirmwareHigh, {}, &damage),
                  std::nullopt);
        EXPECT_EQ(damage.any(), c.lookalike != nullptr);
        EXPECT_EQ(damageText(path, "firmware file", damage),
                  c.lookalike ? path + " holds no S3 records; it looks like " + c.lookalike : "");
    }
}

// 33 bytes make two full records of 16 and one of a single byte, with counts 15, 15 and 06. The
// last checksum is the complement of 06 + 0A + 20 + 20 = 50 hex, which is AF. The exact text also
// shows that no header or end record is added when no header is asked for.
TEST_F(SRecordTest, WritesThirtyThreeBytesAsThreeRecords) {
    std::vector<uint8_t> data(33);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    const std::string path = (dir_ / "out.s3").string();
    ASSERT_TRUE(writeS3File(out_, path, data, kFirmwareLow));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "S3150A000000000102030405060708090A0B0C0D0E0F68\n"
              "S3150A000010101112131415161718191A1B1C1D1E1F58\n"
              "S3060A00002020AF\n");
    EXPECT_EQ(text.str(), s3(0x0A000000, {data.begin(), data.begin() + 16}) + "\n" +
                              s3(0x0A000010, {data.begin() + 16, data.begin() + 32}) + "\n" +
                              s3(0x0A000020, {data.begin() + 32, data.end()}) + "\n");
    EXPECT_TRUE(ui_.hasEvent("range:0..33"));
    EXPECT_EQ(ui_.progressPos(), 0);
}

TEST_F(SRecordTest, WriterReportsUncreatableFile) {
    // The parent directories do not exist, and the writer is expected not to create them.
    const std::string path = (dir_ / "no" / "such" / "dir.s3").string();
    EXPECT_FALSE(writeS3File(out_, path, std::vector<uint8_t>(4, 0), kFirmwareLow));
    EXPECT_EQ(ui_.logLines(), std::vector<std::string>{"Unable to write " + path});
}

std::vector<uint8_t> randomImage() {
    std::vector<uint8_t> image(kImageSize);
    // The fixed seed gives the same image on each call, and the standard defines this generator's
    // output, so a failure can be repeated elsewhere.
    std::mt19937 random(7);
    for (auto& b : image) b = static_cast<uint8_t>(random());
    // Runs of 0xFF are written like any other byte.
    std::fill(image.begin() + 0x1000, image.begin() + 0x3000, uint8_t{0xFF});
    return image;
}

// The image is 524288 bytes, too many for a 16-bit range, so progress is expected in units of 16
// bytes: 524288 / 16 = 32768.
TEST_F(SRecordTest, FullImageRoundTrip) {
    const std::vector<uint8_t> image = randomImage();
    const std::string path = (dir_ / "image.s3").string();
    ASSERT_TRUE(writeS3File(out_, path, image, kFirmwareLow));
    // The 16-bit progress range holds the 512 KiB scaled down.
    EXPECT_TRUE(ui_.hasEvent("range:0..32768"));
    // Drops what the writer logged, because logAfterHeader() removes the first two lines and
    // expects them to be the reader's.
    ui_.clearLog();
    uint32_t length = 0;
    EXPECT_EQ(readS3File(out_, path, buffer_, length, kFirmwareLow, kFirmwareHigh), kFirmwareLow);
    EXPECT_EQ(length, kImageSize);
    EXPECT_TRUE(buffer_ == image);
    EXPECT_EQ(logAfterHeader(), std::vector<std::string>{kNoInfo});
}

// More text than one read block: lines cut by block ends still parse.
TEST_F(SRecordTest, ReadsAcrossBlockBoundaries) {
    const std::vector<uint8_t> image = randomImage();
    std::string text;
    for (uint32_t at = 0; at < kImageSize; at += 16) {
        text += s3(kFirmwareLow + at, {image.begin() + at, image.begin() + at + 16}) + "\n";
        // The filler varies from 50 to 146 digits, so records fall at shifting distances from a
        // block end. At most 148 characters long, it stays under the split limit of 299.
        text += "S9" + std::string(50 + at % 97, '0') + "\n";  // passed over silently
    }
    // Guards the premise of the test: should the text ever shrink to 4 MiB or less, this fails
    // instead of passing without the intended block ends.
    ASSERT_GT(text.size(), std::size_t{4} << 20);
    const std::string path = writeText("big.s3", text);
    uint32_t length = 0;
    EXPECT_EQ(readS3File(out_, path, buffer_, length, kFirmwareLow, kFirmwareHigh), kFirmwareLow);
    EXPECT_EQ(length, kImageSize);
    EXPECT_TRUE(buffer_ == image);
    EXPECT_EQ(logAfterHeader(), std::vector<std::string>{kNoInfo});
}

bool haveSrecordTools() {
    // The shell returns 0 only if all three programs are found; one missing program skips the
    // tests that need them.
    return std::system(
               "command -v srec_cat >/dev/null 2>&1 && command -v srec_cmp >/dev/null "
               "2>&1 && command -v srec_info >/dev/null 2>&1") == 0;
}

TEST_F(SRecordTest, SrecordPackageAcceptsOurOutput) {
    if (!haveSrecordTools()) GTEST_SKIP() << "srecord tools not installed";
    const std::vector<uint8_t> image = randomImage();
    const std::string bin = (dir_ / "img.bin").string();
    const std::string ours = (dir_ / "ours.s3").string();
    const std::string ref = (dir_ / "ref.s3").string();
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    ASSERT_TRUE(writeS3File(out_, ours, image, kFirmwareLow));
    const std::string quiet = " >/dev/null 2>&1";
    // srec_info reads strictly: a wrong checksum or malformed line fails it.
    EXPECT_EQ(std::system(("srec_info " + ours + quiet).c_str()), 0);
    // The reference comes from the raw bytes through srec_cat and owes nothing to our writer. The
    // comparison that follows is of the data the two files hold, not of their text lines.
    ASSERT_EQ(
        std::system(("srec_cat " + bin + " -binary -offset 0x0A000000 -o " + ref + quiet).c_str()),
        0);
    EXPECT_EQ(std::system(("srec_cmp " + ours + " " + ref + quiet).c_str()), 0);
    // And the comparison is not vacuous: one changed byte is found.
    std::vector<uint8_t> changed = image;
    // Flipping one bit is sure to change the byte, whatever the random image holds there.
    changed[0x12345] ^= 1;
    ASSERT_TRUE(writeS3File(out_, ours, changed, kFirmwareLow));
    EXPECT_NE(std::system(("srec_cmp " + ours + " " + ref + quiet).c_str()), 0);
}

TEST_F(SRecordTest, HeaderRecordIsWrittenAndReadBackWithoutTouchingTheData) {
    const std::string path = (dir_ / "loader.s3").string();
    const std::vector<uint8_t> data{1, 2, 3, 4, 5};
    ASSERT_TRUE(writeS3File(out_, path, data, kFirmwareLow, "kvsim flash loader - test"));
    // The header text goes into an S0 record, which the reader passes over: the address and length
    // below are those of the five data bytes alone.
    EXPECT_EQ(readS0Header(path), "kvsim flash loader - test");
    uint32_t length = 0;
    EXPECT_EQ(readS3File(out_, path, buffer_, length, kFirmwareLow, kFirmwareHigh), kFirmwareLow);
    EXPECT_EQ(length, data.size());
    if (haveSrecordTools()) {  // a strict reader takes the header's checksum
        EXPECT_EQ(std::system(("srec_info " + path + " >/dev/null 2>&1").c_str()), 0);
    }

    // An empty header and no header are different answers: the first is an empty string, the
    // second nullopt. In the ABC case the count 06 stands for two address bytes, three letters and
    // the checksum, and 06 + 41 + 42 + 43 = CC complements to 33.
    const struct {
        const char* text;
        std::optional<std::string> header;
    } cases[] = {
        {"S0030000FC\n", ""},
        {"S006000041424333\r\n", "ABC"},
        {"S30500000000FA\n", std::nullopt},    // no header line first
        {"S0060000414243\n", std::nullopt},    // shorter than its count
        {"S00600004G424333\n", std::nullopt},  // not hex
    };
    for (const auto& c : cases) {
        // Opening the stream truncates the file, so each case replaces the text before it, and the
        // file is closed before it is read.
        std::ofstream(path) << c.text;
        EXPECT_EQ(readS0Header(path), c.header) << c.text;
    }
    EXPECT_EQ(readS0Header((dir_ / "absent.s3").string()), std::nullopt);
}

}  // namespace
}  // namespace korvel
