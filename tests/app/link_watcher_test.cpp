// SPDX-License-Identifier: MIT
#include "app/link_watcher.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvel {

// Failures name the change, not its bytes.
void PrintTo(const LinkWatcher::Change& change, std::ostream* out) {
    *out << (change.appeared ? "+" : "-") << change.name;
}

namespace {

namespace fs = std::filesystem;
using Change = LinkWatcher::Change;
using Changes = std::vector<Change>;
using Names = std::vector<std::string>;
using test::TempDir;

Change came(const std::string& name) {
    return {name, true};
}
Change went(const std::string& name) {
    return {name, false};
}

void link(const fs::path& at) {
    fs::create_symlink("/dev/null", at);
}

// What the watcher tells once its descriptor woke and at least count
// changes came. The time-out is a bound for a broken watcher, not a
// measure: the kernel queues an event before the call that caused it returns.
Changes waitForChanges(LinkWatcher& watcher, std::size_t count) {
    Changes all;
    do {
        pollfd ready{watcher.fd(), POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) break;
        const Changes more = watcher.changes();
        all.insert(all.end(), more.begin(), more.end());
    } while (all.size() < count);
    return all;
}

bool quiet(const LinkWatcher& watcher) {
    pollfd ready{watcher.fd(), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 0;
}

TEST(LinkWatcher, LinksComeGoAndAreReplaced) {
    TempDir tmp;
    const fs::path dir = tmp / "by-path";
    fs::create_directory(dir);
    link(dir / "port0");
    LinkWatcher watcher(dir, "");
    std::string error;
    ASSERT_TRUE(watcher.open(error)) << error;
    EXPECT_EQ(watcher.present(), Names{"port0"});
    EXPECT_TRUE(quiet(watcher));
    EXPECT_EQ(watcher.changes(), Changes{});

    link(dir / "port1");
    fs::remove(dir / "port0");
    EXPECT_EQ(waitForChanges(watcher, 2), (Changes{came("port1"), went("port0")}));

    // kvsim's way: a temporary link renamed over the stale one.
    link(dir / "port1.kvsim-tmp");
    fs::rename(dir / "port1.kvsim-tmp", dir / "port1");
    EXPECT_EQ(waitForChanges(watcher, 4), (Changes{came("port1.kvsim-tmp"), went("port1.kvsim-tmp"),
                                                   went("port1"), came("port1")}));

    // udev's way: a hidden temporary name, renamed into place.
    link(dir / ".#port2XYZ");
    fs::rename(dir / ".#port2XYZ", dir / "port2");
    EXPECT_EQ(waitForChanges(watcher, 1), Changes{came("port2")});
    EXPECT_EQ(watcher.present(), (Names{"port1", "port2"}));
    EXPECT_TRUE(quiet(watcher));
}

TEST(LinkWatcher, GlobAndDotChooseTheNames) {
    struct Case {
        const char* glob;
        Names present;
        Changes later;
    };
    const Case cases[] = {
        {"*-port0", {"a-port0", "b-port0"}, {came("d-port0"), went("a-port0")}},
        {"",
         {"a-if00", "a-port0", "b-port0"},
         {came("d-if00"), came("d-port0"), went("a-if00"), went("a-port0")}},
        {"*",
         {"a-if00", "a-port0", "b-port0"},
         {came("d-if00"), came("d-port0"), went("a-if00"), went("a-port0")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.glob);
        TempDir tmp;
        for (const char* name : {"b-port0", ".c-port0", "a-if00", "a-port0"}) link(tmp / name);
        LinkWatcher watcher(tmp.path(), c.glob);
        std::string error;
        ASSERT_TRUE(watcher.open(error)) << error;
        EXPECT_EQ(watcher.present(), c.present);
        for (const char* name : {".d-port0", "d-if00", "d-port0"}) link(tmp / name);
        for (const char* name : {".c-port0", "a-if00", "a-port0"}) fs::remove(tmp / name);
        EXPECT_EQ(waitForChanges(watcher, c.later.size()), c.later);
        EXPECT_TRUE(quiet(watcher));
    }
}

TEST(LinkWatcher, DirectoryMadeLaterIsFoundPartByPart) {
    TempDir tmp;
    const fs::path dir = tmp / "dev" / "serial" / "by-path";
    LinkWatcher watcher(dir, "");
    std::string error;
    ASSERT_TRUE(watcher.open(error)) << error;
    EXPECT_EQ(watcher.present(), Names{});

    // Each part wakes the watcher, which moves down and tells nothing yet.
    for (const fs::path& part : {tmp / "dev", tmp / "dev" / "serial"}) {
        fs::create_directory(part);
        EXPECT_EQ(waitForChanges(watcher, 0), Changes{}) << part;
    }
    // An unrelated name in the watched parent tells nothing either.
    fs::create_directory(tmp / "dev" / "serial" / "by-id");
    EXPECT_EQ(waitForChanges(watcher, 0), Changes{});

    fs::create_directory(dir);
    link(dir / "p0");
    EXPECT_EQ(waitForChanges(watcher, 1), Changes{came("p0")});
    EXPECT_EQ(watcher.present(), Names{"p0"});
    EXPECT_TRUE(quiet(watcher));
}

TEST(LinkWatcher, DirectoryAppearingWholeTellsItsNames) {
    struct Case {
        const char* what;
        bool byRename;  // else made in one go with its parents
    };
    for (const Case c : {Case{"renamed into place", true}, Case{"made with its parents", false}}) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const fs::path dir = tmp / "dev" / "serial" / "by-path";
        LinkWatcher watcher(dir, "");
        std::string error;
        ASSERT_TRUE(watcher.open(error)) << error;
        const fs::path made = c.byRename ? tmp / "stage" : dir;
        fs::create_directories(made);
        for (const char* name : {"p2", "p1"}) link(made / name);
        if (c.byRename) {
            fs::create_directories(dir.parent_path());
            fs::rename(made, dir);
        }
        EXPECT_EQ(waitForChanges(watcher, 2), (Changes{came("p1"), came("p2")}));
        EXPECT_EQ(watcher.present(), (Names{"p1", "p2"}));
        EXPECT_TRUE(quiet(watcher));
    }
}

TEST(LinkWatcher, DirectoryRemovedOrMovedIsWaitedForAgain) {
    TempDir tmp;
    const fs::path dir = tmp / "by-path";
    fs::create_directory(dir);
    for (const char* name : {"p0", "p1"}) link(dir / name);
    LinkWatcher watcher(dir, "");
    std::string error;
    ASSERT_TRUE(watcher.open(error)) << error;

    fs::remove_all(dir);
    Changes gone = waitForChanges(watcher, 2);
    std::sort(gone.begin(), gone.end(),
              [](const Change& a, const Change& b) { return a.name < b.name; });
    EXPECT_EQ(gone, (Changes{went("p0"), went("p1")}));

    fs::create_directory(dir);
    link(dir / "p2");
    EXPECT_EQ(waitForChanges(watcher, 1), Changes{came("p2")});

    // Moved away, the directory is no longer the one watched: its names
    // went, and what is made in it afterwards is not told.
    fs::rename(dir, tmp / "by-path.old");
    EXPECT_EQ(waitForChanges(watcher, 1), Changes{went("p2")});
    link(tmp / "by-path.old" / "p3");
    fs::create_directory(dir);
    link(dir / "p4");
    EXPECT_EQ(waitForChanges(watcher, 1), Changes{came("p4")});
    EXPECT_EQ(watcher.present(), Names{"p4"});
    EXPECT_TRUE(quiet(watcher));
}

// More events than one read takes, with names near the longest allowed.
TEST(LinkWatcher, ManyLongNamesAreEachToldOnce) {
    TempDir tmp;
    LinkWatcher watcher(tmp.path(), "");
    std::string error;
    ASSERT_TRUE(watcher.open(error)) << error;
    Names names;
    Changes made, removed;
    for (int i = 0; i < 64; ++i) {
        // Lengths vary so that events do not fill reads evenly.
        names.push_back(std::to_string(100 + i) + std::string(150 + i, 'x'));
        link(tmp / names.back());
        made.push_back(came(names.back()));
        removed.push_back(went(names.back()));
    }
    EXPECT_EQ(waitForChanges(watcher, made.size()), made);
    EXPECT_EQ(watcher.present(), names);
    for (const std::string& name : names) fs::remove(tmp / name);
    EXPECT_EQ(waitForChanges(watcher, removed.size()), removed);
    EXPECT_TRUE(quiet(watcher));
}

}  // namespace
}  // namespace korvel
