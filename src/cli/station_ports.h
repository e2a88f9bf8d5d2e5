// SPDX-License-Identifier: MIT
// The ports of a station as devices: two names for one device (a kernel
// name and its /dev/serial/by-id link, a COMn mapping, a link kvsim made)
// would have two children write one receiver at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ini_file.h"

namespace korvel::cli {

// The device a PORT word opens, with every symbolic link on the way
// followed; a device that does not exist is named as far as it resolves. A
// serial server's port is its numeric address and TCP port.
std::string portDevice(const IniFile& settings, std::string_view word);

// The first pair of ports, by index, that name one device; nothing when
// all differ.
std::optional<std::pair<std::size_t, std::size_t>> findSameDevice(
    const IniFile& settings, const std::vector<std::string>& ports);

}  // namespace korvel::cli
