// SPDX-License-Identifier: MIT
// Events a line system reads: with --json every line on standard output is
// one JSON object (parsed here by a JSON parser), the person's text goes to
// standard error, and the result event tells the status the process ends
// with, the receiver, the firmware and its SHA-256.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/download_scenario.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;
using kvsim::SimOptions;
using nlohmann::json;

// sha256sum's word for the file, computed apart from the program's own code.
std::string sha256sum(const fs::path& file) {
    // The quotes keep a path with spaces in one piece when the shell splits the command.
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // A SHA-256 digest is 64 hex digits; the last byte is for the terminator. The width in "%64s"
    // has to stay one below this size.
    char digest[65] = {};
    // sha256sum prints the digest, then blanks and the file name, so the first word is enough. If
    // the command prints nothing, fscanf returns EOF and the digest counts as not read.
    const bool read = pipe && std::fscanf(pipe, "%64s", digest) == 1;
    if (pipe) ::pclose(pipe);
    return read ? digest : "";
}

// Every line of standard output as an event; a line that is anything else
// fails the test.
std::vector<json> eventsOf(const std::string& out) {
    std::vector<json> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The last argument turns exceptions off: text that is not JSON gives a discarded value,
        // which is no object and fails the check below. A blank line fails the same way.
        json event = json::parse(line, nullptr, false);
        EXPECT_TRUE(event.is_object()) << "not a JSON object: " << line;
        // Looking up a key in a value that is not an object would throw and hide the lines that
        // follow.
        if (!event.is_object()) continue;
        // On a non-const object the lookup adds a missing key as null, so an absent field fails as
        // "not a string". It also means that each event kept here has these two keys.
        EXPECT_TRUE(event["event"].is_string()) << line;
        EXPECT_TRUE(event["time"].is_string()) << line;
        events.push_back(std::move(event));
    }
    return events;
}

// Keeps the order of the events. The lookup is on const objects, where the key must exist;
// eventsOf has seen to that for "event".
std::vector<json> named(const std::vector<json>& events, const std::string& name) {
    std::vector<json> found;
    for (const json& event : events)
        if (event["event"] == name) found.push_back(event);
    return found;
}

// Most rows fill this by position, as in {0x51, 0x50001, true, ...}, so the order of the members
// matters. exitCode is the byte the process returns, status the full 32-bit value that the result
// event reports.
struct Expected {
    int exitCode;
    uint32_t status;
    bool flashTouched;
    // What else this row's events must show.
    std::function<void(const std::vector<json>&)> check = [](const std::vector<json>&) {};
    // Used only to work out the expected path and digest. A row that changes it must set
    // firmwareName in its Scenario to the same name.
    const char* firmware = "fw.s3";
};

