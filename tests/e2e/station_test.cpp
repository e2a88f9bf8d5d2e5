// SPDX-License-Identifier: MIT
// A bench of receivers from one command: each port in a child process of
// its own, so a failure at one stage never touches the others; the table
// and the exit status tell every port, the failed ones get a command that
// runs them again, a retry can bring one through, Ctrl-C stops them all,
// and two names for one device are refused before anything starts.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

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

// A newline at the end of the text gives no extra empty line, and empty text gives an empty
// vector. Only the newline is removed, so any other control character stays in its line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The table's row of a port, cut at the headings' columns.
std::map<std::string, std::string> tableRow(const std::string& text, const std::string& port) {
    // The row comes back as heading to cell, with the cell found by position rather than by
    // splitting at spaces, because results such as "the flash loader did not start" contain spaces
    // themselves.
    const std::vector<std::string> lines = linesOf(text);
    std::map<std::string, std::string> row;
    // Both conditions must hold for a line to count as the heading: it begins with "PORT " and
    // names SKIPPED. The first such line wins.
    const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("PORT ", 0) == 0 && line.find("SKIPPED") != std::string::npos;
    });
    // A missing table or port gives an empty map. Callers read cells with at(), which then throws,
    // so the test fails instead of comparing with an invented empty cell.
    if (header == lines.end()) return row;
    // The search begins at the heading, so progress lines printed earlier are passed over. The
    // space after the port keeps tty1 from matching a row for tty10.
    const auto line = std::find_if(
        header, lines.end(), [&](const std::string& l) { return l.rfind(port + " ", 0) == 0; });
    if (line == lines.end()) return row;
    std::vector<std::pair<std::string, std::size_t>> columns;
    std::istringstream words(*header);
    // Headings must be single words, and none may occur inside an earlier part of the heading
    // line, since find takes the first occurrence as the column's start.
    for (std::string word; words >> word;) columns.emplace_back(word, header->find(word));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::size_t begin = columns[i].second;
        // A cell ends where the next heading starts: with headings at 0 and 12, the first cell is
        // characters 0 to 11. The last column has no such limit and runs to the end of the line.
        const std::size_t end = i + 1 < columns.size() ? columns[i + 1].second : std::string::npos;
        // A row that ends before this column has an empty cell. Without the test, substr would
        // throw when begin lies past the end of the line.
        std::string cell = begin < line->size() ? line->substr(begin, end - begin) : "";
        while (!cell.empty() && cell.back() == ' ') cell.pop_back();
        row[columns[i].first] = cell;
    }
    return row;
}

// The n-th command printed to run the failed ports again, or empty.
std::string rerunCommand(const std::string& text, std::size_t n = 0) {
    const std::vector<std::string> lines = linesOf(text);
    for (std::size_t i = 0; i + 1 + n < lines.size(); ++i)
        if (lines[i] == "To run the failed ports again:" && lines[i + 1 + n].rfind("  ", 0) == 0)
            return lines[i + 1 + n].substr(2);
    return "";
}

// Sets up a directory with the sample firmware and empty settings, then lets each test add
// simulated receivers. A receiver is known by the order of its creation: the same index serves
// sims, before, port() and holdsTheFirmware().
class StationMode : public ::testing::Test {
  protected:
    StationMode() {
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor.
        EXPECT_TRUE(kvsim::writeSampleFirmware((dir / "fw.s3").string()));
        writeSettings(dir, "");
    }

