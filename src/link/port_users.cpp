// SPDX-License-Identifier: MIT
#include "link/port_users.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace korvel {
namespace {

namespace fs = std::filesystem;

// The limit of nine digits keeps the value within int for the std::atoi in findPortUsers:
// 999999999 is the largest name accepted. Entries such as "self" or "locks" fail the digit test.
bool isPid(const std::string& name) {
    return !name.empty() && name.size() < 10 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The command name of a process; empty when it has ended (or never was).
std::string commandName(const fs::path& procDir, int pid) {
    std::ifstream in(procDir / std::to_string(pid) / "comm");
    std::string name;
    if (!in || !std::getline(in, name)) return {};
    // An empty name line still belongs to a process that exists; "?" keeps it apart from the empty
    // result that makes findPortUsers drop the pid.
    return name.empty() ? "?" : name;
}

// Where the process's descriptors lead.
std::vector<fs::path> openFiles(const fs::path& fdDir) {
    std::vector<fs::path> targets;
    std::error_code ec;
    // With the error_code overloads, a directory that cannot be read or that vanishes midway ends
    // the loop without throwing, and the targets gathered so far are returned.
    for (fs::directory_iterator it(fdDir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, because a descriptor closed since it was listed should cost only
        // its own entry; setting ec here would end the whole loop.
        std::error_code linkError;
        fs::path target = fs::read_symlink(it->path(), linkError);
        if (!linkError) targets.push_back(std::move(target));
    }
    return targets;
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
        // Major and minor are hexadecimal, the inode decimal: "00:1a:3" gives 0, 26 and 3.
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        // An inode number is unique only within its filesystem, so the device numbers have to
        // match as well.
        if (major != ::major(dev) || minor != ::minor(dev) || inode != ino) continue;
        const long value = std::strtol(pid.c_str(), nullptr, 10);
        if (value > 0) pids.push_back(static_cast<int>(value));  // -1: an OFD lock, no owner
    }
    return pids;
}

}  // namespace

std::vector<std::vector<PortUser>> findPortUsers(const std::vector<std::string>& devicePaths,
                                                 const fs::path& procDir) {
    // Descriptors name a device by its real path, not by a link to it.
    std::vector<std::optional<fs::path>> devices;
    for (const std::string& path : devicePaths) {
        std::error_code ec;
        fs::path device = fs::weakly_canonical(path, ec);
        // A path that fails to resolve still takes its slot, so that devices[i] stays in step with
        // devicePaths[i]; the empty slot matches no descriptor.
        devices.push_back(ec ? std::nullopt : std::optional(std::move(device)));
    }
    std::vector<std::vector<int>> pids(devicePaths.size());
    std::error_code ec;
    for (fs::directory_iterator it(procDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isPid(name)) continue;
        // The links are read once per process and then compared with every device, which keeps
        // several devices to a single walk.
        const std::vector<fs::path> files = openFiles(it->path() / "fd");
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i] && std::find(files.begin(), files.end(), *devices[i]) != files.end())
                pids[i].push_back(std::atoi(name.c_str()));
    }
    std::vector<std::vector<PortUser>> users(devicePaths.size());
    for (std::size_t i = 0; i < devicePaths.size(); ++i) {
        struct stat st {};
        // stat() follows links, so the numbers are those of the device node itself. When it fails,
        // only the lock holders are missing; pids found through descriptors stay.
        if (::stat(devicePaths[i].c_str(), &st) == 0) {
            const std::vector<int> lockers = lockHolders(procDir, st.st_dev, st.st_ino);
            pids[i].insert(pids[i].end(), lockers.begin(), lockers.end());
        }
        // std::unique drops only adjacent duplicates, so the sort must come first. A process that
        // both opened and locked the device was added twice: 812, 90, 812 becomes 90, 812.
        std::sort(pids[i].begin(), pids[i].end());
        pids[i].erase(std::unique(pids[i].begin(), pids[i].end()), pids[i].end());
        for (int pid : pids[i]) {
            // The name is read last, so a process that ended since the walk yields an empty one
            // and is left out.
            std::string command = commandName(procDir, pid);
            if (!command.empty()) users[i].push_back({pid, std::move(command)});
        }
    }
    return users;
}

std::vector<PortUser> findPortUsers(const std::string& devicePath, const fs::path& procDir) {
    // The result has one element per path even when nobody holds the device, so front() has an
    // element to return.
    return findPortUsers(std::vector<std::string>{devicePath}, procDir).front();
}

std::vector<PortUser> findOtherPortUsers(const std::string& devicePath, const fs::path& procDir) {
    std::vector<PortUser> users = findPortUsers(devicePath, procDir);
    const int self = static_cast<int>(::getpid());
    std::erase_if(users, [self](const PortUser& user) { return user.pid == self; });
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
