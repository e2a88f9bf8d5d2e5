// SPDX-License-Identifier: MIT
// An unattended station's runs: a firmware "file" that never ends, a damaged
// file, a receiver that lost its production block, a receiver whose texts
// would drive the terminal, and a stop in the middle. Each row ends well
// within the watchdog with the report the station must see, and the flash
// afterwards holds what that report says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/download_scenario.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;
using kvsim::SimOptions;

// A refusal comes before the port opens; a hang would meet this bound.
constexpr double kQuickSeconds = 10.0;
// Wall time alone would not tell a run that waits from one that reads without end, so refused()
// sets this processor bound beside the ten seconds. Half a core kept busy would use up one second
// of processor time after about two seconds.
constexpr double kIdleCpuSeconds = 1.0;

// Rewrites line number (from 1) of the firmware file through edit.
void editLine(const fs::path& file, std::size_t number,
              const std::function<void(std::string&)>& edit) {
    // Binary mode and a whole-file read keep NUL bytes and line ends as they are, so only the
    // chosen line changes.
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    in.close();
    std::string text = all.str();
    std::size_t begin = 0;
    // For number 1 the loop does not run and begin stays 0; for 3 it steps past two newlines. The
    // line must exist: past the last newline find gives npos, npos + 1 wraps to 0, and the count
    // starts over at the first line.
    for (std::size_t i = 1; i < number; ++i) begin = text.find('\n', begin) + 1;
    // The newline stays outside the range, so edit never sees it and cannot remove it. If the last
    // line has no newline, end is npos and the count is huge, which substr and replace both cut to
    // the end of the text.
    const std::size_t end = text.find('\n', begin);
    std::string line = text.substr(begin, end - begin);
    edit(line);
    text.replace(begin, end - begin, line);
    // The unnamed stream is flushed and closed at the end of this statement, so the next reader
    // sees the whole file. Truncating keeps an old tail from surviving when the edited text is
    // shorter.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Alters the last character of a record, where an S-record keeps its checksum: '0' becomes '1' and
// anything else becomes '0'. The result always differs and is still a hex digit, so the record
// stays well formed and only its sum is wrong. The line must not be empty, because back() has no
// meaning there.
void flipChecksum(std::string& line) {
    line.back() = line.back() == '0' ? '1' : '0';
}

// Builds a row for a file that must be turned down before anything is sent. A caller gives only
// the file's damage and the lines that explain it; the status, the untouched flash and the time
// bounds are the same for the whole table.
Scenario refused(const char* name, std::vector<std::string> log,
                 std::function<void(const fs::path&)> prepare, const char* firmware = "fw.s3") {
    // This line shows the full status that exitStatus holds below, 0x70002. The process exit code
    // is made of its leading digit and its last one, here 0x72; the later tables follow the same
    // pattern, so 0x60012 goes with 0x62.
    log.push_back("  Error 0x00070002");
    return {.name = name,
            .arguments = kBatch,
            .exitCode = 0x72,
            .log = std::move(log),
            .flash = FlashAfter::Untouched,
            .firmwareName = firmware,
            .prepare = std::move(prepare),
            .exitStatus = 0x70002u,
            .notInLog = {"Finished"},
            .maxCpuSeconds = kIdleCpuSeconds,
            .maxSeconds = kQuickSeconds,
            .nothingSent = true};
}

// The first two rows put something other than a regular file under the firmware name, the others
// damage the content. In the damage rows the closing count equals the number of lines spoiled: one
// cut record gives "1 malformed line", three edited ones give "3 malformed lines".
const Scenario kRefusedFiles[] = {
    // open() of a FIFO without a writer used to block for good.
    refused("NamedPipe", {"  fw.s3 is not a regular file", "Unable to open fw.s3"},
            [](const fs::path& dir) {
                // mkfifo fails with EEXIST while the name is taken, so the regular file has to go
                // first.
                fs::remove(dir / "fw.s3");
                // A failed ASSERT leaves only this lambda, not the test that called it; the
                // failure is still recorded.
                ASSERT_EQ(::mkfifo((dir / "fw.s3").c_str(), 0600), 0);
            }),
    // /dev/zero used to be read forever at half a core.
    refused(
        "EndlessDevice", {"  zero.s3 is not a regular file"},
        [](const fs::path& dir) {
            // Creating the symlink also needs a free name. remove returns false without an error
            // when there is nothing to delete, so this works whether or not zero.s3 exists.
            fs::remove(dir / "zero.s3");
            fs::create_symlink("/dev/zero", dir / "zero.s3");
        },
        "zero.s3"),
    refused("FileCutAt800k",
            {"  Bad record at line 17022", "Damaged firmware file refused: 1 malformed line"},
            [](const fs::path& dir) { fs::resize_file(dir / "fw.s3", 800000); }),
    refused("NulBytesInSomeLines",
            {"  Bad record at line 100", "  Bad record at line 5000", "  Bad record at line 30000",
             "Damaged firmware file refused: 3 malformed lines"},
            [](const fs::path& dir) {
                // Each pass reads and rewrites the whole file. The edits replace four characters
                // by four, so the numbers of the lines still to come stay right.
                for (const std::size_t line : {100, 5000, 30000})
                    editLine(dir / "fw.s3", line, [](std::string& text) {
                        // The line keeps its length, with the NULs at positions 20 to 23 and
                        // ordinary characters after them. It must be at least 24 characters long,
                        // or the range would run past its end.
                        std::fill(text.begin() + 20, text.begin() + 24, '\0');
                    });
            }),
    refused("ChecksumMismatch",
            {"  Bad checksum at line 200",
             "Damaged firmware file refused: 1 bad checksum (--ignore-checksums or "
             "IgnoreChecksums=1 lets them through)"},
            [](const fs::path& dir) { editLine(dir / "fw.s3", 200, flipChecksum); }),
};

// Parameter tables are tied to a fixture class, so each table in these tests has its own empty
// one; sharing a class would run the rows of one table under the test of another.
class RefusedFirmware : public ::testing::TestWithParam<Scenario> {};
TEST_P(RefusedFirmware, EndsAtOnceBeforeAByteReachesTheReceiver) {
    runScenario(GetParam());
}
// The row's name becomes the last part of the test name, so it must be unique within the table and
// hold only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Unattended, RefusedFirmware, ::testing::ValuesIn(kRefusedFiles),
                         [](const auto& row) { return std::string(row.param.name); });

