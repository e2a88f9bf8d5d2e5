// SPDX-License-Identifier: MIT
// Port names as the user gives them, and the devices they stand for.
#pragma once

#include <string>
#include <string_view>

#include "base/ini_file.h"

namespace korvel {

inline constexpr const char* kPortsSection = "Ports";

// "COM<n>" maps to the device named by key COM<n> of section "Ports", else
// /dev/ttyS<n-1>; a name containing '/' is a device path as it stands; any
// other name is taken as a device in /dev.
std::string portDevicePath(const IniFile& ini, std::string_view name);

// The line of one download, read from the settings file once as it starts.
struct LineSettings {
    std::string portName;     // as the user gave it, for messages
    std::string device;       // the device path it names
    long fasterRate = 57600;  // key FDL of section [Baudrate]
};

// The line of a download on the named port: its device and the faster rate.
LineSettings readLineSettings(const IniFile& ini, std::string_view portName);

}  // namespace korvel
