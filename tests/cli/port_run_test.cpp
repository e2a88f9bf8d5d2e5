// SPDX-License-Identifier: MIT
// A station's view of one port, built from its child's event lines: only
// JSON objects with an "event" count, a field of the wrong type is passed
// over, and a new attempt keeps only the receiver's identity.
#include "cli/port_run.h"

#include <gtest/gtest.h>

namespace korvel::cli {
namespace {

// Feeds JSON lines to applyEventLine one at a time and checks the fields of the PortRun they
// update, with no child process involved. The call returns the parsed object for a line it accepts
// as an event and nullopt for any other. State builds up in the PortRun from line to line, so the
// order of the lines matters. restart() then prepares the same object for another attempt.
TEST(PortRun, LinesThatAreNoEventChangeNothing) {
    PortRun run;
    run.percent = 40;
    // Each line fails at a different point: nothing to parse, plain text, an array, an object
    // without "event", an "event" that is a number, and JSON cut off in the middle.
    for (const char* line : {"", "- Writing Flash", "[1,2]", "{\"percent\":90}", "{\"event\":7}",
                             "{\"event\":\"progress\",\"percent\":"})
        EXPECT_EQ(applyEventLine(run, line), std::nullopt) << line;
    // The value 40 was set beforehand so that taking 90 from the object without "event" would
    // show.
    EXPECT_EQ(run.percent, 40);
}

TEST(PortRun, FollowsTheEventsOfOneRun) {
    PortRun run;
    const char* lines[] = {
        R"({"event":"start","port":"/dev/ttyUSB0","firmware_path":"/fw.s3"})",
        R"({"event":"stage","stage":"Testing"})",
        R"({"event":"receiver","serial_number":"KV-1","hardware_version_read":291,"hardware_version":null})",
        R"({"event":"stage","stage":"Erase & Write"})",
        R"({"event":"progress","percent":45,"rate":19200,"seconds_left":12.5})",
        R"({"event":"progress","percent":"lots","rate":null,"seconds_left":null})",
        R"({"event":"log","text":"- Writing Flash"})",
    };
    // The line with "lots" must return an object too: a field of the wrong type does not make the
    // event invalid.
    for (const char* line : lines) ASSERT_TRUE(applyEventLine(run, line)) << line;
    EXPECT_EQ(run.stage, "Erase & Write");
    EXPECT_EQ(run.serialNumber, "KV-1");
    // 291 is 0x123; the JSON carries versions as decimal numbers.
    EXPECT_EQ(run.hardwareVersionRead, 291u);
    EXPECT_EQ(run.hardwareVersionWritten, std::nullopt);
    EXPECT_EQ(run.percent, 45);  // "lots" is no percent
    // An explicit null clears the 19200 stored by the line before, whereas the wrongly typed
    // percent left 45 in place.
    EXPECT_EQ(run.rate, std::nullopt);
    EXPECT_EQ(run.secondsLeft, std::nullopt);
    EXPECT_FALSE(run.resultSeen);

    const auto result = applyEventLine(
        run,
        R"({"event":"result","status":327681,"exit_status":81,"result":"a flash block's checksum did not match","serial_number":"KV-1","hardware_version_read":291,"hardware_version":353,"flash_touched":true,"sectors_skipped":2})");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["exit_status"], 81);
    EXPECT_TRUE(run.resultSeen);
    EXPECT_EQ(run.hardwareVersionRead, 291u);
    // The receiver event gave null here; the result supplies 353, which is 0x161.
    EXPECT_EQ(run.hardwareVersionWritten, 0x161u);
    // 327681 is 0x50001, the full status; the exit status 81 (0x51) is a separate field.
    EXPECT_EQ(run.status, 0x50001u);
    EXPECT_EQ(run.result, "a flash block's checksum did not match");
    EXPECT_TRUE(run.flashTouched);
    EXPECT_EQ(run.sectorsSkipped, 2u);
}

TEST(PortRun, ANewAttemptKeepsOnlyTheReceiver) {
    PortRun run;
    run.port = "/dev/ttyUSB1";
    run.attempts = 1;
    run.seconds = 12;
    ASSERT_TRUE(applyEventLine(run, R"({"event":"receiver","serial_number":"KV-2"})"));
    ASSERT_TRUE(applyEventLine(
        run,
        R"({"event":"result","status":3,"result":"x","flash_touched":true,"sectors_skipped":1})"));
    run.exitCode = 3;
    run.restart();
    EXPECT_EQ(run.port, "/dev/ttyUSB1");
    EXPECT_EQ(run.serialNumber, "KV-2");
    // restart() neither clears nor advances the attempt count.
    EXPECT_EQ(run.attempts, 1);
    EXPECT_FALSE(run.resultSeen);
    EXPECT_FALSE(run.flashTouched);
    EXPECT_EQ(run.sectorsSkipped, 0u);
    EXPECT_EQ(run.exitCode, std::nullopt);
    EXPECT_EQ(run.stage, "");
}

}  // namespace
}  // namespace korvel::cli
