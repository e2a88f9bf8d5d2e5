// SPDX-License-Identifier: MIT
#include "support/ser2net_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Runs a real ser2net as a child process and waits until its ports accept connections. The
// constructor picks a free port per device, writes the YAML configuration, spawns the program and
// then polls listening() for each port in turn. ports_ and tcpPorts_ run in parallel, so index i
// names the same device in both, and url() relies on that. pid_ tells the destructor and kill()
// whether there is still a child to signal and reap.
extern char** environ;

namespace korvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ser2netProgram() {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"})
        if (access((std::string(dir) + "/ser2net").c_str(), X_OK) == 0)
            return std::string(dir) + "/ser2net";
    return {};
}

}  // namespace

// Binding to port 0 makes the kernel choose an unused port, which getsockname then reads back. The
// socket is closed before returning so that the server can bind the port itself. The result is 0
// when either call fails.
uint16_t freeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// From the kernel's table rather than by connecting: a connection would
// open the receiver's line and start a session there.
bool listening(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

std::string Ser2netServer::missing() {
    return ser2netProgram().empty() ? "ser2net is not installed (scripts/install-deps.sh)" : "";
}

Ser2netServer::Ser2netServer(const fs::path& dir, const std::vector<Port>& ports) : ports_(ports) {
    const fs::path config = dir / "ser2net.yaml";
    std::ofstream yaml(config);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        tcpPorts_.push_back(freeTcpPort());
        yaml << "connection: &port" << i << "\n"
             << "  accepter: " << (ports[i].rfc2217 ? "telnet(rfc2217),tcp" : "tcp")
             << ",127.0.0.1," << tcpPorts_[i] << "\n"
             << "  connector: serialdev," << ports[i].device << ",38400n81,local\n";
    }
    // Closing flushes the configuration to disk before the child opens it.
    yaml.close();
    const std::string program = ser2netProgram();
    const std::string pidFile = (dir / "ser2net.pid").string();
    const std::string log = (dir / "ser2net.log").string();
    // -n: stay in the foreground; -d: debug output to the log instead of
    // syslog.
    std::vector<std::string> argv{program, "-n", "-d", "-c", config.string(), "-P", pidFile};
    // These pointers refer into the strings of argv, so argv must stay unchanged until posix_spawn
    // returns.
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so stderr joins the log only after descriptor
    // 1 has been opened on it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    // One deadline covers all ports together. waitpid with WNOHANG returns 0 while the child runs,
    // so a child that exits early ends the wait at once.
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (std::size_t i = 0; i < tcpPorts_.size(); ++i) {
        while (!listening(tcpPorts_[i])) {
            if (std::chrono::steady_clock::now() > until || waitpid(pid_, nullptr, WNOHANG) != 0)
                throw std::runtime_error("ser2net did not listen on port " +
                                         std::to_string(tcpPorts_[i]) + "; see " + log);
            std::this_thread::sleep_for(20ms);
        }
    }
}

Ser2netServer::~Ser2netServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

void Ser2netServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // With pid_ reset, the destructor does not signal or wait for a process already reaped here.
    pid_ = -1;
}

std::string Ser2netServer::url(std::size_t i) const {
    return std::string(ports_[i].rfc2217 ? "rfc2217" : "socket") +
           "://127.0.0.1:" + std::to_string(tcpPorts_[i]);
}

}  // namespace korvel::test
