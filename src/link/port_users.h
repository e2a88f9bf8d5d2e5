// SPDX-License-Identifier: MIT
// Who holds a serial device open: the answer to "in use by another program"
// that a user can act on (stop ModemManager, remove brltty, end a terminal).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvel {

struct PortUser {
    int pid = 0;
    std::string name;  // the process's command name, as /proc/<pid>/comm has it
};

// The processes that hold the device open: every process whose open files
// this user may look at (/proc/<pid>/fd), and every holder of a flock() lock
// on it (/proc/locks, which everyone may read, so a daemon of another user is
// found when it locks). Ordered by pid, each once; processes that ended
// meanwhile are left out. procDir replaces /proc.
std::vector<PortUser> findPortUsers(const std::string& devicePath,
                                    const std::filesystem::path& procDir = "/proc");
// The same for several devices at once, with one walk over the processes;
// the answer for devicePaths[i] is element i.
std::vector<std::vector<PortUser>> findPortUsers(const std::vector<std::string>& devicePaths,
                                                 const std::filesystem::path& procDir = "/proc");
// The holders other than this process, for a port that this process has just
// opened itself.
std::vector<PortUser> findOtherPortUsers(const std::string& devicePath,
                                         const std::filesystem::path& procDir = "/proc");

// "ModemManager (pid 812)", several joined by ", "; empty for none.
std::string describePortUsers(const std::vector<PortUser>& users);

}  // namespace korvel