    // The fault callback changes the options before the simulator is built from them; without one
    // the receiver works normally.
    kvsim::Simulator& receiver(const std::function<void(SimOptions&)>& fault = {}) {
        // The name comes from the number of receivers so far, tty0, tty1 and so on, so it must be
        // made before the new one is added.
        SimOptions options = receiverInService(dir / ("tty" + std::to_string(sims.size())));
        if (fault) fault(options);
        // The simulators are held by pointer, so references returned earlier stay valid when the
        // vector grows.
        sims.push_back(std::make_unique<kvsim::Simulator>(options));
        sims.back()->start();
        // The flash is copied before any command runs, for tests that must show it unchanged
        // afterwards.
        before.push_back(sims.back()->flash());
        return *sims.back();
    }
    std::string port(std::size_t i) const { return sims[i]->options().linkPath; }
    // Matching flash alone is not enough: the receiver must also have received the G, which a
    // download stopped partway never sends.
    bool holdsTheFirmware(std::size_t i) const {
        const auto image = kvsim::makeSampleFirmware();
        return kvsim::describeFlash(sims[i]->flash(), std::span<const uint8_t>(image)).ok &&
               sims[i]->receivedG();
    }

    // The order of these members matters. dir is initialised from tmp, and sims, declared later,
    // is destroyed first, so the simulators are gone before their directory is.
    TempDir tmp;
    const fs::path dir = tmp.path();
    std::vector<std::unique_ptr<kvsim::Simulator>> sims;
    std::vector<std::vector<uint8_t>> before;
};

// Four receivers; three fail, each at another stage.
class FourReceivers : public StationMode, public ::testing::WithParamInterface<bool> {
  protected:
    // The order must match the rows of expected: receiver 0 succeeds, and 1 to 3 fail in turn.
    FourReceivers() {
        receiver();
        receiver([](SimOptions& o) { o.nak = {"Hc-1"}; });  // the first probe
        receiver([](SimOptions& o) { o.nak = {"M*"}; });    // the loader's upload
        receiver([](SimOptions& o) { o.badChecksumSectors = {3}; });
    }
    // The exit status is kept as the table prints it, and the JSON checks convert it to a number.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"0", "success"},
        {"0x31", "the boot monitor did not answer probe 1-6"},
        {"0x41", "the flash loader did not start"},
        {"0x51", "a flash block's checksum did not match, partly written"}};
};