// Lists what a run left in the block directory below the scenario's state directory. A directory
// that was never made counts as empty, where the iterator would throw. The order is unspecified,
// so callers check that there is one file before they look at it.
std::vector<fs::path> savedBlocks(const fs::path& dir) {
    std::vector<fs::path> files;
    const fs::path saved = dir / "state" / "korvel-dl" / "prod-blocks";
    if (fs::is_directory(saved))
        for (const auto& entry : fs::directory_iterator(saved)) files.push_back(entry.path());
    return files;
}

// Reads through stream buffer iterators, which do not skip white space, so the vector matches the
// file byte for byte. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The production block as a full 64 bytes: the configured bytes, then 0xFF, the value of erased
// flash, up to the end. It serves both as the content of saved.bin and as what a saved file must
// equal.
std::vector<uint8_t> serviceBlock() {
    std::vector<uint8_t> block = *kvsim::parseHexBytes(kProdBlock);
    block.resize(64, 0xFF);
    return block;
}

// The bytes of a serial number that would set the terminal's title and clear it.
const std::string kHostileSerial = "KV\x1b]2;owned\x07\x1b[2J";

// These runs all reach exit code 0, so what sets them apart is the text they log and the files
// they leave, which the afterwards functions read from the scenario's directory.
const Scenario kCompleted[] = {
    {.name = "ChecksumMismatchLetThroughBySetting",
     .arguments = kBatch,
     .exitCode = 0,
     .log = {"  Warning: bad checksum at line 200, used anyway", "  Finished"},
     .settings = "[korvel-dl]\nIgnoreChecksums=1\n",
     .prepare = [](const fs::path& dir) { editLine(dir / "fw.s3", 200, flipChecksum); },
     .exitStatus = 0u,
     .afterwards =
         [](const fs::path& dir) {
             // The key is the station's: kept as it was, never added by a run.
             const std::string ini = readFile(dir / "config" / "korvel-dl" / "kv-test.ini");
             EXPECT_NE(ini.find("IgnoreChecksums=1"), std::string::npos) << ini;
         }},
    {.name = "ChecksumMismatchLetThroughByTheOption",
     .arguments = {"--batch", "--ignore-checksums"},
     .exitCode = 0,
     .log = {"  Warning: bad checksum at line 200, used anyway", "  Finished"},
     .prepare = [](const fs::path& dir) { editLine(dir / "fw.s3", 200, flipChecksum); },
     .exitStatus = 0u,
     .namedOptions = true},
    // The block saved by an earlier run (see the row above that saves one)
    // goes back onto a receiver that lost its own, and its count goes on.
    {.name = "SavedBlockPutBackOntoAnErasedReceiver",
     .receiver = [](SimOptions& o) { o.prodBlock = std::vector<uint8_t>(64, 0xFF); },
     .arguments = {"--batch", "--prod-block-file", "saved.bin"},
     .exitCode = 0,
     .log = {"  Production block erased: carrying over the saved block saved.bin",
             "  Update Counter 8", "  S# 'KV-E2E-0001'", "  Finished"},
     .prepare = [](const fs::path& dir) { writeBinary(dir / "saved.bin", serviceBlock()); },
     .exitStatus = 0u,
     .notInLog = {"Production block saved"},
     .namedOptions = true},
    {.name = "SavedBlockLeftAsideWhenTheReceiverHasItsOwn",
     .arguments = {"--batch", "--prod-block-file", "saved.bin"},
     .exitCode = 0,
     .log = {"  Production block present: saved.bin not used", "  S# 'KV-E2E-0001'"},
     .prepare =
         [](const fs::path& dir) {
             std::vector<uint8_t> other = serviceBlock();
             // The serial number starts at offset 16, so the saved block now reads XV-E2E-0001.
             // The expected line S# 'KV-E2E-0001' can then come only from the receiver's own
             // block.
             other[16] = 'X';  // another receiver's serial number
             writeBinary(dir / "saved.bin", other);
         },
     .exitStatus = 0u,
     .namedOptions = true},
    {.name = "SettingsWrittenBackWithoutIgnoreChecksums",
     .arguments = kBatch,
     .exitCode = 0,
     .afterwards =
         [](const fs::path& dir) {
             const std::string ini = readFile(dir / "config" / "korvel-dl" / "kv-test.ini");
             // Finding this key shows that the settings were really written. Without it the next
             // check would pass on an empty text too.
             EXPECT_NE(ini.find("Logfile=0"), std::string::npos) << ini;
             EXPECT_EQ(ini.find("IgnoreChecksums"), std::string::npos) << ini;
         }},
    {.name = "ProductionBlockSavedBeforeTheFirstErase",
     .arguments = {"0", "1", "0", "0"},
     .exitCode = 0,
     .log = {"  Production block saved to ", "  Finished"},
     .afterwards =
         [](const fs::path& dir) {
             const std::vector<fs::path> files = savedBlocks(dir);
             // ASSERT, because the lines below index files[0], which does not exist in an empty
             // vector.
             ASSERT_EQ(files.size(), 1u);
             // regex_match must cover the whole name: the serial number, an underscore, eight
             // digits, T, six digits, a dot, three digits and Z, then .bin. A leftover suffix such
             // as .tmp would fail.
             EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                          std::regex(R"(KV-E2E-0001_\d{8}T\d{6}\.\d{3}Z\.bin)")))
                 << files[0];
             EXPECT_EQ(bytesOf(files[0]), serviceBlock());
             // Named in the log, before anything was erased or written.
             const std::string log = readFile(dir / "dllog.txt");
             // The search uses the full path of the file found on disk, so the log has to name
             // that very file and not just some saved block.
             const std::size_t saved = log.find("  Production block saved to " + files[0].string());
             ASSERT_NE(saved, std::string::npos) << log;
             EXPECT_LT(saved, log.find("- Writing Flash"));
         }},
    // Nothing to save from an erased block, and nothing to put back.
    {.name = "ErasedProductionBlockWithoutASavedOne",
     .receiver = [](SimOptions& o) { o.prodBlock = std::vector<uint8_t>(64, 0xFF); },
     .arguments = kBatch,
     .exitCode = 0,
     .log = {"  Production block erased; --prod-block-file puts a saved one back",
             "  Update Counter 1", "  S# ''", "  Finished"},
     .flash = FlashAfter::Custom,
     .check = [](const std::vector<uint8_t>&) {},
     .notInLog = {"Production block saved"},
     .afterwards = [](const fs::path& dir) { EXPECT_TRUE(savedBlocks(dir).empty()); }},
    {.name = "ReceiverTextsShownEscaped",
     .receiver =
         [](SimOptions& o) {
             // The hostile serial is 16 bytes long and fills offsets 16 to 31, more than the 11
             // characters of KV-E2E-0001. The block must already be set and reach past offset 32.
             std::copy(kHostileSerial.begin(), kHostileSerial.end(), o.prodBlock->begin() + 16);
             // The zero at offset 32 ends the text, so bytes that follow in the block do not
             // become part of the serial number; at() throws if the block is too short for it.
             o.prodBlock->at(16 + kHostileSerial.size()) = 0;
             o.buildDate = "Feb 26 2002\x1b[5m";
         },
     .arguments = {"0", "1", "0", "0"},
     .exitCode = 0,
     .log = {"  S# 'KV\\x1B]2;owned\\x07\\x1B[2J'",
             "- 009 version on-board: Feb 26 2002\\x1B[5m/10:48:06 => 020226-104806",
             "- Writing Flash"},
     .flash = FlashAfter::Custom,
     .firmwareName = "020226-104805.s3",
     .check = [](const std::vector<uint8_t>&) {},
     .notInLog = {"\x1b"},
     .afterwards =
         [](const fs::path& dir) {
             const std::string log = readFile(dir / "dllog.txt");
             EXPECT_NE(log.find("  S# 'KV\\x1B]2;owned\\x07\\x1B[2J'"), std::string::npos);
             // The line above proves the escaped form is there; this one proves that no raw escape
             // byte got into the log beside it.
             EXPECT_EQ(log.find('\x1b'), std::string::npos);
             // The file name made from it holds none of its bytes.
             const std::vector<fs::path> files = savedBlocks(dir);
             ASSERT_EQ(files.size(), 1u);
             // Each byte outside the letters and digits of this serial becomes one underscore: ESC
             // and ] give two, the semicolon one, and BEL, ESC and [ three. The last underscore
             // separates the serial from the time. rfind from position 0 tests the prefix only.
             EXPECT_EQ(files[0].filename().string().rfind("KV__2_owned___2J_", 0), 0u) << files[0];
         }},
};

