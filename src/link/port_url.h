// SPDX-License-Identifier: MIT
// Ports on the network, named as URLs the way pyserial's peers name them:
// rfc2217://[user:password@]HOST:PORT[?OPTIONS] for a serial server that
// speaks RFC 2217 (ser2net, say), socket://HOST:PORT for a raw TCP bridge
// whose server fixes the line's settings. Parsing is pure, so the command
// line refuses a bad name before anything opens.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

enum class NetScheme { Rfc2217, Socket };

struct PortUrl {
    NetScheme scheme = NetScheme::Rfc2217;
    std::string host;  // an IPv6 literal without its brackets
    uint16_t port = 0;
    std::string user;
    std::string password;
    // Do not wait for the server to acknowledge DTR: some servers never do.
    bool ignoreSetControl = false;
    // For the connection and for every answer the server owes.
    std::chrono::milliseconds timeout{5000};

    // "host:port", "[::1]:port": what messages about the connection name.
    std::string hostAndPort() const;
};

// Whether a port name is meant as a URL (it holds "://").
bool isPortUrl(std::string_view name);

struct PortUrlParse {
    std::optional<PortUrl> url;
    std::string error;  // why not, when url is empty
};

PortUrlParse parsePortUrl(std::string_view name);

// The name as it may be shown, logged or recorded: a URL without its
// user:password@ part, anything else as it stands.
std::string portNameShown(std::string_view name);

}  // namespace korvel