// A run with --json --batch whose events are read after the end.
Scenario jsonRun(const char* name, std::function<void(SimOptions&)> receiver, Expected expected,
                 FlashAfter flash = FlashAfter::Untouched) {
    // The Scenario outlives this call, so the hook below holds its own copy of expected; a
    // reference would dangle by the time the run ends.
    return {
        .name = name,
        .receiver = std::move(receiver),
        .arguments = {"--json", "--batch"},
        .exitCode = expected.exitCode,
        .flash = flash,
        .check = [](const std::vector<uint8_t>&) {},
        .exitStatus = expected.status,
        .afterwards =
            [expected](const fs::path& dir) {
                const std::vector<json> events = eventsOf(readFile(dir / "cli.out"));
                // The start and the result are two separate events. Stopping here also keeps
                // front() and back() off an empty vector.
                ASSERT_GE(events.size(), 2u);
                EXPECT_EQ(events.front()["event"], "start");
                EXPECT_EQ(events.back()["event"], "result");
                const std::string port = events.front()["port"];
                for (const json& event : events) EXPECT_EQ(event["port"], port) << event;
                // As the last event is a result, a count of one also rules out an earlier,
                // premature one.
                ASSERT_EQ(named(events, "result").size(), 1u);
                const json& result = events.back();
                // The result tells what the process ends with.
                EXPECT_EQ(result["exit_status"], expected.exitCode);
                EXPECT_EQ(result["status"], expected.status);
                // "0x" and eight digits take 10 characters and a terminator: 0x50001 becomes
                // 0x00050001.
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%08X", expected.status);
                EXPECT_EQ(result["status_hex"], hex);
                EXPECT_EQ(result["flash_touched"], expected.flashTouched);
                // canonical() resolves links in the directory but throws for a path that does not
                // exist. The file name is therefore added afterwards, which lets a missing
                // firmware go through here too.
                const fs::path firmware = fs::canonical(dir) / expected.firmware;
                EXPECT_EQ(result["firmware_path"], firmware.string());
                EXPECT_EQ(result["firmware_sha256"],
                          fs::exists(firmware) ? sha256sum(firmware) : "");
                EXPECT_EQ(events.front()["firmware_sha256"], result["firmware_sha256"]);
                // The person's text went to standard error.
                EXPECT_NE(readFile(dir / "cli.err").find("Korvel Firmware Download Version"),
                          std::string::npos);
                // Runs last, so a row's own check can rely on a list that is not empty and ends
                // with the result.
                expected.check(events);
            },
        .namedOptions = true,
    };
}

// Repeats are kept, so comparing with a full list also fails when a stage is announced twice.
std::vector<std::string> stagesOf(const std::vector<json>& events) {
    std::vector<std::string> stages;
    for (const json& event : named(events, "stage")) stages.push_back(event["stage"]);
    return stages;
}

// A log event whose line starts with the text.
bool logHolds(const std::vector<json>& events, const std::string& text) {
    // rfind with position 0 can match only at the start of the text, so this is a prefix test: "
    // Finished" also accepts a line that goes on after that word.
    for (const json& event : named(events, "log"))
        if (event["text"].get<std::string>().rfind(text, 0) == 0) return true;
    return false;
}

// An empty receiver leaves the simulator's options as they are. A row that names no FlashAfter
// expects the flash untouched, which fits the refused probe and the port that does not open.
const Scenario kRows[] = {
    jsonRun("Success", {},
            {0, 0, true,
             [](const std::vector<json>& events) {
                 EXPECT_EQ(stagesOf(events), (std::vector<std::string>{
                                                 "Init", "Testing", "Erase & Write", "Success"}));
                 EXPECT_TRUE(logHolds(events, "  Finished"));
                 const auto receiver = named(events, "receiver");
                 // Must stop the check on a wrong count, since the next lines read the first
                 // element.
                 ASSERT_EQ(receiver.size(), 1u);
                 EXPECT_EQ(receiver[0]["serial_number"], "KV-E2E-0001");
                 EXPECT_EQ(receiver[0]["hardware_version_read"], 0x123);
                 const json& result = events.back();
                 EXPECT_EQ(result["serial_number"], "KV-E2E-0001");
                 EXPECT_EQ(result["hardware_version_read"], 0x123);
                 EXPECT_EQ(result["hardware_version"], 0x123);
                 EXPECT_EQ(result["update_counter_before"], 7);
                 // One successful download raises the counter by one, from 7 to 8.
                 EXPECT_EQ(result["update_counter_after"], 8);
                 EXPECT_EQ(result["bytes_sent"], kvsim::kSampleFirmwareSize);
                 // Written and skipped add up to the 11 sectors of the device: 11 + 0.
                 EXPECT_EQ(result["sectors_written"], 11);
                 EXPECT_EQ(result["sectors_skipped"], 0);
                 EXPECT_EQ(result["result"], "success");
                 EXPECT_EQ(result["status_text"], "written");
                 for (const json& progress : named(events, "progress")) {
                     EXPECT_GE(progress["percent"].get<int>(), 0);
                     EXPECT_LE(progress["percent"].get<int>(), 100);
                 }
             }},
            FlashAfter::Image),
    jsonRun(
        "ChecksumMismatchInSectorThree", [](SimOptions& o) { o.badChecksumSectors = {3}; },
        {0x51, 0x50001, true,
         [](const std::vector<json>& events) {
             EXPECT_TRUE(logHolds(events, "  CRC error at 0x0a008000, bs=32768"));
             // Only the last stage is compared, as the error comes after writing has begun.
             EXPECT_EQ(stagesOf(events).back(), "Error");
         }},
        FlashAfter::Custom),
    jsonRun("MonitorRefusesTheFirstProbe", [](SimOptions& o) { o.nak = {"Hc-1"}; },
            {0x31, 0x30001, false,
             [](const std::vector<json>& events) {
                 // The full list is compared: the refusal must come before "Testing" is announced.
                 EXPECT_EQ(stagesOf(events), (std::vector<std::string>{"Init", "Error"}));
                 EXPECT_TRUE(named(events, "receiver").empty());
             }}),
    jsonRun("PortThatDoesNotOpen", {}, {4, 4, false}),
};

