// korvel-dl-cli with a person at the terminal: the settings editor and the
// clock prompt answered by typing, as a field engineer would.
#include <gtest/gtest.h>

#include "image/firmware_image.h"
#include "sim/sample_firmware.h"
#include "sim/simulator.h"
#include "support/cli_process.h"
#include "support/download_scenario.h"
#include "support/temp_dir.h"

namespace korvel::test {
namespace {

constexpr std::size_t kMarker = kvsim::kSampleMarkerOffset;
constexpr std::size_t kPortAProtocol = kMarker + 13;  // Binary 0, NMEA 1, ...

uint32_t clockWord(const std::vector<uint8_t>& flash) {
    const std::size_t at = kMarker + kClockWordOffset;
    return static_cast<uint32_t>(flash[at]) << 24 | flash[at + 1] << 16 | flash[at + 2] << 8 |
           flash[at + 3];
}

struct Typed {
    const char* name;
    const char* adjust;  // the AdjustSettings argument
    bool erasedProdBlock;
    std::string typed;
    std::vector<std::string> log;
    std::function<void(const std::vector<uint8_t>& flash, const kvsim::Simulator& sim)> check;
};

void PrintTo(const Typed& typed, std::ostream* out) { *out << typed.name; }

const Typed kTyped[] = {
    {"SettingsEditedOnTheTerminalReachTheFlash",
     "1",
     false,
     "1000 1\nok\n",
     {"- Writing Flash", "  Finished"},
     [](const std::vector<uint8_t>& flash, const kvsim::Simulator& sim) {
         EXPECT_EQ(flash[kPortAProtocol], 1);  // the sample has Binary there
         EXPECT_TRUE(sim.receivedG());
     }},
    {"SettingsEditorCancelledLeavesTheFlash",
     "1",
     false,
     "1000 1\ncancel\n",
     {"- Sending Reset", "  Finished"},
     [](const std::vector<uint8_t>& flash, const kvsim::Simulator& sim) {
         EXPECT_EQ(flash[kPortAProtocol], 0xFF);  // never written
         EXPECT_FALSE(sim.receivedG());
     }},
    {"ClockOffsetTypedAtThePrompt",
     "0",
     true,
     "97000\n",
     {"  No! Using Fixed Clock 96000\n  Ask User", "  Using 97000", "  Finished"},
     [](const std::vector<uint8_t>& flash, const kvsim::Simulator&) {
         EXPECT_EQ(clockWord(flash), 97000u);
     }},
};

class Terminal : public ::testing::TestWithParam<Typed> {};

TEST_P(Terminal, AnswersReachTheDownload) {
    const Typed& t = GetParam();
    TempDir dir;
    ASSERT_TRUE(kvsim::writeSampleFirmware((dir / "fw.s3").string()));
    writeSettings(dir.path(), "");
    kvsim::SimOptions options;
    options.linkPath = (dir / "tty").string();
    options.legacyClock = 0;
    options.prodBlock = *kvsim::parseHexBytes(t.erasedProdBlock ? "FF" : kProdBlock);
    options.prodBlock->resize(64, 0xFF);
    kvsim::Simulator sim(options);
    sim.start();

    CliProcess cli(dir.path(), {"fw.s3", options.linkPath, t.adjust, "0", "0", "0"}, "cli",
                   CliProcess::Input::Terminal);
    cli.type(t.typed);
    const CliProcess::Result result = cli.wait();
    sim.stop();
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    for (const std::string& piece : t.log)
        EXPECT_NE(result.out.find(piece), std::string::npos) << piece << "\n" << result.out;
    t.check(sim.flash(), sim);
}

INSTANTIATE_TEST_SUITE_P(PersonAtTheTerminal, Terminal, ::testing::ValuesIn(kTyped),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace korvel::test
