// SPDX-License-Identifier: MIT
#include "link/port_list.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "link/port_names.h"
#include "link/port_url.h"
#include "link/port_users.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// EBUSY comes from opening a tty in exclusive mode, EWOULDBLOCK from a lock that another holder
// has. Everything else, such as ENOENT, ends as Absent, which addProbed leaves out of the list.
PortState stateFor(int error) {
    if (error == EBUSY || error == EWOULDBLOCK) return PortState::InUse;
    if (error == EACCES || error == EPERM) return PortState::NoAccess;
    return PortState::Absent;
}

// The devices of dir named prefix<number>, in numeric order.
std::vector<std::string> numbered(const fs::path& dir, const std::string& prefix) {
    // Pairs sort by the number first, so ttyS10 follows ttyS9; sorted as text it would come before
    // ttyS2.
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    // With the error_code overloads a missing or unreadable directory gives an empty result
    // instead of an exception, and an error midway keeps what was found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test drops a bare "ttyS" too. Without it the empty rest would pass the digit
        // check below, as all_of is true for an empty range.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        found.emplace_back(std::strtol(digits.c_str(), nullptr, 10), it->path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& [number, path] : found) paths.push_back(std::move(path));
    return paths;
}

// The device a link or mapped name stands for; the path itself when it does
// not resolve.
std::string resolved(const std::string& path) {
    std::error_code ec;
    // canonical needs the target to exist, so a dangling link comes back as its own path.
    const fs::path real = fs::canonical(path, ec);
    return ec ? path : real.string();
}

void addProbed(std::vector<ListedPort>& list, ListedPort port) {
    // The probe goes to the device, not to the name shown, so a COM name mapped to an unplugged
    // device is left out.
    port.state = probePort(port.device);
    if (port.state != PortState::Absent) list.push_back(std::move(port));
}

// Names who holds each port that is in use, and marks a free port that
// another program holds open all the same.
void nameHolders(std::vector<ListedPort>& list, const fs::path& procDir) {
    std::vector<std::string> devices;
    devices.reserve(list.size());
    // The loop below pairs users[i] with list[i], so each entry must add exactly one device here,
    // in list order.
    for (const ListedPort& port : list) devices.push_back(port.device);
    const std::vector<std::vector<PortUser>> users = findPortUsers(devices, procDir);
    for (std::size_t i = 0; i < list.size(); ++i) {
        ListedPort& port = list[i];
        // This must come before the next test, which then fills in the users of a port just turned
        // HeldOpen. The state is set only when a holder was found, so beside() has no wording for
        // HeldOpen without users.
        if (port.state == PortState::Free && !users[i].empty()) port.state = PortState::HeldOpen;
        if (port.state == PortState::InUse || port.state == PortState::HeldOpen)
            port.users = describePortUsers(users[i]);
    }
}

}  // namespace

PortState probePort(const std::string& devicePath) {
    // O_NOCTTY keeps the probed tty from becoming this process's controlling terminal.
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return stateFor(errno);
    PortState state = PortState::Free;
    // LOCK_NB makes a held lock fail at once instead of waiting. errno is read before close, which
    // could overwrite it. Closing the descriptor also drops the lock, so Free holds only for the
    // moment of the probe.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) state = stateFor(errno);
    ::close(fd);
    return state;
}

std::string ListedPort::entry() const {
    return state == PortState::Free || state == PortState::HeldOpen ? name : name + "*";
}

std::string ListedPort::beside() const {
    std::string text;
    auto add = [&text](const std::string& part) {
        if (!text.empty()) text += "  ";
        text += part;
    };
    // Stable names take the place of the device path. Without them the device shows only if it
    // differs from the name: COM3 mapped to /dev/ttyUSB0 shows that path, while /dev/ttyUSB0
    // itself shows nothing here.
    if (!stableNames.empty()) {
        for (const std::string& stable : stableNames) add(stable);
    } else if (device != name) {
        add(device);
    }
    if (network) add("network");
    if (state == PortState::InUse) add(users.empty() ? "in use" : "in use by " + users);
    if (state == PortState::HeldOpen) add("open in " + users);
    if (state == PortState::NoAccess) add("no permission");
    return text;
}

std::vector<StableName> serialByIdLinks(const fs::path& devDir) {
    std::vector<StableName> byId;
    std::error_code ec;
    for (fs::directory_iterator it(devDir / "serial" / "by-id", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string link = it->path().string();
        byId.push_back({link, resolved(link)});
    }
    // Directories are read in no particular order; the sort is what makes the first match in
    // stableNameOf the same on each call.
    std::sort(byId.begin(), byId.end(),
              [](const StableName& a, const StableName& b) { return a.link < b.link; });
    return byId;
}

std::string stableNameOf(const std::string& device, const fs::path& devDir) {
    std::error_code ec;
    // The by-id entries hold resolved paths, so the device has to be resolved as well before the
    // two can be compared as text.
    const fs::path real = fs::canonical(device, ec);
    if (ec) return {};
    for (const StableName& stable : serialByIdLinks(devDir))
        if (stable.device == real.string()) return stable.link;
    return {};
}

std::vector<ListedPort> listSerialPorts(const IniFile& ini, const std::string& devDir,
                                        const fs::path& procDir) {
    const fs::path dev(devDir);
    const std::vector<StableName> byId = serialByIdLinks(dev);
    // Matches against resolved paths, so the caller passes resolved(path) and not the path as
    // listed.
    auto stableNamesOf = [&byId](const std::string& device) {
        std::vector<std::string> names;
        for (const StableName& stable : byId)
            if (stable.device == device) names.push_back(stable.link);
        return names;
    };

    std::vector<ListedPort> list;
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
        for (const std::string& path : numbered(dev, prefix)) {
            ListedPort port;
            port.name = path;
            port.device = path;
            port.stableNames = stableNamesOf(resolved(path));
            addProbed(list, std::move(port));
        }
    }
    // An adapter with a by-id link is listed twice on purpose of choice: under its kernel name
    // above and under the link here. stableNames stays empty, so beside() shows the kernel device.
    for (const StableName& stable : byId) {
        ListedPort port;
        port.name = stable.link;
        port.device = stable.device;
        addProbed(list, std::move(port));
    }
    for (int n = 1; n <= 16; ++n) {
        const std::string name = "COM" + std::to_string(n);
        // Without this check an unmapped COM1 would fall back to /dev/ttyS0 in portDevicePath and
        // repeat an entry from above. A key with an empty value passes and does get that fallback.
        if (!ini.get(kPortsSection, name)) continue;
        ListedPort port;
        port.name = name;
        const std::string mapped = portDevicePath(ini, name);
        // A serial server's port has nothing here to probe or hold.
        if (isPortUrl(mapped)) {
            // The URL is stored without its credentials, because beside() shows this field. The
            // state keeps its default, Free.
            port.device = portNameShown(mapped);
            port.network = true;
            list.push_back(std::move(port));
            continue;
        }
        // Following links here lets beside() show the kernel device even when the settings map the
        // name to a by-id link.
        port.device = resolved(mapped);
        addProbed(list, std::move(port));
    }
    // Runs once over the finished list, so that a single call to findPortUsers covers all the
    // entries.
    nameHolders(list, procDir);
    return list;
}

}  // namespace korvel
