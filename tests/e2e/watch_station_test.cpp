// SPDX-License-Identifier: MIT
// A station that watches a directory of links, as udev's by-path directory
// is watched on a fixture: units plugged at different times are each flashed
// once, a unit that stays is left alone, the next unit in a slot is flashed,
// a unit pulled out mid-download is a lost line on its slot, a contact that
// flaps within the settle delay starts nothing, a port held by another
// program is not fought over, and two Ctrl-C end it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "records/sqlite_store.h"
#include "sim/flash_report.h"
#include "sim/sample_firmware.h"
#include "sim/simulator.h"
#include "support/cli_process.h"
#include "support/download_scenario.h"
#include "support/temp_dir.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;
using kvsim::SimOptions;
using nlohmann::json;

constexpr auto kLimit = std::chrono::seconds(90);

// The link name of fixture position i, as udev's by-path names look.
std::string linkName(int i);

// The station's events so far that satisfy match.
std::vector<json> eventsOf(std::string_view output, const std::function<bool(const json&)>& match) {
    std::vector<json> events;
    std::istringstream in{std::string(output)};
    for (std::string line; std::getline(in, line);) {
        json e = json::parse(line, nullptr, false);
        if (e.is_object() && match(e)) events.push_back(std::move(e));
    }
    return events;
}

// Position i's slot event once its download has ended so. Events are
// matched by port: a slot's short name changes as more links come.
std::function<bool(const json&)> slotEnded(int i, const std::string& outcome);

std::string linkName(int i) {
    return "pci-0000:00:14.0-usb-0:2." + std::to_string(i + 1) + ":1.0-port0";
}

bool isPosition(const json& e, int i) {
    const std::string port = e.value("port", "");
    const std::string link = linkName(i);
    return port.size() > link.size() &&
           port.compare(port.size() - link.size(), link.size(), link) == 0;
}

std::function<bool(const json&)> slotEnded(int i, const std::string& outcome) {
    return [=](const json& e) {
        return e.value("event", "") == "slot" && isPosition(e, i) &&
               e.value("state", "") != "running" && e["outcome"] == outcome;
    };
}

class WatchStation : public ::testing::Test {
  protected:
    WatchStation() {
        EXPECT_TRUE(kvsim::writeSampleFirmware((dir / "fw.s3").string()));
        fs::create_directories(watched);
        writeSettings(dir, "[Slots]\n" + linkName(3) + "=D\n");
    }

    // A unit plugged into position i: kvsim places its link there.
    kvsim::Simulator& plug(int i, const std::function<void(SimOptions&)>& fault = {}) {
        SimOptions options = receiverInService(watched / linkName(i));
        if (fault) fault(options);
        sims.push_back(std::make_unique<kvsim::Simulator>(options));
        sims.back()->start();
        return *sims.back();
    }

    CliProcess station(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"--watch=" + watched.string(), "--settle", "0.3",
                                           "--json"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("fw.s3");
        return CliProcess(dir, arguments, CliProcess::Setup{.output = CliProcess::Output::Pipe});
    }

    static ::testing::AssertionResult waitFor(CliProcess& cli,
                                              const std::function<bool(const json&)>& match,
                                              std::size_t count = 1) {
        if (cli.readOutputUntil(
                [&](std::string_view output) { return eventsOf(output, match).size() >= count; },
                kLimit))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the station said:\n" << cli.outputSoFar();
    }

    bool holdsTheFirmware(const kvsim::Simulator& sim) const {
        const auto image = kvsim::makeSampleFirmware();
        return kvsim::describeFlash(sim.flash(), std::span<const uint8_t>(image)).ok &&
               sim.receivedG();
    }

    std::vector<UnitRecord> records() const {
        std::string error;
        const auto store = SqliteStore::open(dir / "data" / "korvel-dl" / "units.sqlite", error);
        EXPECT_TRUE(store) << error;
        const auto all = store ? store->history({.serialNumber = {}, .limit = 0}) : std::nullopt;
        return all.value_or(std::vector<UnitRecord>{});
    }

    TempDir tmp;
    const fs::path dir = tmp.path();
    const fs::path watched = dir / "by-path";
    std::vector<std::unique_ptr<kvsim::Simulator>> sims;
};

