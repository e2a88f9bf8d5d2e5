// SPDX-License-Identifier: MIT
// Two names for one device are found before a station starts: a link such
// as /dev/serial/by-id/ makes, a COMn of the settings file, the same path
// written twice; different devices are left alone.
#include "cli/station_ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace korvel::cli {
namespace {

namespace fs = std::filesystem;

class StationPorts : public ::testing::Test {
  protected:
    StationPorts() {
        std::ofstream(dir / "ttyUSB0");
        std::ofstream(dir / "ttyUSB1");
        fs::create_directories(dir / "by-id");
        fs::create_symlink(dir / "ttyUSB0", dir / "by-id" / "usb-FTDI_A9XYZ-if00-port0");
        // A relative link, as udev makes them.
        fs::create_symlink("../ttyUSB1", dir / "by-id" / "usb-FTDI_B1-if00-port0");
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    test::TempDir dir;
    IniFile settings =
        IniFile::parse("[Ports]\nCOM7=" + (dir / "by-id/usb-FTDI_B1-if00-port0").string() + "\n");
};

TEST_F(StationPorts, TheSameDeviceUnderTwoNamesIsFound) {
    using Pair = std::pair<std::size_t, std::size_t>;
    const struct {
        const char* name;
        std::vector<std::string> ports;
        std::optional<Pair> same;
    } rows[] = {
        {"SamePathTwice", {path("ttyUSB0"), path("ttyUSB1"), path("ttyUSB0")}, Pair{0, 2}},
        {"ByIdLink", {path("by-id/usb-FTDI_A9XYZ-if00-port0"), path("ttyUSB0")}, Pair{0, 1}},
        {"RelativeLink",
         {path("ttyUSB0"), path("by-id/usb-FTDI_B1-if00-port0"), path("ttyUSB1")},
         Pair{1, 2}},
        {"ComMapping", {"COM7", path("ttyUSB1")}, Pair{0, 1}},
        {"NumberForComMapping", {"7", "COM7"}, Pair{0, 1}},
        {"DotsInThePath", {path("by-id/../ttyUSB0"), path("ttyUSB0")}, Pair{0, 1}},
        {"MissingDeviceTwice", {"/nonexistent/tty0", "/nonexistent/tty0"}, Pair{0, 1}},
        {"AllDifferent", {path("ttyUSB0"), path("ttyUSB1"), "COM3", "/nonexistent/tty0"}, {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(findSameDevice(settings, row.ports), row.same) << row.name;
}

TEST_F(StationPorts, TheDeviceIsNamedWithLinksFollowed) {
    EXPECT_EQ(portDevice(settings, "COM7"), fs::canonical(dir / "ttyUSB1").string());
    EXPECT_EQ(portDevice(settings, "COM3"), "/dev/ttyS2");
}

}  // namespace
}  // namespace korvel::cli
