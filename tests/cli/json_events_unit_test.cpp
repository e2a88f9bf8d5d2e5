// SPDX-License-Identifier: MIT
// The events of one run as a line system reads them: each event is one JSON
// object a line with its name, time and port, log lines come whole, progress
// at most four times a second, and the result carries the status, the
// receiver and the firmware's SHA-256.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "cli/json_events.h"
#include "support/temp_dir.h"

namespace korvel::cli {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Feeds hand-made run events to a JsonEvents and reads back the lines it writes. The write hook
// collects the lines and the now hook returns a member, so time passes only when a test moves it.
// Tests send events through the small helpers, then parse the output with all or named. Lines are
// not cleared in between, so both return everything written since the test began.
class JsonEventsTest : public ::testing::Test {
  protected:
    // The member decorated already exists when this body runs, so the port it reports has to be
    // read from ctx later, not at construction.
    JsonEventsTest() {
        ctx.settings.port.set("/dev/ttyUSB3");
        ctx.options.batchMode = true;
    }

    // Every line written, each parsed; a line that is not one JSON object
    // and its "\n" fails the test.
    std::vector<json> all() const {
        std::vector<json> events;
        for (const std::string& line : lines) {
            // The first line break must also be the last character, so two objects in one write
            // would fail.
            EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
            // The false turns exceptions off: a malformed line gives a discarded value, which the
            // next check reports together with the line.
            json event = json::parse(line, nullptr, false);
            EXPECT_TRUE(event.is_object()) << line;
            EXPECT_TRUE(event["event"].is_string()) << line;
            EXPECT_EQ(event["port"], "/dev/ttyUSB3") << line;
            EXPECT_TRUE(std::regex_match(event["time"].get<std::string>(),
                                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
                << line;
            events.push_back(std::move(event));
        }
        return events;
    }
    // Goes through all, so the form and port of the other kinds of event are checked here too.
    std::vector<json> named(const std::string& name) const {
        std::vector<json> events;
        // The vector returned by all lives until the loop ends, so its elements can be moved out.
        for (json& event : all())
            if (event["event"] == name) events.push_back(std::move(event));
        return events;
    }

    void send(const RunEvent& event) { decorated.onEvent(event); }
    void log(const char* text) { send(LogText{LogText::Level::Message, text}); }
    // A total above 0 makes this a progress of writing, whose percentage comes from the bytes:
    // position 3 with 4000 of 10000 bytes gives 40. Without a total it is the position out of 100.
    void progress(int position, uint64_t done = 0, uint64_t total = 0) {
        Progress p;
        p.phase = total > 0 ? Progress::Phase::Transferring : Progress::Phase::Reading;
        p.high = 100;
        p.position = position;
        p.sectors = total > 0 ? 11 : 0;
        p.bytesDone = done;
        p.bytesTotal = total;
        send(p);
    }

    // An empty optional is a value not known, which the events show as null.
    static ReceiverKnown receiver(std::string serial, std::optional<uint32_t> read,
                                  std::optional<uint32_t> written, std::optional<uint16_t> before,
                                  std::optional<uint16_t> after = std::nullopt) {
        ReceiverKnown known;
        known.facts.serialNumber = std::move(serial);
        known.facts.hardwareVersionRead = read;
        known.facts.hardwareVersionWritten = written;
        known.facts.updateCounterBefore = before;
        known.facts.updateCounterAfter = after;
        return known;
    }

    Context ctx;
    std::vector<std::string> lines;
    // Starts away from the clock's zero point, so a time taken from it differs from a default
    // time_point.
    JsonEvents::Clock::time_point now = JsonEvents::Clock::time_point{} + 1000s;
    // Declared last because it uses the three members above, which are thus built before it and
    // destroyed after it.
    JsonEvents decorated{
        ctx, JsonEvents::Hooks{.write = [this](std::string_view line) { lines.emplace_back(line); },
                               .now = [this] { return now; }}};
};

TEST_F(JsonEventsTest, EachKindOfEventBecomesItsObject) {
    send(RunStarted{});
    log("- Init\n");
    send(StageEntered{"Init"});
    progress(10);
    send(Notice{"caption\n", "text\n"});
    send(PromptRefused{"yes_no", "Question", "Go on?"});
    // Sent before the serial number's log line but expected after it, so this object is not
    // written the moment the facts arrive.
    send(receiver("KV-1", 0x161, std::nullopt, std::nullopt));
    log("  S# 'KV-1'\n");
    send(RunEnded{});
    decorated.result(0, 0, "written");
    std::vector<std::string> names;
    for (const json& event : all()) names.push_back(event["event"]);
    // RunStarted and RunEnded have no object of their own here.
    EXPECT_EQ(names, (std::vector<std::string>{"log", "stage", "progress", "message",
                                               "prompt_refused", "log", "receiver", "result"}));
    EXPECT_EQ(named("message")[0]["caption"], "caption");
}

TEST_F(JsonEventsTest, LogLinesComeWholeAndTheOpenOneWithTheResult) {
    log("- Test 0 (RAM) ");
    EXPECT_TRUE(lines.empty());
    log("Passed\n");
    // One text with two line ends gives two events, the \r dropped. The rest waits for a line end
    // that never comes, and the result writes it out before its own event.
    log("two\nlines\r\nand an open one");
    decorated.result(0, 0, "written");
    std::vector<std::string> texts;
    for (const json& event : named("log")) texts.push_back(event["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"- Test 0 (RAM) Passed", "two", "lines",
                                               "and an open one"}));
    EXPECT_EQ(all().back()["event"], "result");
}

TEST_F(JsonEventsTest, BytesThatAreNotUtf8StillMakeAnEvent) {
    log("Stub NAK-ed ($\xff\xfe#00)\n");
    const auto log = named("log");
    ASSERT_EQ(log.size(), 1u);
    // Each of the two bytes becomes U+FFFD, which is EF BF BD in UTF-8. The JSON library by
    // default refuses to write a string that is not valid UTF-8.
    EXPECT_EQ(log[0]["text"], "Stub NAK-ed ($\xEF\xBF\xBD\xEF\xBF\xBD#00)");
}

TEST_F(JsonEventsTest, ProgressAtMostFourTimesASecondAndOnlyWhileRunning) {
    progress(5);  // before the run: no event
    send(RunStarted{});
    progress(0);  // t = 0 ms: the first
    // Every fifth step falls on a 250 ms mark, so positions 5, 10 and so on up to 100 get an event
    // and the four between are dropped. With the first, that is 5000 / 250 + 1 = 21.
    for (int i = 1; i <= 100; ++i) {
        now += 50ms;
        progress(i);
    }
    send(RunEnded{});
    now += 1s;
    progress(0);  // back to idle: no event
    // From here on the name means this list and hides the helper method.
    const auto progress = named("progress");
    // One at 0 ms, then one each 250 ms up to 5000 ms.
    ASSERT_EQ(progress.size(), 21u);
    int last = -1;
    for (const json& event : progress) {
        EXPECT_GE(event["percent"].get<int>(), last);
        last = event["percent"];
        EXPECT_TRUE(event["rate"].is_null());  // nothing programmed
        EXPECT_EQ(event["writing"], false);
    }
    EXPECT_EQ(progress.back()["percent"], 100);
    // Counted from RunStarted to the last event; the second added after the end does not show.
    EXPECT_EQ(progress.back()["elapsed"], 5.0);
}

TEST_F(JsonEventsTest, ProgressWhileWritingHasRateAndTimeLeft) {
    send(RunStarted{});
    progress(1, 0, 10000);                                // the rate counts from here
    // It gets no event, but its text is not lost: the next progress event carries it as
    // status_line.
    send(StatusText{"Sector 3/11: Transfer  40% done"});  // too soon for an event of its own
    now += 2s;
    progress(3, 4000, 10000);
    const auto progress = named("progress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[1]["percent"], 40);
    EXPECT_EQ(progress[1]["bytes_sent"], 4000);
    EXPECT_EQ(progress[1]["bytes_total"], 10000);
    // 4000 bytes in 2 s make 2000 a second, and the 6000 still to send then take 3 s.
    EXPECT_EQ(progress[1]["rate"], 2000);
    EXPECT_EQ(progress[1]["seconds_left"], 3.0);
    EXPECT_EQ(progress[1]["status_line"], "Sector 3/11: Transfer  40% done");
    EXPECT_EQ(progress[1]["writing"], true);
}

TEST_F(JsonEventsTest, EachStageOnce) {
    send(RunStarted{});
    // Seven are sent and four reported: the repeated name and the empty ones give no event.
    for (const char* stage : {"Init", "Init", "Testing", "", "Erase & Write", "Error", ""})
        send(StageEntered{stage});
    std::vector<std::string> stages;
    for (const json& event : named("stage")) stages.push_back(event["stage"]);
    EXPECT_EQ(stages, (std::vector<std::string>{"Init", "Testing", "Erase & Write", "Error"}));
}

TEST_F(JsonEventsTest, TheReceiverOnceItIsKnown) {
    log("- Reading Production Block\n");
    EXPECT_TRUE(named("receiver").empty());
    send(receiver("KV-E2E-0001", 0x123, std::nullopt, 7));
    log("  HW Version 123\n");
    send(StageEntered{"Erase & Write"});
    const auto receiver = named("receiver");
    ASSERT_EQ(receiver.size(), 1u);
    EXPECT_EQ(receiver[0]["serial_number"], "KV-E2E-0001");
    EXPECT_EQ(receiver[0]["hardware_version_read"], 0x123);
    EXPECT_TRUE(receiver[0]["hardware_version"].is_null());  // not written yet
    EXPECT_EQ(receiver[0]["update_counter_before"], 7);
    EXPECT_TRUE(receiver[0]["update_counter_after"].is_null());
}

TEST_F(JsonEventsTest, StartAndResultNameTheFirmwareAndItsDigest) {
    const test::TempDir dir;
    std::ofstream(dir / "fw.s3") << "abc";
    std::filesystem::create_directory(dir / "sub");
    // The detour through sub must be gone from the reported path. The directory has to exist, or
    // the file could not be opened by this path.
    ctx.settings.firmware.set((dir / "sub" / ".." / "fw.s3").string());
    decorated.start();
    // The result must still carry the port from the start, which named checks on each line.
    ctx.settings.port.set("COM1");  // the settings file's own, put back before the end
    ReceiverKnown known = receiver("KV-7", 0xFFFFFFFF, 0x161, 7, 8);
    known.facts.clock = 96500;
    send(known);
    RunEnded end;
    end.progress.bytesDone = 0x80000;
    end.progress.sectorsWritten = 9;
    end.progress.sectorsSkipped = 2;
    end.progress.flashTouched = true;
    send(end);
    // No RunStarted was sent, so the 34.5 seconds in the result count from start.
    now += 34500ms;
    decorated.result(0x50001, 0x51, "Error 0x00050001");

    const auto start = named("start");
    const auto result = named("result");
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(result.size(), 1u);
    // The SHA-256 of the three bytes abc; the file is written without a line break, which would
    // change it.
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    for (const json& event : {start[0], result[0]}) {
        EXPECT_EQ(event["firmware_path"], (dir / "fw.s3").string());
        EXPECT_EQ(event["firmware_sha256"], digest);
    }
    EXPECT_EQ(start[0]["program"], "korvel-dl-cli");
    EXPECT_EQ(start[0]["batch"], true);
    const json& r = result[0];
    EXPECT_EQ(r["status"], 0x50001);
    EXPECT_EQ(r["status_hex"], "0x00050001");
    EXPECT_EQ(r["status_text"], "Error 0x00050001");
    EXPECT_EQ(r["exit_status"], 0x51);
    // The test does not pass this wording in, so it has to be derived from the status.
    EXPECT_EQ(r["result"], "a flash block's checksum did not match");
    EXPECT_EQ(r["serial_number"], "KV-7");
    EXPECT_EQ(r["hardware_version_read"], 0xFFFFFFFF);
    EXPECT_EQ(r["hardware_version"], 0x161);
    EXPECT_EQ(r["update_counter_before"], 7);
    EXPECT_EQ(r["update_counter_after"], 8);
    EXPECT_EQ(r["clock_hz"], 96500);
    EXPECT_EQ(r["seconds"], 34.5);
    EXPECT_EQ(r["bytes_sent"], 0x80000);
    EXPECT_EQ(r["sectors_written"], 9);
    EXPECT_EQ(r["sectors_skipped"], 2);
    EXPECT_EQ(r["flash_touched"], true);
    // Both times have the same fixed-width UTC form, so comparing them as text compares them in
    // time. They may be equal.
    EXPECT_LE(r["started_at"].get<std::string>(), r["ended_at"].get<std::string>());
}

// Texts are texts even when nothing is known: empty, never null.
TEST_F(JsonEventsTest, AFirmwareThatCannotBeReadHasAnEmptyDigest) {
    ctx.settings.firmware.set("/nonexistent/fw.s3");
    decorated.start();
    decorated.result(0x70002, 0x72, "Error 0x00070002");
    // Covers the start event as well as the result.
    for (const json& event : all()) EXPECT_EQ(event["firmware_sha256"], "") << event;
    EXPECT_EQ(named("result")[0]["serial_number"], "");
    EXPECT_TRUE(named("result")[0]["hardware_version_read"].is_null());
}

}  // namespace
}  // namespace korvel::cli
