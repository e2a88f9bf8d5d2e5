// SPDX-License-Identifier: MIT
// ser2net in front of simulated receivers' pseudo-terminals, for network
// line tests: one connection per device on a free TCP port of 127.0.0.1,
// RFC 2217 or raw TCP, the server in the foreground as a child of the test
// and ended with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::test {

class Ser2netServer {
  public:
    struct Port {
        std::string device;  // the pseudo-terminal's slave path
        bool rfc2217 = true;
    };

    // Why ser2net cannot serve here (not installed), or empty.
    static std::string missing();

    // Writes dir/ser2net.yaml and starts ser2net; returns once every port
    // listens. Throws std::runtime_error when it does not come up.
    Ser2netServer(const std::filesystem::path& dir, const std::vector<Port>& ports);
    ~Ser2netServer();
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    // "rfc2217://127.0.0.1:PORT" or "socket://127.0.0.1:PORT" of port i.
    std::string url(std::size_t i) const;
    uint16_t tcpPort(std::size_t i) const { return tcpPorts_[i]; }
    // Ends the server at once, as a crash or a pulled network cable would:
    // every connection it held goes with it.
    void kill();

  private:
    std::vector<Port> ports_;
    std::vector<uint16_t> tcpPorts_;
    pid_t pid_ = -1;
};

// A TCP port of 127.0.0.1 that nobody listens on now.
uint16_t freeTcpPort();
// Whether something listens on the TCP port of 127.0.0.1.
bool listening(uint16_t port);

}  // namespace korvel::test
