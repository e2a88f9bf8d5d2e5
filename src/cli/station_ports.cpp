// SPDX-License-Identifier: MIT
#include "cli/station_ports.h"

#include <filesystem>

#include "app/command_line.h"
#include "link/port_names.h"

namespace korvel::cli {

std::string portDevice(const IniFile& settings, std::string_view word) {
    const std::string device = portDevicePath(settings, portArgument(word));
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(device, error);
    return error ? device : resolved.string();
}

std::optional<std::pair<std::size_t, std::size_t>> findSameDevice(
    const IniFile& settings, const std::vector<std::string>& ports) {
    std::vector<std::string> devices;
    devices.reserve(ports.size());
    for (const std::string& port : ports) devices.push_back(portDevice(settings, port));
    for (std::size_t j = 1; j < devices.size(); ++j)
        for (std::size_t i = 0; i < j; ++i)
            if (devices[i] == devices[j]) return std::pair{i, j};
    return std::nullopt;
}

}  // namespace korvel::cli
