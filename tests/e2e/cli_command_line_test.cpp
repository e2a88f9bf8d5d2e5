// SPDX-License-Identifier: MIT
// korvel-dl-cli as a new user meets it: help words, no arguments, bad
// values, a bad file, the progress display, AdjustSettings without a
// terminal, and named options that apply to one run only. Each row runs the
// real program against the simulated receiver on a pty; where the program
// must not start, the receiver's transcript shows that not a byte came.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/ini_file.h"
#include "base/version.h"
#include "download/context.h"
#include "image/firmware_image.h"
#include "image/srecord.h"
#include "sim/sample_firmware.h"
#include "sim/silent_ui.h"
#include "sim/simulator.h"
#include "support/cli_process.h"
#include "support/download_scenario.h"
#include "support/temp_dir.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;

// What the receiver got from the tool.
enum class Line {
    Nothing,  // not a byte
    Reset,    // the loader was started and reset; the flash is as before
    Written,  // the firmware was written and started
};

struct Row {
    const char* name;
    std::vector<std::string> arguments;  // "{tty}" stands for the receiver's port
    int exitCode;
    Line line;
    std::vector<std::string> out = {};     // pieces standard output holds
    std::vector<std::string> err = {};     // pieces standard error holds
    std::vector<std::string> notOut = {};  // pieces standard output must not hold
    std::string settings = "[korvel-dl]\nPort={tty}\nFirmware=fw.s3\n";
    CliProcess::Setup setup = {};
    std::function<void(const fs::path& dir)> prepare = {};
    std::function<void(const fs::path& dir, const CliProcess::Result&)> check = {};
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

std::string replaced(std::string text, const std::string& tty) {
    for (std::size_t at; (at = text.find("{tty}")) != std::string::npos;) text.replace(at, 5, tty);
    return text;
}

std::string savedValue(const fs::path& dir, const char* key) {
    return IniFile::load(dir / "config" / "korvel-dl" / "kv-test.ini")
        .getString("korvel-dl", key, "(none)");
}

// An image from before the parameter block had its magic word: no settings
// editor opens for it.
void writeOldStyleFirmware(const fs::path& path) {
    std::vector<uint8_t> image = kvsim::makeSampleFirmware();
    image[kvsim::kSampleMarkerOffset + kMagicOffset] = 0;
    kvsim::SilentUi ui;
    Context ctx;
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    ASSERT_TRUE(writeS3File(ctx.reporter, path.string(), image, kFlashBase));
}

// A command that only reads or tells leaves the settings file as the test
// wrote it (two keys) and creates no records file.
void nothingWritten(const fs::path& dir, const CliProcess::Result&) {
    const std::string settings = readFile(dir / "config" / "korvel-dl" / "kv-test.ini");
    EXPECT_EQ(std::count(settings.begin(), settings.end(), '\n'), 3) << settings;
    EXPECT_FALSE(fs::exists(dir / "data" / "korvel-dl")) << "records created";
}

// Progress lines give one percentage each, and the summary closes the run.
void checkProgressAndSummary(const fs::path&, const CliProcess::Result& r) {
    std::istringstream lines(r.out);
    int progressLines = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" KiB") == std::string::npos) continue;
        ++progressLines;
        EXPECT_EQ(std::count(line.begin(), line.end(), '%'), 1) << line;
    }
    EXPECT_GT(progressLines, 0) << r.out;
    EXPECT_NE(r.out.find("Total time "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 524288 bytes sent at "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" kB/s on average, 11 sectors written"), std::string::npos) << r.out;
}

const std::vector<std::string> kBatchArgs{"fw.s3", "{tty}", "0", "0", "0", "0"};

const Row kRows[] = {
    // Asking for help starts nothing and writes nothing.
    {"ShortHelp",
     {"-h"},
     0,
     Line::Nothing,
     {"Usage: korvel-dl-cli [OPTION]... FIRMWARE\n"},
     {},
     {},
     "[korvel-dl]\nPort={tty}\nFirmware=fw.s3\n",
     {},
     {},
     nothingWritten},
    {"LongHelp",
     {"--help"},
     0,
     Line::Nothing,
     {"--port PORT", "Exit status (", "  0x71-0x73 (113-115)", "-b, --baud RATE", "-q, --quiet"},
     {},
     {},
     "[korvel-dl]\nPort={tty}\nFirmware=fw.s3\n",
     {},
     {},
     nothingWritten},
    {"ListPorts",
     {"--list-ports"},
     0,
     Line::Nothing,
     {},
     {},
     {},
     "[korvel-dl]\nPort={tty}\nFirmware=fw.s3\n",
     {},
     {},
     nothingWritten},
    {"HistoryOnAFreshHome",
     {"--history"},
     0,
     Line::Nothing,
     {"No records yet.\n"},
     {},
     {},
     "[korvel-dl]\nPort={tty}\nFirmware=fw.s3\n",
     {},
     {},
     nothingWritten},
    // "--" ends the options: a name after it may start with '-'.
    {"DoubleDashEndsTheOptions",
     {"-p", "{tty}", "--batch", "--", "-odd.s3"},
     0,
     Line::Written,
     {"  Read s3 from -odd.s3\n", "  Finished"},
     {},
     {},
     "",
     {},
     [](const fs::path& dir) { fs::copy_file(dir / "fw.s3", dir / "-odd.s3"); }},
    {"DashNameWithoutDoubleDash",
     {"--command-line", "-odd.s3"},
     64,
     Line::Nothing,
     {},
     {"korvel-dl-cli: FIRMWARE '-odd.s3' starts with '-'"}},
    // -b names the faster rate for this run; a rate the loader cannot take is
    // refused before anything is sent.
    {"BaudForThisRun",
     {"-p", "{tty}", "--batch", "-b", "192000", "fw.s3"},
     0,
     Line::Written,
     {" at 192000 - Flushing\n", "  Finished"},
     {},
     {},
     "[korvel-dl]\n[Baudrate]\nFDL=57600\n"},
    {"BaudWithoutAWindow",
     {"-p", "{tty}", "--baud=250000", "fw.s3"},
     64,
     Line::Nothing,
     {},
     {"korvel-dl-cli: --baud takes a rate the flash loader can switch to (38400, 57600, 96000, "
      "128000 or 192000, within 4 %), not '250000'\n"}},
    // -q: warnings and the ending only.
    {"Quiet",
     {"-q", "-p", "{tty}", "--batch", "fw.s3"},
     0,
     Line::Written,
     {"  Warning: ", "Total time "},
     {},
     {"Reading Firmware", "  Finished", "* ", "KiB"}},
    // The build's date, and the loader a download would take (here the one
    // beside the program, unless the machine has a station's loader).
    {"Version",
     {"-V"},
     0,
     Line::Nothing,
     {"korvel-dl-cli (Korvel Firmware Download) ", "\nbuilt " + std::string(kBuiltText) + "\n",
      "\nFlash loader: /", "/flashldr.rec (the simulated receiver's, for kvsim only)\n"}},
    {"LowerCaseV",
     {"-v"},
     64,
     Line::Nothing,
     {},
     {"korvel-dl-cli: unknown option '-v'\nTry 'korvel-dl-cli --help' for more information.\n"}},
    {"QuestionMark", {"-?"}, 64, Line::Nothing, {}, {"korvel-dl-cli: unknown option '-?'\n"}},
    // No arguments: a short usage, not a download to the saved port.
    {"NoArguments",
     {},
     64,
     Line::Nothing,
     {},
     {"Usage: korvel-dl-cli", "Try 'korvel-dl-cli --help' for more information.\n"}},
    {"SavedRunsFromTheSettings", {"--saved", "--batch"}, 0, Line::Written, {"  Finished"}},
    // Bad values are refused, one line naming the argument.
    {"WordsForNumbers",
     {"fw.s3", "{tty}", "yes", "yes", "yes", "abc"},
     64,
     Line::Nothing,
     {},
     {"korvel-dl-cli: ADJUST must be a whole number from 0 to 65535, not 'yes'\n"}},
    {"SeventhArgument",
     {"fw.s3", "{tty}", "0", "0", "0", "0", "junk"},
     64,
     Line::Nothing,
     {},
     {"korvel-dl-cli: too many arguments: 'junk' after TIMEOUT"}},
    {"CommandLineWithoutItsText",
     {"--command-line"},
     64,
     Line::Nothing,
     {},
     {"korvel-dl-cli: option '--command-line' needs a value\n"}},
    {"FirmwareNameCutAt255",
     {std::string(300, 'f'), "{tty}", "0", "0", "0", "0"},
     64,
     Line::Nothing,
     {},
     {"korvel-dl-cli: FIRMWARE is longer than 255 characters"}},
    {"SavedPortCutAt255",
     {"--saved"},
     64,
     Line::Nothing,
     {},
     {"korvel-dl-cli: the settings file's Port is longer than 255 characters"},
     {},
     "[korvel-dl]\nFirmware=fw.s3\nPort=/dev/" + std::string(260, 'p') + "\n"},
    // A bare device word names /dev/WORD and is written back as typed.
    {"BareDeviceWord",
     {"fw.s3", "ttyKVNOPE", "0", "0", "0", "0"},
     4,
     Line::Nothing,
     {"Can not init Uart ttyKVNOPE at 38400 Baud", "  /dev/ttyKVNOPE: "},
     {"korvel-dl-cli: /dev/ttyKVNOPE: No such file or directory; check the port's name "
      "(--list-ports lists the serial ports)\nexit status 0x00000004\n"},
     {},
     "[korvel-dl]\nPort={tty}\n",
     {},
     {},
     [](const fs::path& dir, const CliProcess::Result&) {
         EXPECT_EQ(savedValue(dir, "Port"), "ttyKVNOPE");
     }},
    // A firmware file that is not there is found before the port opens.
    {"MissingFirmwareFile",
     {"missing.s3", "{tty}", "0", "0", "0", "0"},
     0x72,
     Line::Nothing,
     {"Unable to open missing.s3\n"},
     {"korvel-dl-cli: missing.s3: No such file or directory; check the firmware file's name and "
      "that you may read it\nexit status 0x00070002\n"}},
    // A file of another kind is named for what it is, before the port opens.
    {"IntelHexFile",
     {"fw.hex", "{tty}", "0", "0", "0", "0"},
     0x72,
     Line::Nothing,
     {"fw.hex holds no S3 records; it looks like Intel HEX\n"},
     {"korvel-dl-cli: fw.hex holds no S3 records; it looks like Intel HEX; give the firmware as a "
      "file of S3 records\n"},
     {"very outdated"},
     "",
     {},
     [](const fs::path& dir) {
         std::ofstream(dir / "fw.hex") << ":020000040800F2\n:00000001FF\n";
     }},
    // One percentage, time, and a summary; control sequences only where a
    // terminal takes them.
    {"ProgressIntoAFile",
     kBatchArgs,
     0,
     Line::Written,
     {},
     {},
     {"\033"},
     "",
     {},
     {},
     checkProgressAndSummary},
    {"ProgressOnADumbTerminal",
     kBatchArgs,
     0,
     Line::Written,
     {},
     {},
     {"\033"},
     "",
     {CliProcess::Output::Terminal, {"TERM=dumb"}},
     {},
     checkProgressAndSummary},
    {"ProgressOnATerminalWithoutTerm",
     kBatchArgs,
     0,
     Line::Written,
     {},
     {},
     {"\033"},
     "",
     {CliProcess::Output::Terminal, {"TERM="}}},
    {"ProgressBarOnATerminal",
     kBatchArgs,
     0,
     Line::Written,
     {"\r\033[K[", " KiB", "Total time "},
     {},
     {},
     "",
     {CliProcess::Output::Terminal, {"TERM=xterm"}}},
    // AdjustSettings without a terminal ends where the editor would open.
    {"AdjustWithoutATerminalNewStyleImage",
     {"fw.s3", "{tty}", "1", "0", "0", "0"},
     6,
     Line::Reset,
     {},
     {"the firmware settings editor needs a terminal", "exit status 0x00000006\n"}},
    {"AdjustWithoutATerminalOldStyleImage",
     {"old.s3", "{tty}", "1", "0", "0", "0"},
     0,
     Line::Written,
     {"  Finished"},
     {"exit status 0x00000000\n"},
     {},
     "",
     {},
     [](const fs::path& dir) { writeOldStyleFirmware(dir / "old.s3"); }},
    // Named options are for this run; the settings file keeps its values.
    {"NamedOptionsAreNotWrittenBack",
     {"-p", "{tty}", "--log", "--batch=2", "fw.s3"},
     0,
     Line::Written,
     {"  Finished"},
     {},
     {},
     "[korvel-dl]\nPort=COM3\nLogfile=0\nTimeoutfactor=1\n",
     {},
     {},
     [](const fs::path& dir, const CliProcess::Result&) {
         EXPECT_EQ(savedValue(dir, "Port"), "COM3");
         EXPECT_EQ(savedValue(dir, "Logfile"), "0");
         EXPECT_EQ(savedValue(dir, "Timeoutfactor"), "1");
         EXPECT_NE(readFile(dir / "dllog.txt").find("  Finished"), std::string::npos);
     }},
};

class FirstContact : public ::testing::TestWithParam<Row> {};

TEST_P(FirstContact, Row) {
    const Row& row = GetParam();
    const TempDir tmp;
    const fs::path& dir = tmp.path();
    ASSERT_TRUE(kvsim::writeSampleFirmware((dir / "fw.s3").string()));
    if (row.prepare) row.prepare(dir);

    const kvsim::SimOptions options = receiverInService(dir / "tty");
    kvsim::Simulator sim(options);
    sim.start();
    const std::vector<uint8_t> before = sim.flash();
    writeSettings(dir, replaced(row.settings, options.linkPath));

    std::vector<std::string> arguments;
    for (const std::string& a : row.arguments) arguments.push_back(replaced(a, options.linkPath));
    CliProcess cli(dir, arguments, row.setup);
    const CliProcess::Result result = cli.wait(std::chrono::seconds(60));
    sim.stop();

    EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
    for (const std::string& piece : row.out)
        EXPECT_NE(result.out.find(piece), std::string::npos) << piece << "\n" << result.out;
    for (const std::string& piece : row.err)
        EXPECT_NE(result.err.find(piece), std::string::npos) << piece << "\n" << result.err;
    for (const std::string& piece : row.notOut)
        EXPECT_EQ(result.out.find(piece), std::string::npos) << "unexpected: " << piece;
    // Standard error says what to do, never to call for help with the user's own typo.
    EXPECT_EQ(result.err.find("customer support"), std::string::npos) << result.err;
    switch (row.line) {
        case Line::Nothing:
            EXPECT_EQ(sim.bytesFromTool(), "");
            EXPECT_EQ(sim.flash(), before);
            break;
        case Line::Reset:
            EXPECT_NE(sim.bytesFromTool(), "");
            EXPECT_GE(sim.resets(), 1);
            EXPECT_FALSE(sim.receivedG());
            EXPECT_EQ(sim.flash(), before);
            break;
        case Line::Written:
            EXPECT_TRUE(sim.receivedG());
            EXPECT_NE(sim.flash(), before);
            break;
    }
    if (row.check) row.check(dir, result);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, FirstContact, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace korvel::test