TEST_P(FourReceivers, OneFailingAtEachOfThreeStages) {
    const bool jsonMode = GetParam();
    // Repeated -p and a comma list are mixed on purpose; together they must give the ports in the
    // order 0, 1, 2, 3, which the exit status and the JSON list both follow.
    std::vector<std::string> arguments{
        "--station", "-p",       port(0), "-p", port(1), "--ports", port(2) + "," + port(3),
        "--log",     "--batch=2"};
    if (jsonMode) arguments.push_back("--json");
    arguments.push_back("fw.s3");
    CliProcess cli(dir, arguments);
    const CliProcess::Result result = cli.wait();
    // The first port in the order given that failed.
    EXPECT_EQ(result.exitCode, 0x31) << result.out << result.err;
    // With --json, standard output carries only events, so the table and the commands are looked
    // for on standard error.
    const std::string& human = jsonMode ? result.err : result.out;

    for (std::size_t i = 0; i < 4; ++i) {
        const auto row = tableRow(human, port(i));
        EXPECT_EQ(row.at("EXIT"), expected[i].first) << human;
        EXPECT_EQ(row.at("RESULT"), expected[i].second) << human;
        EXPECT_EQ(row.at("SKIPPED"), "0");
    }
    // Where the production block was read, its unit is named.
    for (const std::size_t i : {0, 3}) {
        EXPECT_EQ(tableRow(human, port(i)).at("SERIAL"), "KV-E2E-0001") << human;
        EXPECT_EQ(tableRow(human, port(i)).at("HARDWARE"), "0x123") << human;
    }
    // This port failed at its first probe, before its production block could be read, so the cell
    // is there but empty.
    EXPECT_EQ(tableRow(human, port(1)).at("SERIAL"), "");

    // The command runs the failed ports again with the same options; the
    // port whose production block was saved gets one of its own, which puts
    // that block back should the partly written flash have lost it.
    const std::string rerun = rerunCommand(human);
    EXPECT_NE(rerun.find(" --station -p " + port(1) + " -p " + port(2) + " --log --batch=2"),
              std::string::npos)
        << rerun;
    EXPECT_EQ(rerun.find(port(0) + " "), std::string::npos) << rerun;
    EXPECT_EQ(rerun.substr(rerun.size() - 6), " fw.s3");
    EXPECT_EQ(rerun.find("--json") != std::string::npos, jsonMode);
    // The path is checked only up to the serial number and underscore; the rest of the saved
    // file's name is left open.
    const std::string own = rerunCommand(human, 1);
    EXPECT_NE(own.find(" --station -p " + port(3) + " --log --batch=2 --prod-block-file=" +
                       (dir / "state" / "korvel-dl" / "prod-blocks" / "KV-E2E-0001_").string()),
              std::string::npos)
        << own;
    // Three ports failed, but exactly two commands are printed: ports 1 and 2 share the first,
    // port 3 has the second.
    EXPECT_EQ(rerunCommand(human, 2), "");

    // One receiver's fault touched no other's flash.
    EXPECT_TRUE(holdsTheFirmware(0));
    // Ports 1 and 2 failed before any flash was written, so theirs equals the copy taken at the
    // start. Port 3 failed during writing, so its flash differs, yet it never got the G.
    EXPECT_EQ(sims[1]->flash(), before[1]);
    EXPECT_EQ(sims[2]->flash(), before[2]);
    EXPECT_NE(sims[3]->flash(), before[3]);
    EXPECT_FALSE(sims[3]->receivedG());
    // Every child took the options: each appended its log, to a file of its own.
    EXPECT_FALSE(fs::exists(dir / "dllog.txt"));
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string log =
            readFile(dir / ("dllog-" + fs::path(port(i)).filename().string() + ".txt"));
        // Each run writes one heading to its log. A second one would mean that two children shared
        // the file or that one port was run twice.
        std::size_t headers = 0;
        for (std::size_t at = log.find("   Korvel Firmware Download Version");
             at != std::string::npos; at = log.find("   Korvel Firmware Download Version", at + 1))
            ++headers;
        EXPECT_EQ(headers, 1u) << port(i);
    }

    if (!jsonMode) {
        EXPECT_EQ(result.err, "");
        return;
    }
    // Every line on standard output is an event of one port, or the station's last.
    std::map<std::string, std::vector<json>> results;
    const std::vector<std::string> lines = linesOf(result.out);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        // Parsing without exceptions turns a bad line into a discarded value, which is no object,
        // so the assertion below can print the line.
        const json event = json::parse(line, nullptr, false);
        ASSERT_TRUE(event.is_object()) << line;
        if (event["event"] == "result") results[event["port"]].push_back(event);
    }
    const json station = json::parse(lines.back());
    EXPECT_EQ(station["event"], "station");
    EXPECT_EQ(station["exit_status"], result.exitCode);
    ASSERT_EQ(station["ports"].size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // A port without a result gets an empty vector from the map, so this stops the test before
        // element 0 is read.
        ASSERT_EQ(results[port(i)].size(), 1u) << port(i);
        // Base 0 lets the prefix decide: "0" gives 0 and "0x31" gives 49, the number the JSON
        // holds.
        const int code = std::stoi(expected[i].first, nullptr, 0);
        EXPECT_EQ(results[port(i)][0]["exit_status"], code);
        EXPECT_EQ(station["ports"][i]["port"], port(i));
        EXPECT_EQ(station["ports"][i]["exit_status"], code);
    }
    EXPECT_EQ(station["rerun"], rerun + "\n" + own);
}

