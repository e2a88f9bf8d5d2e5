// SPDX-License-Identifier: MIT
#include "link/port_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/cli_process.h"
#include "support/port_holder.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

struct Row {
    std::string entry;
    std::string beside;
};

std::vector<Row> rows(const std::vector<ListedPort>& ports) {
    std::vector<Row> out;
    for (const ListedPort& port : ports) out.push_back({port.entry(), port.beside()});
    return out;
}

void expectRows(const std::vector<ListedPort>& ports, const std::vector<Row>& expected) {
    const std::vector<Row> got = rows(ports);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].entry, expected[i].entry) << "row " << i;
        EXPECT_EQ(got[i].beside, expected[i].beside) << "row " << i;
    }
}

// A /dev of plain files: kernel names in numeric order with their by-id
// names beside them, by-id links with their kernel device, links that lead
// nowhere and names that are no serial port left out, mapped COM names last.
TEST(PortListTest, KernelNamesWithStableNamesThenLinksThenMappedNames) {
    test::TempDir temp;
    const fs::path dev = fs::canonical(temp.path()) / "dev";
    fs::create_directories(dev / "serial" / "by-id");
    for (const char* name : {"ttyS0", "ttyS10", "ttyS2", "ttyUSB0", "ttyACM1", "ttyXRUSB0",
                             "ttyfoo", "ttyS", "ttyUSB1x"})
        std::ofstream(dev / name).put('\0');
    const fs::path byId = dev / "serial" / "by-id";
    fs::create_symlink("../../ttyUSB0", byId / "usb-FTDI_FT232R_A9XYZ-if00-port0");
    fs::create_symlink("../../ttyUSB0", byId / "usb-FTDI_FT232R_A9XYZ-if00-port0-alias");
    fs::create_symlink("../../ttyXRUSB0", byId / "usb-Exar_XR21V1410-if00");
    fs::create_symlink("../../gone", byId / "usb-Unplugged-if00");
    const std::string d = dev.string();
    const IniFile ini =
        IniFile::parse("[Ports]\nCOM2=" + d + "/serial/by-id/usb-Exar_XR21V1410-if00\n" +
                       "COM4=" + d + "/none\nCOM17=" + d + "/ttyS0\n" +
                       "COM6=rfc2217://op:s3cret@fixture6.lan:4001?ign_set_control\n" +
                       "COM7=socket://[::1]:4002\n");

    const std::string ftdi = d + "/serial/by-id/usb-FTDI_FT232R_A9XYZ-if00-port0";
    expectRows(listSerialPorts(ini, d),
               {
                   {d + "/ttyS0", ""},
                   {d + "/ttyS2", ""},
                   {d + "/ttyS10", ""},
                   {d + "/ttyUSB0", ftdi + "  " + ftdi + "-alias"},
                   {d + "/ttyACM1", ""},
                   {d + "/serial/by-id/usb-Exar_XR21V1410-if00", d + "/ttyXRUSB0"},
                   {ftdi, d + "/ttyUSB0"},
                   {ftdi + "-alias", d + "/ttyUSB0"},
                   {"COM2", d + "/ttyXRUSB0"},
                   // Serial servers are listed as they are mapped, never probed,
                   // and without credentials.
                   {"COM6", "rfc2217://fixture6.lan:4001?ign_set_control  network"},
                   {"COM7", "socket://[::1]:4002  network"},
               });
}

// A holder that locks the port makes it unusable ("*"); one that only holds
// it open (a terminal program) leaves it usable, but is named beside it.
TEST(PortListTest, PortHeldByAnotherProgramIsMarkedWithItsName) {
    test::PtyPair pty;
    const IniFile ini = IniFile::parse("[Ports]\nCOM5=" + pty.slavePath() + "\n");
    expectRows(listSerialPorts(ini, "/nonexistent-dev"), {{"COM5", pty.slavePath()}});
    struct Case {
        test::PortHolder::Lock lock;
        PortState state;
        std::string entry;
        std::string mark;
    };
    for (const Case& c :
         {Case{test::PortHolder::Lock::Exclusive, PortState::InUse, "COM5*", "in use by "},
          Case{test::PortHolder::Lock::None, PortState::HeldOpen, "COM5", "open in "}}) {
        test::PortHolder holder(pty.slavePath(), "kv-holder", c.lock);
        const std::vector<ListedPort> ports = listSerialPorts(ini, "/nonexistent-dev");
        ASSERT_EQ(ports.size(), 1u);
        EXPECT_EQ(ports[0].state, c.state) << c.entry;
        expectRows(ports, {{c.entry, pty.slavePath() + "  " + c.mark + "kv-holder (pid " +
                                         std::to_string(holder.pid()) + ")"}});
    }
    EXPECT_EQ(probePort(pty.slavePath()), PortState::Free);
    expectRows(listSerialPorts(ini, "/nonexistent-dev"), {{"COM5", pty.slavePath()}});
    EXPECT_EQ(probePort("/dev/korvel-none"), PortState::Absent);
}

TEST(PortListTest, CommandLineListsTheSamePorts) {
    test::PtyPair pty;
    test::TempDir dir;
    fs::create_directories(dir / "config" / "korvel-dl");
    std::ofstream(dir / "config" / "korvel-dl" / "kv-test.ini")
        << "[Ports]\nCOM3=" << pty.slavePath() << "\n";
    test::PortHolder holder(pty.slavePath(), "kv-holder");
    test::CliProcess cli(dir.path(), {"--list-ports"});
    const test::CliProcess::Result result = cli.wait();
    EXPECT_EQ(result.exitCode, 0);
    // The entries stand in a column as wide as the longest of this machine's.
    const std::size_t start = result.out.find("COM3*");
    ASSERT_NE(start, std::string::npos) << result.out;
    const std::string line = result.out.substr(start, result.out.find('\n', start) - start);
    const std::string rest =
        "  " + pty.slavePath() + "  in use by kv-holder (pid " + std::to_string(holder.pid()) + ")";
    ASSERT_GE(line.size(), rest.size());
    EXPECT_EQ(line.substr(line.size() - rest.size()), rest);
    EXPECT_EQ(line.find_first_not_of(' ', 5), line.size() - rest.size() + 2) << line;
}

}  // namespace
}  // namespace korvel
