// SPDX-License-Identifier: MIT
#include "cli/station_ports.h"

#include <netdb.h>
#include <sys/socket.h>

#include <filesystem>

#include "app/command_line.h"
#include "link/port_names.h"
#include "link/port_url.h"

namespace korvel::cli {
namespace {

// A serial server's port as the address it connects to: "localhost" and
// "127.0.0.1" are one port, whichever scheme names them. A host that does
// not resolve stands as written.
std::string serverAddress(const std::string& device) {
    const PortUrlParse parsed = parsePortUrl(device);
    // Text that doesn't parse as a port URL is compared by its shown name, with no lookup.
    if (!parsed.url) return portNameShown(device);
    PortUrl address = *parsed.url;
    addrinfo hints{};
    // Without a socket type, getaddrinfo can list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.host.c_str(), nullptr, &hints, &found) == 0 && found) {
        char numeric[NI_MAXHOST];
        if (getnameinfo(found->ai_addr, found->ai_addrlen, numeric, sizeof numeric, nullptr, 0,
                        NI_NUMERICHOST) == 0)
            address.host = numeric;
        // The list is freed whether or not getnameinfo could write the address, since found is
        // non-null here.
        freeaddrinfo(found);
    }
    return address.hostAndPort();
}

}  // namespace

std::string portDevice(const IniFile& settings, std::string_view word) {
    const std::string device = portDevicePath(settings, portArgument(word));
    if (isPortUrl(device)) return serverAddress(device);
    // With the error_code overload a failure doesn't throw; the path is then compared unresolved.
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(device, error);
    return error ? device : resolved.string();
}

std::optional<std::pair<std::size_t, std::size_t>> findSameDevice(
    const IniFile& settings, const std::vector<std::string>& ports) {
    // Each port is resolved once up front, as a lookup may go to the network or the file system;
    // the pairs then compare plain strings.
    std::vector<std::string> devices;
    devices.reserve(ports.size());
    for (const std::string& port : ports) devices.push_back(portDevice(settings, port));
    // The later index drives the search, so the earliest repeat wins: devices A, B, B, A give {1,
    // 2}, not {0, 3}.
    for (std::size_t j = 1; j < devices.size(); ++j)
        for (std::size_t i = 0; i < j; ++i)
            if (devices[i] == devices[j]) return std::pair{i, j};
    return std::nullopt;
}

}  // namespace korvel::cli
