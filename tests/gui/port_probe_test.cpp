/*
 * Checks port listing and probing against a pseudo-terminal mapped to a COM name, as it goes from
 * free to locked and back to free.
 */
#include "gui/port_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "support/pty_pair.h"

namespace korvel::gui {
namespace {

TEST(PortProbeTest, MappedComNameIsListedAndMarkedWhileAnotherHolderLocksIt) {
    test::PtyPair pty;
    IniFile ini = IniFile::parse("[Ports]\nCOM5=" + pty.slavePath() + "\nCOM6=/dev/korvel-none\n");
    auto has = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    // The nonexistent directory keeps the machine's own ports out, so the whole list can be
    // compared; COM6 is left out because its path does not exist.
    std::vector<std::string> list = listSerialPorts(ini, "/nonexistent-dev");
    EXPECT_EQ(list, std::vector<std::string>{"COM5"});

    const int holder = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // A flock belongs to the open file description, so it conflicts with a lock tried through
    // another open of the path, even in this same process.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    list = listSerialPorts(ini, "/nonexistent-dev");
    EXPECT_TRUE(has(list, "COM5*"));
    EXPECT_EQ(probePort(pty.slavePath()), PortState::InUse);
    ::close(holder);
    // Closing the only descriptor of that open released the lock.
    EXPECT_EQ(probePort(pty.slavePath()), PortState::Free);
    EXPECT_EQ(probePort("/dev/korvel-none"), PortState::Absent);
}

}  // namespace
}  // namespace korvel::gui
