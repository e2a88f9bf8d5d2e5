// SPDX-License-Identifier: MIT
// korvel-dl-cli with a person at the terminal: the settings editor and the
// clock prompt answered by typing, as a field engineer would.
#include <gtest/gtest.h>

#include <cstddef>

#include "image/firmware_image.h"
#include "settings/param_block.h"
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

void PrintTo(const Typed& typed, std::ostream* out) {
    *out << typed.name;
}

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
     {"- Sending Reset\nCancelled: nothing written\n"},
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

// The line editor: what is typed, what the flash holds afterwards, and the
// one line a refused entry gets. The sample block holds Port A Binary (0),
// Port B NMEA (1), GGA every second with checksum (0x81), an elevation mask
// of 7.5 deg (75) and a fixed altitude of 150 m.
struct EditorRow {
    const char* name;
    std::string typed;  // "ok" follows
    std::size_t field;  // offset in the parameter block
    int width;          // bytes, big-endian
    int32_t stored;     // raw, afterwards
    std::string said = {};
};

void PrintTo(const EditorRow& row, std::ostream* out) {
    *out << row.name;
}

const EditorRow kEditorRows[] = {
    {"DecimalSliderInDegrees", "7\n1801 -7.5\n", offsetof(ParamBlock, elevMaskNav), 2, -75},
    {"DecimalSliderBetweenSteps", "7\n1801 -7.3\n", offsetof(ParamBlock, elevMaskNav), 2, -70},
    {"DecimalSliderOutOfRange", "7\n1801 -30\n", offsetof(ParamBlock, elevMaskNav), 2, 75,
     "Out of range for 1801: -30 (-20.0 deg to 90.0 deg)\n"},
    {"DecimalSliderWithJunk", "7\n1801 -7.5x\n", offsetof(ParamBlock, elevMaskNav), 2, 75,
     "Not a number for 1801: -7.5x\n"},
    {"ListChoice", "1000 1\n", offsetof(ParamBlock, protocolPortA), 1, 1},
    {"ListChoiceInHex", "1000 0x3\n", offsetof(ParamBlock, protocolPortA), 1, 0,
     "No such choice for 1000: 0x3"},
    {"ListChoiceWithJunk", "1001 2abc\n", offsetof(ParamBlock, protocolPortB), 1, 1,
     "No such choice for 1001: 2abc"},
    // 4294968506 would wrap to 1210, GGA's period on this page.
    {"IdBeyond32Bits", "3\n4294968506 1\n", offsetof(ParamBlock, nmeaMessages), 1, 0x81,
     "No such setting on this page: 4294968506\n"},
    // "2abc" is no page: the edit that follows is made on page 1.
    {"PageWithJunk", "2abc\n1000 1\n", offsetof(ParamBlock, protocolPortA), 1, 1,
     "Unknown command: 2abc; type help.\n"},
    // Automatic after 2D only with a fixed altitude: as in the dialog, the
    // altitude is disabled again and keeps its value.
    {"EnablingFollowsTheDialog", "6\n1500 1\n1501 1\n1500 0\n1502 100\n",
     offsetof(ParamBlock, altFixed), 2, 150, "Setting 1502 is disabled.\n"},
    {"GenericListsSorted", "", offsetof(ParamBlock, protocolPortA), 1, 0,
     "Firmware Capabilities: Low Power Capabilities, Standard GPS Firmware\n"},
};

class Editor : public ::testing::TestWithParam<EditorRow> {};

TEST_P(Editor, TypedValueReachesTheFlashOrIsRefused) {
    const EditorRow& row = GetParam();
    TempDir dir;
    ASSERT_TRUE(kvsim::writeSampleFirmware((dir / "fw.s3").string()));
    writeSettings(dir.path(), "");
    const kvsim::SimOptions options = receiverInService(dir / "tty");
    kvsim::Simulator sim(options);
    sim.start();

    CliProcess cli(dir.path(), {"fw.s3", options.linkPath, "1", "0", "0", "0"}, "cli",
                   CliProcess::Input::Terminal);
    cli.type(row.typed + "ok\n");
    const CliProcess::Result result = cli.wait();
    sim.stop();
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::vector<uint8_t> flash = sim.flash();
    uint32_t raw = 0;
    for (int i = 0; i < row.width; ++i) raw = raw << 8 | flash[kMarker + row.field + i];
    const int32_t stored = row.width == 2 ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
    EXPECT_EQ(stored, row.stored);
    if (!row.said.empty()) {
        EXPECT_NE(result.err.find(row.said), std::string::npos) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(LineEditor, Editor, ::testing::ValuesIn(kEditorRows),
                         [](const auto& row) { return std::string(row.param.name); });

// The terminal's input ends inside the editor (Ctrl-D, a hung-up line):
// nobody cancelled, nobody confirmed. Nothing is written, and the status
// says a question found nobody to answer it.
TEST(EditorInput, EndingIsNoAnswer) {
    TempDir dir;
    ASSERT_TRUE(kvsim::writeSampleFirmware((dir / "fw.s3").string()));
    writeSettings(dir.path(), "");
    const kvsim::SimOptions options = receiverInService(dir / "tty");
    kvsim::Simulator sim(options);
    sim.start();
    const std::vector<uint8_t> before = sim.flash();

    CliProcess cli(dir.path(), {"fw.s3", options.linkPath, "1", "0", "0", "0"}, "cli",
                   CliProcess::Input::Terminal);
    cli.type("1000 1\n\x04");
    const CliProcess::Result result = cli.wait();
    sim.stop();
    EXPECT_EQ(result.exitCode, 6) << result.out << result.err;
    EXPECT_NE(result.err.find("exit status 0x00000006\n"), std::string::npos) << result.err;
    EXPECT_EQ(sim.flash(), before);
    EXPECT_GE(sim.resets(), 1);
}

}  // namespace
}  // namespace korvel::test
