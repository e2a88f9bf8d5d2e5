// SPDX-License-Identifier: MIT
// Receivers on the network: the simulated receiver's pseudo-terminal behind
// ser2net, reached over RFC 2217 or raw TCP. Full downloads at each rate, a
// station mixing network and local ports, a server that dies in the middle,
// servers that cannot be had, and a raw port that cannot switch its rate.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>

#include "sim/flash_report.h"
#include "sim/sample_firmware.h"
#include "sim/simulator.h"
#include "support/cli_process.h"
#include "support/download_scenario.h"
#include "support/ser2net_server.h"
#include "support/temp_dir.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvsim::SimOptions;

std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

class NetworkLine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = Ser2netServer::missing(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(kvsim::writeSampleFirmware((dir_ / "fw.s3").string()));
        image_ = kvsim::makeSampleFirmware();
    }

    kvsim::Simulator& receiver(const std::function<void(SimOptions&)>& setUp = {}) {
        SimOptions options = receiverInService(dir_ / ("tty" + std::to_string(sims_.size())));
        if (setUp) setUp(options);
        sims_.push_back(std::make_unique<kvsim::Simulator>(options));
        sims_.back()->start();
        return *sims_.back();
    }
    // The tool may have ended while its last command ("G") is still on
    // its way through the server.
    bool imageWritten(kvsim::Simulator& sim) const {
        return sim.waitUntil([&] { return sim.receivedG(); }, 10s) &&
               kvsim::describeFlash(sim.flash(), std::span<const uint8_t>(image_)).ok;
    }
    // The port column of the unit records, oldest first.
    std::vector<std::string> recordedPorts() const {
        CliProcess history(dir_, {"--history", "--json"}, "history");
        const CliProcess::Result result = history.wait(60s);
        std::vector<std::string> ports;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);)
            ports.push_back(nlohmann::json::parse(line).value("port", ""));
        return ports;
    }

    TempDir tmp_;
    const fs::path dir_ = tmp_.path();
    std::vector<uint8_t> image_;
    std::vector<std::unique_ptr<kvsim::Simulator>> sims_;
};

struct NetDownload {
    const char* name;
    bool rfc2217;
    std::string settings;
    std::string fast;  // the positional "use the faster rate" flag
    long rate;         // the receiver's line rate at the end
};

void PrintTo(const NetDownload& row, std::ostream* out) {
    *out << row.name;
}

const NetDownload kDownloads[] = {
    {"Rfc2217At38400", true, "", "0", 38400},
    {"Rfc2217At57600", true, "", "1", 57600},
    {"Rfc2217At192000", true, "[Baudrate]\nFDL=192000\n", "1", 192000},
    {"RawTcpAtTheBaseRate", false, "", "0", 38400},
};

class NetworkDownload : public NetworkLine, public ::testing::WithParamInterface<NetDownload> {};

// A batch download through ser2net writes the image, says once that the
// server did not acknowledge DTR (a pseudo-terminal has none), and never
// shows the credentials the port was given with.
TEST_P(NetworkDownload, WritesTheImage) {
    const NetDownload& row = GetParam();
    writeSettings(dir_, row.settings);
    kvsim::Simulator& sim = receiver();
    Ser2netServer server(dir_, {{.device = sim.devicePath(), .rfc2217 = row.rfc2217}});
    const std::string url = server.url(0);
    const std::string withCredentials =
        url.substr(0, url.find("://") + 3) + "op:s3cret@" + url.substr(url.find("://") + 3);

    CliProcess cli(dir_, {"fw.s3", withCredentials, "0", "0", row.fast, "0"});
    const CliProcess::Result result = cli.wait(180s);

    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("  Finished"), std::string::npos) << result.out;
    EXPECT_TRUE(imageWritten(sim));
    EXPECT_EQ(sim.lineRate().nominal, row.rate);
    EXPECT_EQ(count(result.out, "did not acknowledge DTR"), row.rfc2217 ? 1u : 0u) << result.out;
    EXPECT_EQ(result.out.find("s3cret"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("s3cret"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(dir_ / "dllog.txt").find("s3cret"), std::string::npos);
    EXPECT_EQ(recordedPorts(), std::vector<std::string>{url});
}

INSTANTIATE_TEST_SUITE_P(Rates, NetworkDownload, ::testing::ValuesIn(kDownloads),
                         [](const auto& row) { return std::string(row.param.name); });

// Two receivers behind ser2net and one on a local pseudo-terminal, all
// written at once; a [Ports] alias reaches a network port too. A port's
// credentials appear nowhere the station writes.
TEST_F(NetworkLine, StationMixesNetworkAndLocalPorts) {
    kvsim::Simulator& first = receiver();
    kvsim::Simulator& second = receiver();
    kvsim::Simulator& local = receiver();
    Ser2netServer server(dir_, {{.device = first.devicePath()}, {.device = second.devicePath()}});
    writeSettings(dir_, "[Ports]\nCOM5=" + server.url(1) + "\n");

    const std::string withCredentials =
        "rfc2217://fixture:s3cret@" + server.url(0).substr(std::string("rfc2217://").size());
    CliProcess cli(dir_, {"--station", "-p", withCredentials, "-p", "COM5", "-p",
                          local.options().linkPath, "fw.s3"});
    const CliProcess::Result result = cli.wait(240s);

    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ((result.out + result.err).find("s3cret"), std::string::npos) << result.out;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
        if (entry.is_regular_file() && entry.path().extension() != ".ini") {
            EXPECT_EQ(readFile(entry.path()).find("s3cret"), std::string::npos) << entry.path();
        }
    }
    for (kvsim::Simulator* sim : {&first, &second, &local})
        EXPECT_TRUE(imageWritten(*sim)) << sim->options().linkPath << "\n" << result.out;
}

