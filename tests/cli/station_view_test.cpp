// SPDX-License-Identifier: MIT
// What a station shows: live lines cut to the terminal, plain lines at each
// stage and quarter, the table in columns, and a command the shell runs as
// it was meant.
#include "cli/station_view.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvel::cli {
namespace {

// Checks the text a station prints, by comparing the strings that pure formatting calls return for
// hand-made PortRun values and events; no terminal is needed. A running port goes through
// liveLine, whose lines redrawLines wraps in cursor movements, while eventLine gives the plain
// form for single events. endLine and summaryTable tell how runs ended. Most expectations are
// exact strings, so a changed gap, unit or separator fails here.
TEST(StationView, ExitStatusesAsTheHelpWritesThem) {
    // Size alone does not choose the form: 0x51 (81) and 0x7F (127) are written in hex, yet 64,
    // which lies between 0x10 and 0x51, stays decimal, as does 130.
    for (const auto& [code, text] : {std::pair{0, "0"},
                                     {2, "2"},
                                     {6, "6"},
                                     {0x10, "0x10"},
                                     {0x51, "0x51"},
                                     {0x7F, "0x7F"},
                                     {64, "64"},
                                     {130, "130"}})
        EXPECT_EQ(exitStatusText(code), text) << code;
}

// A port in the middle of programming, with neither result nor exit code; tests that need an ended
// run add those to the copy they get.
PortRun running() {
    PortRun run;
    run.port = "/dev/ttyUSB0";
    run.serialNumber = "KV-E2E-0001";
    run.stage = "Erase & Write";
    run.percent = 45;
    run.rate = 18900;
    run.secondsLeft = 12.4;
    run.attempts = 1;
    return run;
}

TEST(StationView, LiveLineOfARunningPort) {
    const PortRun run = running();
    // 14 is the width of the port column and 200 the limit for the whole line. The 12-character
    // name is padded to 14 and followed by a gap of two; 18900 becomes 18.9 kB/s and 12.4 becomes
    // 12 s.
    EXPECT_EQ(liveLine(run, 14, 200),
              "/dev/ttyUSB0    KV-E2E-0001   Erase & Write   45%   18.9 kB/s  12 s left");
    // The cut falls wherever the limit does, even inside a field: 12 characters of name, 4 blanks
    // and "KV-E" make 20.
    EXPECT_EQ(liveLine(run, 14, 20), "/dev/ttyUSB0    KV-E");
    PortRun fresh;
    fresh.port = "COM3";
    // Without a stage the line says "starting"; the empty serial number keeps its column, and the
    // unknown rate and time are left out.
    EXPECT_EQ(liveLine(fresh, 4, 200), "COM3                starting         0%");
}

TEST(StationView, LiveLineOfAnEndedPortTellsTheResult) {
    PortRun run = running();
    run.result = "a flash block's checksum did not match";
    run.flashTouched = true;
    run.attempts = 2;
    // Stage, percent and rate still hold their running values, but the line of an ended port shows
    // none of them.
    run.exitCode = 0x51;
    run.seconds = 75;
    EXPECT_EQ(liveLine(run, 12, 200),
              "/dev/ttyUSB0  KV-E2E-0001   a flash block's checksum did not match (attempt 2), "
              "partly written  exit 0x51  1 min 15 s");
    // Unlike the live line, this one has no padding and brings its own newline.
    EXPECT_EQ(endLine(run),
              "/dev/ttyUSB0 (KV-E2E-0001): a flash block's checksum did not match (attempt 2), "
              "partly written, exit 0x51, 1 min 15 s\n");
}

TEST(StationView, RedrawGoesBackOverTheLinesShown) {
    // The second argument is the number of lines already on screen; with 0 there is nothing to go
    // back over, so no cursor-up sequence is sent.
    EXPECT_EQ(redrawLines({"a", "b"}, 0), "\r\033[Ka\n\r\033[Kb\n");
    // ESC[2A moves up two lines and ESC[K clears each one, so a shorter text leaves no remains of
    // a longer one. The final newline leaves the cursor below the block, where the next redraw
    // expects it.
    EXPECT_EQ(redrawLines({"a", "b"}, 2), "\033[2A\r\033[Ka\n\r\033[Kb\n");
}

TEST(StationView, PlainLinesForStagesReceiversAndQuarters) {
    using nlohmann::json;
    struct Row {
        json event;
        // The percentage before this event, which eventLine needs to tell whether a quarter was
        // crossed.
        int before;
        const char* line;
    };
    // The quarter is printed, not the exact value: 24 to 27 gives 25%, 27 to 60 gives 50%, and 60
    // to 61 crosses nothing. An empty string means the event prints no line.
    const Row rows[] = {
        {{{"event", "start"}}, 0, "P: started\n"},
        {{{"event", "stage"}, {"stage", "Testing"}}, 0, "P: Testing\n"},
        {{{"event", "receiver"}, {"serial_number", "KV-1"}, {"hardware_version_read", 0x123}},
         0,
         "P: receiver KV-1, hardware 0x123\n"},
        // An erased production block names no serial number.
        {{{"event", "receiver"},
          {"serial_number", ""},
          {"hardware_version_read", 0xFFFFFFFF},
          {"hardware_version", 0x161}},
         0,
         "P: receiver, hardware 0xFFFFFFFF -> 0x161\n"},
        {{{"event", "progress"}, {"writing", true}, {"percent", 24}}, 0, ""},
        {{{"event", "progress"}, {"writing", true}, {"percent", 27}}, 24, "P: 25%\n"},
        {{{"event", "progress"}, {"writing", true}, {"percent", 60}}, 27, "P: 50%\n"},
        {{{"event", "progress"}, {"writing", true}, {"percent", 61}}, 60, ""},
        {{{"event", "progress"}, {"writing", true}, {"percent", 100}}, 99, "P: 100%\n"},
        // The loader's upload counts on the same scale: not the flash.
        {{{"event", "progress"}, {"writing", false}, {"percent", 80}}, 0, ""},
        {{{"event", "progress"}, {"percent", 80}}, 0, ""},
        {{{"event", "message"}, {"caption", "Timeout!"}, {"text", "Check\ncables"}},
         0,
         "P: [Timeout!] Check cables\n"},
        {{{"event", "prompt_refused"}, {"caption", "ABS File is newer than S3!"}},
         0,
         "P: no one to answer: ABS File is newer than S3!\n"},
        {{{"event", "log"}, {"text", "- Writing Flash"}}, 0, ""},
        {{{"event", "result"}, {"exit_status", 0}}, 0, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(eventLine("P", row.event, row.before), row.line) << row.event;
}

TEST(StationView, TableInColumns) {
    PortRun good = running();
    good.result = "success";
    good.hardwareVersionRead = 0x123;
    good.hardwareVersionWritten = 0x123;
    good.exitCode = 0;
    good.seconds = 34;
    good.sectorsSkipped = 3;
    PortRun bad;
    bad.port = "/dev/serial/by-id/usb-FTDI_A9XYZ";
    bad.result = "the boot monitor did not answer probe 1-6";
    bad.exitCode = 0x31;
    bad.seconds = 2;
    bad.attempts = 1;
    // At ten characters this is the widest hardware entry, so it sets the column's width and the
    // seven blanks after 0x123 in the other row.
    bad.hardwareVersionRead = 0xFFFFFFFF;  // read, then the run failed
    std::istringstream table(summaryTable({good, bad}));
    std::vector<std::string> lines;
    for (std::string line; std::getline(table, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("PORT", 0), 0u);
    // Every column starts where its heading does.
    for (const char* heading : {"SERIAL", "HARDWARE", "RESULT", "EXIT", "TIME", "SKIPPED"}) {
        // Measured on the first row because all its columns are filled; the second has no serial
        // number. PORT is checked apart, as no character precedes it.
        const std::size_t at = lines[0].find(heading);
        ASSERT_NE(at, std::string::npos) << heading;
        EXPECT_NE(lines[1][at], ' ') << heading;
        EXPECT_EQ(lines[1][at - 1], ' ') << heading;
    }
    EXPECT_NE(lines[1].find("KV-E2E-0001  0x123       success"), std::string::npos) << lines[1];
    // EXIT is four wide, so "0" gets three blanks of padding and the gap of two.
    EXPECT_NE(lines[1].find("  0     34 s  3"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("  0xFFFFFFFF  the boot"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("  0x31  2 s   0"), std::string::npos) << lines[2];
}

TEST(StationView, ShellCommandQuotesWhatTheShellWouldChange) {
    EXPECT_EQ(
        shellCommand({"korvel-dl-cli", "--station", "-p", "/dev/ttyUSB0", "--batch=2", "fw.s3"}),
        "korvel-dl-cli --station -p /dev/ttyUSB0 --batch=2 fw.s3");
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting reopened. The empty argument needs '' or it would vanish, and $HOME
    // and *.s3 would otherwise be expanded.
    EXPECT_EQ(shellCommand({"a b", "it's", "", "$HOME", "*.s3"}),
              "'a b' 'it'\\''s' '' '$HOME' '*.s3'");
}

}  // namespace
}  // namespace korvel::cli