INSTANTIATE_TEST_SUITE_P(StationMode, FourReceivers, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Json" : "Plain"; });

TEST_F(StationMode, TwoNamesForOneDeviceAreRefusedBeforeAnythingStarts) {
    kvsim::Simulator& sim = receiver();
    receiver();
    fs::create_directories(dir / "by-id");
    fs::create_symlink(port(0), dir / "by-id" / "usb-FTDI_A9XYZ-if00-port0");
    writeSettings(dir, "[Ports]\nCOM9=" + port(0) + "\n");
    // In each row two names lead to receiver 0: the path itself twice, a symbolic link, or a COM
    // name mapped in the settings. Receiver 1 stands between or before them in two rows, so the
    // duplicates need not be neighbours.
    const struct {
        const char* name;
        std::vector<std::string> ports;
    } rows[] = {
        {"SamePathTwice", {port(0), port(1), port(0)}},
        {"ByIdLink", {(dir / "by-id" / "usb-FTDI_A9XYZ-if00-port0").string(), port(0)}},
        {"ComMapping", {port(1), "COM9", port(0)}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> arguments{"--station"};
        for (const std::string& p : row.ports) arguments.insert(arguments.end(), {"-p", p});
        arguments.push_back("fw.s3");
        CliProcess cli(dir, arguments, row.name);
        const CliProcess::Result result = cli.wait();
        EXPECT_EQ(result.exitCode, 64) << row.name;
        EXPECT_NE(result.err.find("are the same device"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("nothing was started"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << row.name;
    }
    // Checked after all three runs: neither receiver got a single byte, not even the one named
    // only once.
    EXPECT_EQ(sim.bytesFromTool(), "");
    EXPECT_EQ(sims[1]->bytesFromTool(), "");
}

TEST_F(StationMode, ARetryBringsAFailedPortThrough) {
    // Silent after the fourth probe once: the first attempt times out.
    receiver([](SimOptions& o) { o.silentAfter = {"Hg0@1"}; });
    receiver();
    // --retry counts the runs after the first, so 1 allows two attempts, as the "attempt 2 of 2"
    // below shows.
    CliProcess cli(dir, {"--station", "--retry", "1", "--ports", port(0) + "," + port(1), "fw.s3"});
    const CliProcess::Result result = cli.wait();
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find(port(0) + ": the watchdog expired or the line was lost, exit 3; "
                                        "attempt 2 of 2\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(tableRow(result.out, port(0)).at("RESULT"), "success (attempt 2)");
    EXPECT_EQ(tableRow(result.out, port(1)).at("RESULT"), "success");
    EXPECT_EQ(rerunCommand(result.out), "");
    EXPECT_TRUE(holdsTheFirmware(0));
    EXPECT_TRUE(holdsTheFirmware(1));
}

TEST_F(StationMode, WithoutRetryTheFailedPortIsLeftForTheCommand) {
    // The same fault as in the retry test, so the only difference is the missing --retry: one
    // attempt, and its status 3 becomes the station's.
    receiver([](SimOptions& o) { o.silentAfter = {"Hg0@1"}; });
    CliProcess cli(dir, {"--station", "-p", port(0), "fw.s3"});
    const CliProcess::Result result = cli.wait();
    EXPECT_EQ(result.exitCode, 3) << result.out;
    EXPECT_EQ(result.out.find("attempt 2"), std::string::npos) << result.out;
    EXPECT_EQ(tableRow(result.out, port(0)).at("EXIT"), "3");
    EXPECT_NE(rerunCommand(result.out).find("--station -p " + port(0) + " fw.s3"),
              std::string::npos)
        << result.out;
}

TEST_F(StationMode, CtrlCStopsEveryPortAndNamesThePartlyWritten) {
    for (int i = 0; i < 2; ++i) receiver([](SimOptions& o) { o.pace = true; });
    CliProcess cli(dir, {"--station", "-p", port(0), "-p", port(1), "fw.s3"});
    // Erased flash reads 0xFF, so a changed first byte shows that writing has begun. Both
    // receivers must get that far before the signal, or they would not count as partly written.
    for (const auto& sim : sims)
        ASSERT_TRUE(
            sim->waitUntil([&] { return sim->flash()[0] != 0xFF; }, std::chrono::seconds(90)));
    cli.signal(SIGINT);
    const CliProcess::Result result = cli.wait(std::chrono::seconds(60));
    // 130 is the shell's convention for an end by SIGINT, 128 plus signal number 2.
    EXPECT_EQ(result.exitCode, 130) << result.out;
    EXPECT_NE(result.out.find("Stopping every port (Ctrl-C)\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Stopped by Ctrl-C: partly written, to be run again: " + port(0) +
                              " (KV-E2E-0001) " + port(1) + " (KV-E2E-0001)\n"),
              std::string::npos)
        << result.out;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(tableRow(result.out, port(i)).at("EXIT"), "130");
        EXPECT_FALSE(sims[i]->receivedG());
    }
    // Each partly written receiver gets its saved block back when run again.
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_NE(rerunCommand(result.out, i).find("-p " + port(i) + " --prod-block-file="),
                  std::string::npos)
            << result.out;
}

TEST_F(StationMode, LiveLinesOnATerminal) {
    receiver();
    receiver();
    CliProcess cli(
        dir, {"--station", "-p", port(0), "-p", port(1), "fw.s3"},
        CliProcess::Setup{.output = CliProcess::Output::Terminal, .env = {"TERM=xterm"}});
    const CliProcess::Result result = cli.wait();
    EXPECT_EQ(result.exitCode, 0) << result.out;
    // Each port's line is drawn over in place; the last drawing tells the end.
    EXPECT_NE(result.out.find("\r\033[K" + port(0)), std::string::npos) << result.out;
    // This sequence moves the cursor up two lines, one for each port, back to the top of the block
    // to draw it again.
    EXPECT_NE(result.out.find("\033[2A"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("success  exit 0"), std::string::npos) << result.out;
    EXPECT_EQ(tableRow(result.out, port(1)).at("RESULT"), "success");
    EXPECT_TRUE(holdsTheFirmware(0));
    EXPECT_TRUE(holdsTheFirmware(1));
}

TEST_F(StationMode, MorePortsThanTheTerminalHasRowsMakePlainLines) {
    for (int i = 0; i < 3; ++i) receiver();
    // Three ports on three rows already count as too many, so this is the boundary case for
    // falling back to plain lines.
    CliProcess cli(
        dir, {"--station", "-p", port(0), "-p", port(1), "-p", port(2), "fw.s3"},
        CliProcess::Setup{
            .output = CliProcess::Output::Terminal, .env = {"TERM=xterm"}, .terminalRows = 3});
    const CliProcess::Result result = cli.wait();
    EXPECT_EQ(result.exitCode, 0) << result.out;
    // Nothing is drawn over: every line stays in the scrollback once.
    EXPECT_EQ(result.out.find("\033["), std::string::npos) << result.out;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(result.out.find(port(i) + ": started"), std::string::npos) << result.out;
        EXPECT_EQ(tableRow(result.out, port(i)).at("RESULT"), "success");
    }
}

// No receiver is created here: each command line must be refused from its arguments alone, with
// status 64, its own message on standard error and nothing on standard output.
TEST_F(StationMode, CommandLinesThatCannotMakeAStation) {
    const struct {
        std::vector<std::string> arguments;
        const char* error;
    } rows[] = {
        {{"--station", "fw.s3"}, "--station needs its ports"},
        {{"-p", "ttyUSB0", "-p", "ttyUSB1", "fw.s3"}, "more than one port needs --station"},
        {{"--ports", "ttyUSB0", "fw.s3"}, "--ports and --retry are for --station"},
        {{"-p", "ttyUSB0", "--retry", "2", "fw.s3"}, "--ports and --retry are for --station"},
        {{"--station", "-p", "ttyUSB0", "--retry", "x", "fw.s3"},
         "--retry takes a whole number of times, not 'x'"},
        {{"--station", "-p", "ttyUSB0", "--retry", "-1", "fw.s3"},
         "--retry takes a whole number of times, not '-1'"},
        {{"--station", "--ports", "ttyUSB0,,ttyUSB1", "fw.s3"}, "PORT is empty"},
        {{"--station", "-p", "ttyUSB0", "fw.s3", "3"}, "named options do not mix"},
    };
    for (const auto& row : rows) {
        CliProcess cli(dir, row.arguments);
        const CliProcess::Result result = cli.wait();
        EXPECT_EQ(result.exitCode, 64) << row.error;
        EXPECT_NE(result.err.find(row.error), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace korvel::test