// One server's port named in several ways is one port: the station refuses
// before anything starts.
TEST_F(NetworkLine, StationRefusesOneServerPortNamedTwice) {
    const uint16_t port = freeTcpPort();
    const std::string tcp = std::to_string(port);
    writeSettings(dir_, "[Ports]\nCOM5=rfc2217://127.0.0.1:" + tcp + "\n");
    const std::vector<std::vector<std::string>> rows = {
        {"rfc2217://localhost:" + tcp, "rfc2217://127.0.0.1:" + tcp},
        {"rfc2217://op:s3cret@127.0.0.1:" + tcp, "COM5"},
        {"socket://127.0.0.1:" + tcp + "?timeout=1", "rfc2217://localhost:" + tcp},
    };
    for (const auto& ports : rows) {
        CliProcess cli(dir_, {"--station", "-p", ports[0], "-p", ports[1], "fw.s3"}, "same");
        const CliProcess::Result result = cli.wait(60s);
        EXPECT_EQ(result.exitCode, 64) << ports[0] << result.err;
        EXPECT_NE(result.err.find("are the same device 127.0.0.1:" + tcp), std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.find("s3cret"), std::string::npos) << result.err;
    }
}

// The server dies while the tool programs the flash: a lost line, the run
// ends at once with status 3 and what the flash holds, and the record is
// kept.
TEST_F(NetworkLine, ServerKilledMidProgrammingIsALostLine) {
    writeSettings(dir_, "[Baudrate]\nFDL=192000\n");
    kvsim::Simulator& sim = receiver([](SimOptions& o) { o.pace = true; });
    auto server = std::make_unique<Ser2netServer>(
        dir_, std::vector<Ser2netServer::Port>{{.device = sim.devicePath()}});
    const std::string url = server->url(0);

    CliProcess cli(dir_, {"fw.s3", url, "0", "0", "1", "9"});
    ASSERT_TRUE(sim.waitUntil([&] { return count(sim.bytesFromTool(), "Ef") >= 2; }, 120s));
    server->kill();
    const CliProcess::Result result = cli.wait(60s);

    EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
    const std::string lost = "Line lost: " + url + ": ";
    ASSERT_EQ(count(result.out, lost), 1u) << result.out;
    const std::size_t at = result.out.find(lost);
    const std::string line = result.out.substr(at, result.out.find('\n', at) - at);
    EXPECT_NE(line.find("; the flash is partly written; run the download again"), std::string::npos)
        << line;
    EXPECT_NE(result.err.find("exit status 0x00000003\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("  Finished"), std::string::npos) << result.out;
    EXPECT_EQ(recordedPorts(), std::vector<std::string>{url});
}

// A server that cannot be had is a port that cannot be opened: one line
// names the host and the cause, the batch run ends with status 4 and
// nothing was recorded.
TEST_F(NetworkLine, UnreachableServersAreAPortThatCannotBeOpened) {
    // Accepts connections (the kernel does that) and never says a word.
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string silentPort = std::to_string(ntohs(address.sin_port));
    const std::string refusedPort = std::to_string(freeTcpPort());

    const struct {
        std::string port;
        std::string line;
    } rows[] = {
        {"rfc2217://127.0.0.1:" + refusedPort,
         "  127.0.0.1:" + refusedPort + ": Connection refused\n"},
        {"rfc2217://127.0.0.1:" + silentPort + "?timeout=1",
         "  127.0.0.1:" + silentPort + ": no answer to the telnet negotiation within 1 s\n"},
        // Longer than the watchdog allows for an open: the server's own
        // time-out still says what happened.
        {"rfc2217://127.0.0.1:" + silentPort + "?timeout=3",
         "  127.0.0.1:" + silentPort + ": no answer to the telnet negotiation within 3 s\n"},
        {"rfc2217://no-such-host.invalid:4001", "  no-such-host.invalid:4001: "},
    };
    writeSettings(dir_, "");
    for (const auto& row : rows) {
        CliProcess cli(dir_, {"fw.s3", row.port, "0", "0", "0", "0"}, "unreachable");
        const CliProcess::Result result = cli.wait(60s);
        EXPECT_EQ(result.exitCode, 4) << row.port << result.out << result.err;
        EXPECT_EQ(count(result.out, row.line), 1u) << result.out;
        EXPECT_EQ(result.out.find("Timeout: "), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("Can not init Uart " + row.port + " at 38400 Baud\n"),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.err.find("exit status 0x00000004\n"), std::string::npos) << result.err;
    }
    close(silent);
    EXPECT_TRUE(recordedPorts().empty());
}

// A raw TCP port keeps the rate its server set: the switch to the faster
// rate is refused as a rate the line cannot make.
TEST_F(NetworkLine, RawTcpRefusesTheRateSwitch) {
    writeSettings(dir_, "");
    kvsim::Simulator& sim = receiver();
    Ser2netServer server(dir_, {{.device = sim.devicePath(), .rfc2217 = false}});

    CliProcess cli(dir_, {"fw.s3", server.url(0), "0", "0", "1", "0"});
    const CliProcess::Result result = cli.wait(120s);

    EXPECT_NE(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(count(result.out, "  " + server.url(0) +
                                    ": a raw TCP port keeps the rate its server sets; cannot "
                                    "switch to 57600 Baud\n"),
              1u)
        << result.out;
    EXPECT_NE(result.out.find("Unable to open port " + server.url(0) + " at 57600\n"),
              std::string::npos)
        << result.out;
    EXPECT_FALSE(sim.receivedG());
}

}  // namespace
}  // namespace korvel::test
