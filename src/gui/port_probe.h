// The serial ports this machine offers for the port list: the devices that
// can be opened, marked with "*" when another program holds them, and the
// COM names that the settings file maps to devices.
#pragma once

#include <string>
#include <vector>

#include "app/ini_file.h"

namespace korvel::gui {

enum class PortState { Free, InUse, Absent };

// Opens the device for reading and writing without waiting for carrier and
// takes an exclusive lock; another holder (exclusive tty mode or a lock) or
// missing permission counts as in use; any other failure as absent.
PortState probePort(const std::string& devicePath);

// /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* in numeric order, then
// /dev/serial/by-id/*, then COM1..COM16 where section [Ports] maps them;
// each entry that is in use is followed by "*". devDir replaces /dev.
std::vector<std::string> listSerialPorts(const IniFile& ini, const std::string& devDir = "/dev");

}  // namespace korvel::gui
