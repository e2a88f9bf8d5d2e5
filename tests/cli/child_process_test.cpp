// SPDX-License-Identifier: MIT
// A station's child: its standard output in whole lines, its standard
// error kept, its end as an exit code, a signal as 128 + its number, and a
// program that cannot run as 127.
#include "cli/child_process.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <csignal>

namespace korvel::cli {
namespace {

struct Ended {
    std::vector<std::string> lines;
    int exitCode = -1;
    std::string err;
};

// Reads the child as the station does, until it has ended.
Ended runToEnd(ChildProcess& child) {
    Ended ended;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> fds;
        for (const int fd : {child.outFd(), child.errFd()})
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 10);
        child.readOut([&](std::string_view line) { ended.lines.emplace_back(line); });
        child.readErr();
        if (const auto code = child.reap()) {
            ended.exitCode = *code;
            break;
        }
    }
    ended.err = child.errText();
    return ended;
}

TEST(ChildProcess, OutputInLinesErrorKeptExitCode) {
    ChildProcess child("/bin/sh", {"sh", "-c",
                                   "printf 'one\\ntwo\\n'; sleep 0.1; printf 'thr'; sleep 0.1; "
                                   "printf 'ee\\nlast'; echo oops >&2; exit 3"});
    const Ended ended = runToEnd(child);
    EXPECT_EQ(ended.lines, (std::vector<std::string>{"one", "two", "three", "last"}));
    EXPECT_EQ(ended.err, "oops\n");
    EXPECT_EQ(ended.exitCode, 3);
}

TEST(ChildProcess, StandardInputIsEmpty) {
    ChildProcess child("/bin/sh", {"sh", "-c", "if read line; then echo got; else echo none; fi"});
    EXPECT_EQ(runToEnd(child).lines, std::vector<std::string>{"none"});
}

TEST(ChildProcess, ASignalEndsItWith128PlusTheNumber) {
    ChildProcess child("/bin/sh", {"sh", "-c", "echo ready; exec sleep 30"});
    std::vector<std::string> lines;
    for (int i = 0; i < 30 && lines.empty(); ++i) {
        pollfd fd{child.outFd(), POLLIN, 0};
        ::poll(&fd, 1, 1000);
        child.readOut([&](std::string_view line) { lines.emplace_back(line); });
    }
    ASSERT_EQ(lines, std::vector<std::string>{"ready"});
    child.signal(SIGTERM);
    EXPECT_EQ(runToEnd(child).exitCode, 128 + SIGTERM);
}

TEST(ChildProcess, AProgramThatCannotRunEndsWith127) {
    ChildProcess child("/nonexistent/program", {"program"});
    EXPECT_EQ(runToEnd(child).exitCode, 127);
}

}  // namespace
}  // namespace korvel::cli
