// SPDX-License-Identifier: MIT
#include "link/port_users.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/port_holder.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Looks for one entry matching both pid and name and ignores the rest, so another process that has
// the port open does not disturb the checks.
bool hasUser(const std::vector<PortUser>& users, int pid, const std::string& name) {
    for (const PortUser& user : users)
        if (user.pid == pid && user.name == name) return true;
    return false;
}

TEST(PortUsersTest, NamesTheProcessThatHoldsThePortAlsoThroughALink) {
    test::PtyPair pty;
    test::TempDir dir;
    const fs::path link = dir / "ttyKV";
    // The link sits in a temporary directory under another name, so the second lookup below
    // succeeds only if the path is resolved to the device it points to.
    fs::create_symlink(pty.slavePath(), link);
    // Declared outside the block because the last check needs the pid after the holder is
    // destroyed.
    int pid = 0;
    {
        test::PortHolder holder(pty.slavePath(), "kv-holder", test::PortHolder::Lock::None);
        pid = holder.pid();
        EXPECT_TRUE(hasUser(findPortUsers(pty.slavePath()), pid, "kv-holder"));
        EXPECT_TRUE(hasUser(findPortUsers(link.string()), pid, "kv-holder"));
    }
    EXPECT_FALSE(hasUser(findPortUsers(pty.slavePath()), pid, "kv-holder"));
}

// /proc/locks tells who locks a device even when the holder's descriptors are
// out of sight (a daemon of another user); a waiter there holds nothing, and
// a lock whose owner has ended names no one.
TEST(PortUsersTest, LockHoldersComeFromTheLockTable) {
    test::TempDir dir;
    const fs::path device = dir / "ttyUSB0";
    // A regular file is enough here, since a lock row names its file by device and inode numbers.
    // The temporary stream closes at the end of the statement, before stat runs.
    std::ofstream(device).put('\0');
    struct stat st {};
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    char where[64];
    // A lock row's key is major and minor in hex, then the inode in decimal: major 8, minor 1,
    // inode 1234 gives "08:01:1234".
    std::snprintf(where, sizeof where, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    char other[64];
    // Same file system, next inode: pid 700 is left out only if the inode is compared too.
    std::snprintf(other, sizeof other, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino + 1));

    const fs::path proc = dir / "proc";
    fs::create_directories(proc);
    // Only pid 812 qualifies: 700 locks another file, "->" marks 913 as waiting, -1 is no process
    // id, and 555 gets no directory below, like a process that has ended.
    std::ofstream(proc / "locks") << "1: POSIX  ADVISORY  WRITE 700 " << other << " 0 EOF\n"
                                  << "2: FLOCK  ADVISORY  WRITE 812 " << where << " 0 EOF\n"
                                  << "2: -> FLOCK  ADVISORY  WRITE 913 " << where << " 0 EOF\n"
                                  << "3: OFDLCK ADVISORY  WRITE -1 " << where << " 0 EOF\n"
                                  << "4: FLOCK  ADVISORY  READ  555 " << where << " 0 EOF\n"
                                  << "garbage\n";
    // 700 and 913 get names as well, so their absence from the result must come from their lock
    // rows.
    for (const auto& [pid, name] :
         {std::pair{700, "other"}, {812, "ModemManager"}, {913, "waiter"}}) {
        fs::create_directories(proc / std::to_string(pid));
        std::ofstream(proc / std::to_string(pid) / "comm") << name << "\n";
    }
    const std::vector<PortUser> users = findPortUsers(device.string(), proc);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].pid, 812);
    EXPECT_EQ(users[0].name, "ModemManager");
}

// One walk answers for several devices; this process's own descriptors count
// as a holder, except for the question a download asks after its own open.
TEST(PortUsersTest, SeveralDevicesAtOnceAndThisProcessLeftOutOnRequest) {
    test::PtyPair held;
    test::PtyPair free;
    test::PtyPair ours;
    test::PortHolder holder(held.slavePath(), "kv-holder", test::PortHolder::Lock::None);
    // Opened after the holder has started, so no process started there can inherit this
    // descriptor.
    const int fd = ::open(ours.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Answers come back in the order of the paths, and a path that does not exist still gets its
    // own empty list, which keeps the indexes aligned.
    const auto users = findPortUsers(std::vector<std::string>{
        held.slavePath(), free.slavePath(), ours.slavePath(), "/dev/korvel-none"});
    ASSERT_EQ(users.size(), 4u);
    EXPECT_TRUE(hasUser(users[0], holder.pid(), "kv-holder"));
    EXPECT_EQ(users[0].size(), 1u);
    EXPECT_TRUE(users[1].empty());
    ASSERT_EQ(users[2].size(), 1u);
    EXPECT_EQ(users[2][0].pid, ::getpid());
    EXPECT_TRUE(users[3].empty());

    // The same port listed this process just above; now its entry is dropped and nothing remains.
    EXPECT_TRUE(findOtherPortUsers(ours.slavePath()).empty());
    const std::vector<PortUser> others = findOtherPortUsers(held.slavePath());
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].pid, holder.pid());
    ::close(fd);
}

TEST(PortUsersTest, DescriptionListsEveryUser) {
    // No users give an empty text, and the comma appears only between entries.
    EXPECT_EQ(describePortUsers({}), "");
    EXPECT_EQ(describePortUsers({{812, "ModemManager"}, {913, "brltty"}}),
              "ModemManager (pid 812), brltty (pid 913)");
}

}  // namespace
}  // namespace korvel
