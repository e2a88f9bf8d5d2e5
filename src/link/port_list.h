// SPDX-License-Identifier: MIT
// The serial ports this machine offers, as both front ends list them: the
// kernel's devices with their stable names beside them, the stable names
// themselves, and the COM names that the settings file maps to devices or
// to serial servers on the network; a
// port that cannot be had now is marked with "*" and, where it can be found
// out, the program that holds it. A port that can be had but that another
// program holds open too is marked with the names of its holders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/ini_file.h"

namespace korvel {

// HeldOpen: free to open, but another program has it open without a lock (a
// terminal program, say), and would read and write beside a download.
enum class PortState { Free, HeldOpen, InUse, NoAccess, Absent };

// Opens the device for reading and writing without waiting for carrier and
// takes an exclusive lock, then lets it go again. Another holder (exclusive
// tty mode or a lock) counts as in use, missing permission as no access, any
// other failure as absent.
PortState probePort(const std::string& devicePath);

// A /dev/serial/by-id link and the kernel device it leads to.
struct StableName {
    std::string link;
    std::string device;
};

// The by-id links under devDir, sorted by name.
std::vector<StableName> serialByIdLinks(const std::filesystem::path& devDir);
// The stable name of a device: the first by-id link (by name) that leads to
// it; empty when none does or the device does not resolve.
std::string stableNameOf(const std::string& device, const std::filesystem::path& devDir = "/dev");

struct ListedPort {
    std::string name;                      // what the user picks: a path or "COM<n>"
    std::string device;                    // the kernel's device behind it
    std::vector<std::string> stableNames;  // /dev/serial/by-id links to a kernel name
    PortState state = PortState::Free;
    std::string users;     // who holds it, "ModemManager (pid 812)", when known
    bool network = false;  // a serial server's port; device is its URL without credentials

    // The list entry, which is also what Port takes: the name, followed by
    // "*" when the port cannot be opened now. A port held open without a lock
    // can be opened, so its entry stays the name that opens it.
    std::string entry() const;
    // What shows beside the entry: the device's other name(s) and why it is
    // marked ("in use by ModemManager (pid 812)", "open in minicom (pid 4711)",
    // "no permission").
    std::string beside() const;
};

// /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* that exist, in numeric order, then
// /dev/serial/by-id/* in name order, then COM1..COM16 where section [Ports]
// maps them (to a device, or to a serial server's URL, listed unprobed as a
// network port). devDir replaces /dev and procDir /proc.
std::vector<ListedPort> listSerialPorts(const IniFile& ini, const std::string& devDir = "/dev",
                                        const std::filesystem::path& procDir = "/proc");

}  // namespace korvel
