// SPDX-License-Identifier: MIT
#include "link/port_names.h"

#include <cctype>
#include <charconv>

namespace korvel {

std::string portDevicePath(const IniFile& ini, std::string_view name) {
    if (name.find('/') != std::string_view::npos) return std::string(name);
    // The length test keeps the three index reads in range and requires something after "COM".
    // Case does not matter: "com3" counts as well.
    const bool com = name.size() > 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
                     std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
                     std::toupper(static_cast<unsigned char>(name[2])) == 'M';
    unsigned number = 0;
    if (com) {
        const char* first = name.data() + 3;
        const char* last = name.data() + name.size();
        const auto [end, ec] = std::from_chars(first, last, number);
        // The whole rest must be a number that fits: "COM3x" and "COM0" fail here and become
        // /dev/COM3x and /dev/COM0. Excluding 0 also keeps number - 1 below from wrapping.
        if (ec == std::errc() && end == last && number >= 1) {
            // An empty value counts as no mapping, so COM3 then gives /dev/ttyS2.
            if (auto mapped = ini.get(kPortsSection, name); mapped && !mapped->empty())
                return *mapped;
            return "/dev/ttyS" + std::to_string(number - 1);
        }
    }
    return "/dev/" + std::string(name);
}

LineSettings readLineSettings(const IniFile& ini, std::string_view portName) {
    return {.portName = std::string(portName),
            .device = portDevicePath(ini, portName),
            .fasterRate = ini.getInt("Baudrate", "FDL", 57600)};
}

}  // namespace korvel
