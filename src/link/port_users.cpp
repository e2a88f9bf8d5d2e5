#include "link/port_users.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace korvel {
namespace {

namespace fs = std::filesystem;

bool isPid(const std::string& name) {
    return !name.empty() && name.size() < 10 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The command name of a process; empty when it has ended (or never was).
std::string commandName(const fs::path& procDir, int pid) {
    std::ifstream in(procDir / std::to_string(pid) / "comm");
    std::string name;
    if (!in || !std::getline(in, name)) return {};
    return name.empty() ? "?" : name;
}

// Does one of the process's descriptors lead to the device?
bool holdsOpen(const fs::path& fdDir, const std::string& device) {
    std::error_code ec;
    for (fs::directory_iterator it(fdDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(it->path(), linkError);
        if (!linkError && target == device) return true;
    }
    return false;
}

// The pids of /proc/locks lines that lock the file with this device and inode.
// A line: "1: FLOCK  ADVISORY  WRITE 9225 00:1a:3 0 EOF"; a waiter's line has
// "->" after the number and holds nothing yet.
std::vector<int> lockHolders(const fs::path& procDir, dev_t dev, ino_t ino) {
    std::vector<int> pids;
    std::ifstream in(procDir / "locks");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, where;
        if (!(fields >> number >> kind)) continue;
        if (kind == "->") continue;
        if (!(fields >> mode >> access >> pid >> where)) continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        if (major != ::major(dev) || minor != ::minor(dev) || inode != ino) continue;
        const long value = std::strtol(pid.c_str(), nullptr, 10);
        if (value > 0) pids.push_back(static_cast<int>(value));  // -1: an OFD lock, no owner
    }
    return pids;
}

}  // namespace

std::vector<PortUser> findPortUsers(const std::string& devicePath, const fs::path& procDir) {
    std::error_code ec;
    // Descriptors name the device by its real path, not by a link to it.
    const fs::path device = fs::weakly_canonical(devicePath, ec);
    std::vector<int> pids;
    if (!ec) {
        for (fs::directory_iterator it(procDir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (isPid(name) && holdsOpen(it->path() / "fd", device.string()))
                pids.push_back(std::atoi(name.c_str()));
        }
    }
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) == 0) {
        const std::vector<int> lockers = lockHolders(procDir, st.st_dev, st.st_ino);
        pids.insert(pids.end(), lockers.begin(), lockers.end());
    }
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());

    std::vector<PortUser> users;
    for (int pid : pids) {
        std::string name = commandName(procDir, pid);
        if (!name.empty()) users.push_back({pid, std::move(name)});
    }
    return users;
}

std::string describePortUsers(const std::vector<PortUser>& users) {
    std::string text;
    for (const PortUser& user : users) {
        if (!text.empty()) text += ", ";
        text += user.name + " (pid " + std::to_string(user.pid) + ")";
    }
    return text;
}

}  // namespace korvel
