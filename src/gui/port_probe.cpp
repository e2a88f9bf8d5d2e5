/*
 * Builds the port list by trying each candidate device, since a device node alone does not show
 * that its port can be used. Numbered tty nodes, by-id links and mapped COM names go through the
 * same probe, whose result adds the name plain, adds it with a star or leaves it out. Nothing is
 * kept between calls, so a list holds only for the moment it was made.
 */
#include "gui/port_probe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "app/port_names.h"

namespace korvel::gui {
namespace {

namespace fs = std::filesystem;

bool inUseError(int error) {
    return error == EBUSY || error == EWOULDBLOCK || error == EACCES || error == EPERM;
}

// The devices of dir named prefix<number>, in numeric order.
std::vector<std::string> numbered(const fs::path& dir, const std::string& prefix) {
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    // With ec, a directory that cannot be opened gives an empty range instead of an exception.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // A bare prefix has to go here, since all_of accepts an empty string of digits.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        found.emplace_back(std::strtol(digits.c_str(), nullptr, 10), entry.path().string());
    }
    // Pairs sort by number first, so ttyS2 precedes ttyS10, which plain text order would reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [number, path] : found) paths.push_back(std::move(path));
    return paths;
}

void addProbed(std::vector<std::string>& list, const std::string& name, const std::string& path) {
    switch (probePort(path)) {
        case PortState::Free:
            list.push_back(name);
            break;
        case PortState::InUse:
            list.push_back(name + "*");
            break;
        case PortState::Absent:
            break;
    }
}

}  // namespace

PortState probePort(const std::string& devicePath) {
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return inUseError(errno) ? PortState::InUse : PortState::Absent;
    PortState state = PortState::Free;
    // The lock belongs to this one open of the device and ends with the close below, so a device
    // listed under several names does not meet the lock of its own earlier probe.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        state = inUseError(errno) ? PortState::InUse : PortState::Absent;
    ::close(fd);
    return state;
}

std::vector<std::string> listSerialPorts(const IniFile& ini, const std::string& devDir) {
    std::vector<std::string> list;
    const fs::path dev(devDir);
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"})
        for (const std::string& path : numbered(dev, prefix)) addProbed(list, path, path);

    std::vector<std::string> byId;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dev / "serial" / "by-id", ec))
        byId.push_back(entry.path().string());
    std::sort(byId.begin(), byId.end());
    for (const std::string& path : byId) addProbed(list, path, path);

    for (int n = 1; n <= 16; ++n) {
        const std::string name = "COM" + std::to_string(n);
        if (ini.get(kPortsSection, name)) addProbed(list, name, portDevicePath(ini, name));
    }
    return list;
}

}  // namespace korvel::gui