class CompletedDownload : public ::testing::TestWithParam<Scenario> {};
TEST_P(CompletedDownload, ReportsWhatItDid) {
    runScenario(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Unattended, CompletedDownload, ::testing::ValuesIn(kCompleted),
                         [](const auto& row) { return std::string(row.param.name); });

using During = std::function<void(const CliProcess&, const kvsim::Simulator&, const fs::path&)>;

// Polls until the condition holds or a minute has passed. The failed ASSERT returns from this
// helper alone, so a caller goes on and still sends its signal, and the program under test is told
// to stop even when the awaited moment never came.
void waitFor(const std::function<bool()>& reached, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reached()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never reached: " << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The signal once the program's output holds the piece.
During signalAtOutput(std::string piece, int number) {
    // The piece and the number are captured by value because the returned function is kept in a
    // table and runs long after this call has ended.
    return [piece, number](const CliProcess& cli, const kvsim::Simulator&, const fs::path& dir) {
        // The output file is read afresh on each poll, as the program is still writing to it.
        waitFor([&] { return readFile(dir / "cli.out").find(piece) != std::string::npos; },
                piece.c_str());
        cli.signal(number);
    };
}

// The signal once the receiver's first sector holds data.
During signalWhenProgramming(int number) {
    return [number](const CliProcess& cli, const kvsim::Simulator& sim, const fs::path&) {
        // 0xFF is the erased value, so another value in the first byte means that writing has
        // begun and not merely erasing. The row's own check relies on the same byte afterwards.
        waitFor([&] { return sim.flash()[0] != 0xFF; }, "programming");
        cli.signal(number);
    };
}

// A stop in the middle: the last line says what the receiver holds now, the
// batch status line says what the process exits with, never success.
const Scenario kStopped[] = {
    {.name = "CtrlCWhileProgramming",
     .receiver = [](SimOptions& o) { o.pace = true; },
     .arguments = kBatchFast,
     .exitCode = 130,
     .log = {" during Erase & Write: the flash is partly written; run the download again"},
     .flash = FlashAfter::Custom,
     .check = [](const std::vector<uint8_t>& flash) { EXPECT_NE(flash[0], 0xFF); },
     .exitStatus = 130u,
     .notInLog = {"  Finished", "nothing was written yet"},
     .maxSeconds = 60,
     .during = signalWhenProgramming(SIGINT)},
    {.name = "CtrlCBeforeAnythingIsWritten",
     .receiver = [](SimOptions& o) { o.pace = true; },
     .arguments = kBatchFast,
     .exitCode = 130,
     .log = {" during Testing: nothing was written yet"},
     .flash = FlashAfter::Untouched,
     .exitStatus = 130u,
     .notInLog = {"  Finished", "partly written"},
     .maxSeconds = 60,
     .during = signalAtOutput("- Initiating transfer", SIGINT)},
};

// A stop by signal ends with 128 plus the signal's number: SIGINT is 2 and gives 130. The SIGHUP
// and SIGTERM rows further on follow the same sum, with 129 and 143.
class StoppedDownload : public ::testing::TestWithParam<Scenario> {};
TEST_P(StoppedDownload, SaysWhatTheReceiverHolds) {
    runScenario(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Unattended, StoppedDownload, ::testing::ValuesIn(kStopped),
                         [](const auto& row) { return std::string(row.param.name); });

// Builds a row in which the receiver refuses one packet. The probe number goes into both forms of
// the status: 5 gives exit code 0x35 and full status 0x30005. The flash must stay untouched, since
// these packets come before any erasing.
Scenario probeRefused(const char* name, std::string packet, int probe) {
    return {.name = name,
            .receiver = [packet](SimOptions& o) { o.nak = {packet}; },
            .arguments = kBatch,
            .exitCode = 0x30 + probe,
            .flash = FlashAfter::Untouched,
            .exitStatus = 0x30000u + static_cast<uint32_t>(probe)};
}

// Every exit status the README lists, run where the simulated receiver can
// bring it about.
const Scenario kExitStatusRows[] = {
    {.name = "Status0", .arguments = kBatch, .exitCode = 0, .exitStatus = 0u},
    {.name = "Status2",
     .receiver = [](SimOptions& o) { o.rtcHz = 24000; },
     .arguments = kBatch,
     .exitCode = 2,
     .exitStatus = 2u},
    {.name = "Status3",
     .receiver = [](SimOptions& o) { o.silentAfter = {"g"}; },
     .arguments = kBatch,
     .exitCode = 3,
     .flash = FlashAfter::Untouched,
     .exitStatus = 3u},
    {.name = "Status4",
     .arguments = kBatch,
     .exitCode = 4,
     .flash = FlashAfter::Untouched,
     .exitStatus = 4u,
     .nothingSent = true},
    // The question whether to go on past a newer .abs file finds no one.
    {.name = "Status6",
     .arguments = kBatch,
     .exitCode = 6,
     .flash = FlashAfter::Untouched,
     .prepare =
         [](const fs::path& dir) {
             // The stream closes at the end of this statement, before the time is set; a later
             // write would replace that time with the current one.
             std::ofstream(dir / "fw.abs") << "newer";
             // A whole hour puts the .abs file clearly ahead, however coarse the file system's
             // time stamps are and however close together both files were written.
             fs::last_write_time(dir / "fw.abs",
                                 fs::last_write_time(dir / "fw.s3") + std::chrono::hours(1));
         }},
    // --verify on a receiver whose flash was never written.
    {.name = "Status7",
     .arguments = {"--batch", "--verify"},
     .exitCode = 7,
     .flash = FlashAfter::Untouched,
     .exitStatus = 7u,
     .namedOptions = true},
    {.name = "Status0x10",
     .exitCode = 0x10,
     .flash = FlashAfter::Untouched,
     .nothingSent = true,
     .port = "/nonexistent/tty"},
    probeRefused("Status0x31", "Hc-1", 1),
    probeRefused("Status0x32", "qOffsets", 2),
    probeRefused("Status0x33", "?", 3),
    probeRefused("Status0x34", "Hg0", 4),
    probeRefused("Status0x35", "g", 5),
    probeRefused("Status0x36", "m8000788,2", 6),
    {.name = "Status0x41",
     .receiver = [](SimOptions& o) { o.nak = {"M*"}; },
     .arguments = kBatch,
     .exitCode = 0x41,
     .flash = FlashAfter::Untouched,
     .exitStatus = 0x40001u},
    {.name = "Status0x51",
     .receiver = [](SimOptions& o) { o.badChecksumSectors = {3}; },
     .arguments = kBatch,
     .exitCode = 0x51,
     .flash = FlashAfter::Custom,
     .check = [](const std::vector<uint8_t>&) {},
     .exitStatus = 0x50001u},
    {.name = "Status0x60",
     .receiver = [](SimOptions& o) { o.prodBlockAck = '#'; },
     .arguments = kBatch,
     .exitCode = 0x60,
     .flash = FlashAfter::Untouched,
     .exitStatus = 0x60000u},
    {.name = "Status0x62",
     .receiver = [](SimOptions& o) { o.shortProdBlock = 63; },
     .arguments = {"0", "0", "0", "1"},
     .exitCode = 0x62,
     .flash = FlashAfter::Untouched,
     .exitStatus = 0x60012u},
    {.name = "Status0x66",
     .arguments = {"--batch", "--prod-block-file", "missing.bin"},
     .exitCode = 0x66,
     .log = {"Unable to use production block file missing.bin: No such file or directory"},
     .flash = FlashAfter::Untouched,
     .exitStatus = 0x60016u,
     .nothingSent = true,
     .namedOptions = true},
    {.name = "Status0x67",
     .receiver = [](SimOptions& o) { o.buildTime = std::string("10:48:06\0X", 10); },
     .exitCode = 0x67,
     .flash = FlashAfter::Untouched,
     .firmwareName = "020226-104806.s3",
     .exitStatus = 0x60057u},
    {.name = "Status64",
     .arguments = {"yes", "0", "0", "0"},
     .exitCode = 64,
     .flash = FlashAfter::Untouched,
     .nothingSent = true},
    {.name = "Status0x72",
     .arguments = kBatch,
     .exitCode = 0x72,
     .flash = FlashAfter::Untouched,
     .firmwareName = "missing.s3",
     .exitStatus = 0x70002u,
     .nothingSent = true},
    {.name = "Status130",
     .receiver = [](SimOptions& o) { o.pace = true; },
     .arguments = kBatchFast,
     .exitCode = 130,
     .flash = FlashAfter::Custom,
     .check = [](const std::vector<uint8_t>&) {},
     .exitStatus = 130u,
     .during = signalAtOutput("- Loader Up", SIGINT)},
    {.name = "Status129",
     .receiver = [](SimOptions& o) { o.pace = true; },
     .arguments = kBatchFast,
     .exitCode = 129,
     .log = {"Stopped by user (SIGHUP) during Testing: nothing was written yet"},
     .flash = FlashAfter::Untouched,
     .exitStatus = 129u,
     .during = signalAtOutput("- Loader Up", SIGHUP)},
    {.name = "Status143",
     .receiver = [](SimOptions& o) { o.pace = true; },
     .arguments = kBatchFast,
     .exitCode = 143,
     .log = {"Stopped by user (SIGTERM) during Testing: nothing was written yet"},
     .flash = FlashAfter::Untouched,
     .exitStatus = 143u,
     .during = signalAtOutput("- Loader Up", SIGTERM)},
};

// What the receiver here cannot bring about, and why.
const std::map<int, const char*> kNotRunHere{
    {5, "a pseudo-terminal has no DTR line that could fail"},
    {0x64, "a pseudo-terminal takes every time-out"},
    {0x65, "a pseudo-terminal takes every time-out"},
    {0x71, "needs the memory to run out"},
    {0x73, "the editor's check needs a terminal"},
};

// The table behind this fixture is also read by the README test below, so a row added here needs
// its exit code listed there.
class ExitStatusRow : public ::testing::TestWithParam<Scenario> {};
TEST_P(ExitStatusRow, EndsWithTheListedStatus) {
    runScenario(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Readme, ExitStatusRow, ::testing::ValuesIn(kExitStatusRows),
                         [](const auto& row) { return std::string(row.param.name); });

// "0x31-0x36" and "0x60, 0x62" in the table's first column.
std::set<int> statusesOf(const std::string& cell) {
    std::set<int> statuses;
    std::stringstream parts(cell);
    std::string part;
    // A part after a comma starts with a space, as in " 0x62", which stoi skips.
    while (std::getline(parts, part, ',')) {
        const std::size_t dash = part.find('-');
        // Base 0 lets the prefix decide: "0x31" is read as hex and "130" as decimal. Without a
        // dash, substr takes the whole part. Text that is no number makes stoi throw, which fails
        // the test.
        const int first = std::stoi(part.substr(0, dash), nullptr, 0);
        const int last =
            dash == std::string::npos ? first : std::stoi(part.substr(dash + 1), nullptr, 0);
        // Both ends count, so "0x31-0x36" adds six statuses.
        for (int s = first; s <= last; ++s) statuses.insert(s);
    }
    return statuses;
}

// Holds the README's table and the rows above together in both directions: a listed status must be
// run or have a reason in kNotRunHere, and a status that is run must be listed.
TEST(ReadmeExitStatusTable, EveryRowIsRunOrSaysWhyNot) {
    // Three parent steps lead from this source file through e2e and tests to the top directory.
    // The path is the one given to the compiler, so the source tree must still be reachable there
    // when the test runs.
    const std::string readme =
        readFile(fs::path(__FILE__).parent_path().parent_path().parent_path() / "README.md");
    // The heading is matched letter for letter; rewording it in the README fails the next line
    // instead of leaving an empty list that would satisfy the first comparison.
    const std::size_t table = readme.find("| exit status | meaning |");
    ASSERT_NE(table, std::string::npos);
    std::set<int> listed;
    std::stringstream rows(readme.substr(table));
    std::string row;
    std::getline(rows, row);  // the head
    std::getline(rows, row);  // its rule
    // The table ends at the first line that does not begin with a bar and a space, so later text
    // in the README is not parsed.
    while (std::getline(rows, row) && row.rfind("| ", 0) == 0) {
        // Takes the first column without its borders. In "| 0x31-0x36 | ..." the closing " |" is
        // at 11, so 9 characters are taken from position 2.
        const std::set<int> cell = statusesOf(row.substr(2, row.find(" |", 2) - 2));
        listed.insert(cell.begin(), cell.end());
    }
    std::set<int> accounted;
    for (const Scenario& s : kExitStatusRows) accounted.insert(s.exitCode);
    for (const auto& [status, why] : kNotRunHere) accounted.insert(status);
    // EXPECT keeps the loop going, so one run names all the statuses that are missing.
    for (const int status : listed) EXPECT_TRUE(accounted.count(status)) << "not run: " << status;
    for (const Scenario& s : kExitStatusRows)
        EXPECT_TRUE(listed.count(s.exitCode)) << "not in the README: " << s.exitCode;
}

}  // namespace
}  // namespace korvel::test