TEST_F(WatchStation, FlashesEachUnitOnceAsItIsPlugged) {
    // One unit is there before the station starts; three come later.
    kvsim::Simulator& first = plug(0);
    CliProcess cli = station();
    ASSERT_TRUE(waitFor(cli, slotEnded(0, "passed")));
    plug(1);
    plug(2);
    ASSERT_TRUE(waitFor(cli, slotEnded(1, "passed")));
    plug(3);
    ASSERT_TRUE(waitFor(cli, slotEnded(3, "passed")));
    ASSERT_TRUE(waitFor(cli, slotEnded(2, "passed")));

    // The first unit leaves and the next one takes its place.
    // Its slot was empty once before its first unit came; it is again once
    // the unit has been gone for the settle delay.
    first.stop();
    ASSERT_TRUE(waitFor(
        cli,
        [](const json& e) {
            return e.value("event", "") == "slot" && isPosition(e, 0) &&
                   e.value("state", "") == "empty";
        },
        2));
    kvsim::Simulator& next = plug(0);
    ASSERT_TRUE(waitFor(
        cli,
        [](const json& e) {
            return e.value("event", "") == "result" && isPosition(e, 0) && e["exit_status"] == 0;
        },
        2));
    ASSERT_TRUE(waitFor(cli, [](const json& e) {
        return e.value("event", "") == "shift" && e.value("passed", 0) == 5;
    }));

    cli.signal(SIGINT);
    const CliProcess::Result result = cli.wait(kLimit);
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_TRUE(holdsTheFirmware(next));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(holdsTheFirmware(*sims[i])) << i;
    // Units that stayed were flashed once; the slot whose unit changed, twice.
    const auto results = [&](int i) {
        return eventsOf(result.out,
                        [&](const json& e) {
                            return e.value("event", "") == "result" && isPosition(e, i);
                        })
            .size();
    };
    EXPECT_EQ(results(0), 2u);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(results(i), 1u) << i;
    // Short names once the four are there; the [Slots] section names position 4.
    const auto last =
        eventsOf(result.out, [](const json& e) { return e.value("event", "") == "result"; });
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back().value("slot", ""), "2.1");
    const auto named =
        eventsOf(result.out, [](const json& e) { return e.value("slot", "") == "D"; });
    EXPECT_FALSE(named.empty());
    // Each record says where its unit was flashed.
    const std::vector<UnitRecord> kept = records();
    EXPECT_EQ(kept.size(), 5u);
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const auto& r) { return r.slot == "D"; }),
              1);
    EXPECT_TRUE(
        std::all_of(kept.begin(), kept.end(), [](const auto& r) { return !r.slot.empty(); }));
    EXPECT_NE(result.err.find("Shift: passed 5, failed 0, yield 100 %"), std::string::npos)
        << result.err;
}

TEST_F(WatchStation, AUnitPulledOutMidDownloadIsALostLineOnItsSlot) {
    kvsim::Simulator& unit = plug(0, [](SimOptions& o) { o.pace = true; });
    CliProcess cli = station();
    ASSERT_TRUE(unit.waitUntil([&] { return unit.flash()[0] != 0xFF; }, kLimit));
    unit.stop();
    ASSERT_TRUE(waitFor(cli, slotEnded(0, "failed")));
    cli.signal(SIGINT);
    const CliProcess::Result result = cli.wait(kLimit);
    const auto ends = eventsOf(result.out, slotEnded(0, "failed"));
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back()["exit_status"], 3);
    EXPECT_EQ(ends.back()["result"], "removed during download: the flash is partly written");
    const std::vector<UnitRecord> kept = records();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].exitStatus, 3);
    EXPECT_NE(kept[0].statusText.find("partly written"), std::string::npos) << kept[0].statusText;
}

// A contact that comes and goes within the settle delay starts nothing; a
// port another program holds is shown busy and left alone.
TEST_F(WatchStation, NeitherAFlappingContactNorABusyPortIsFlashed) {
    kvsim::Simulator& flapping = plug(0);
    flapping.stop();  // its link goes at once, well within the delay
    kvsim::Simulator& held = plug(1);
    const int holder = ::open(held.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    kvsim::Simulator& good = plug(2);
    CliProcess cli = station({"--settle", "1"});
    ASSERT_TRUE(waitFor(cli, slotEnded(1, "busy")));
    ASSERT_TRUE(waitFor(cli, slotEnded(2, "passed")));
    cli.signal(SIGINT);
    const CliProcess::Result result = cli.wait(kLimit);
    ::close(holder);
    EXPECT_EQ(flapping.bytesFromTool(), "");
    EXPECT_EQ(held.bytesFromTool(), "");
    EXPECT_TRUE(holdsTheFirmware(good));
    const auto busy = eventsOf(result.out, slotEnded(1, "busy"));
    ASSERT_FALSE(busy.empty());
    EXPECT_NE(busy.back().value("result", "").find("busy: in use by "), std::string::npos);
    EXPECT_EQ(records().size(), 1u);
}

// The first Ctrl-C lets the running download end and starts no other; the
// second stops it.
TEST_F(WatchStation, TheFirstCtrlCWaitsTheSecondStops) {
    kvsim::Simulator& unit = plug(0, [](SimOptions& o) { o.pace = true; });
    CliProcess cli = station();
    ASSERT_TRUE(unit.waitUntil([&] { return unit.flash()[0] != 0xFF; }, kLimit));
    cli.signal(SIGINT);
    ASSERT_TRUE(
        cli.errorHolds("Stopping (Ctrl-C): no new downloads; waiting for 1 running", kLimit));
    kvsim::Simulator& late = plug(1);
    // The running download goes on after the first Ctrl-C.
    const std::size_t sent = unit.bytesFromTool().size();
    ASSERT_TRUE(unit.waitUntil([&] { return unit.bytesFromTool().size() > sent + 4096; }, kLimit));
    cli.signal(SIGINT);
    const CliProcess::Result result = cli.wait(kLimit);
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_FALSE(unit.receivedG());
    EXPECT_EQ(late.bytesFromTool(), "");
    const auto ends = eventsOf(result.out, slotEnded(0, "failed"));
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back()["exit_status"], 130);
}

}  // namespace
}  // namespace korvel::test