class JsonRun : public ::testing::TestWithParam<Scenario> {};

TEST_P(JsonRun, EveryLineIsAnEventAndTheResultIsTheExitStatus) {
    runScenario(GetParam());
}

INSTANTIATE_TEST_SUITE_P(JsonEvents, JsonRun, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

// Runs that end before the receiver is reached, with the scenario's other
// parts set by hand.
TEST(JsonEvents, AQuestionWithNoOneToAnswerIsAnEvent) {
    Scenario row = jsonRun("NewerAbsFile", {},
                           {6, 6, false, [](const std::vector<json>& events) {
                                const auto refused = named(events, "prompt_refused");
                                ASSERT_EQ(refused.size(), 1u);
                                EXPECT_EQ(refused[0]["prompt"], "yes_no");
                                EXPECT_EQ(refused[0]["caption"], "ABS File is newer than S3!");
                                EXPECT_EQ(events.back()["result"],
                                          "a question needed a person and none was there");
                            }});
    // jsonRun leaves this hook unset. It needs fw.s3 in place already, because it reads that
    // file's time.
    row.prepare = [](const fs::path& dir) {
        std::ofstream(dir / "fw.abs") << "newer";
        fs::last_write_time(dir / "fw.abs",
                            fs::last_write_time(dir / "fw.s3") + std::chrono::hours(1));
    };
    runScenario(row);
}

TEST(JsonEvents, AMissingFirmwareHasNoDigest) {
    // Naming the members lets check keep its default while firmware is set. The file does not
    // exist, so jsonRun expects an empty digest in both the start and the result event.
    Scenario row = jsonRun(
        "MissingFirmware", {},
        {.exitCode = 0x72, .status = 0x70002, .flashTouched = false, .firmware = "missing.s3"});
    row.firmwareName = "missing.s3";
    runScenario(row);
}

TEST(JsonEvents, AStopEndsWithItsResult) {
    // The slower pace leaves time to interrupt. The flash ends up partly written, hence Custom,
    // and 130 serves as both exit code and status.
    Scenario row = jsonRun(
        "StopWhileWriting", [](SimOptions& o) { o.pace = true; }, {130, 130, true},
        FlashAfter::Custom);
    row.firmwareSize = 0x20000;
    row.during = [](const CliProcess& cli, const kvsim::Simulator& sim, const fs::path&) {
        // A failed wait is recorded but does not return, so the signal is still sent and the
        // process does not run on.
        EXPECT_TRUE(
            sim.waitUntil([&] { return sim.flash()[0] != 0xFF; }, std::chrono::seconds(60)));
        cli.signal(SIGINT);
    };
    runScenario(row);
}

}  // namespace
}  // namespace korvel::test
