// SPDX-License-Identifier: MIT
// SendGDB against a real GDB remote stub: gdbserver serving a small static
// program over a socat pty pair, the way the boot monitor is reached over
// the serial line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/receiver_port.h"
#include "link/gdb_remote.h"
#include "support/recording_ui.h"

// posix_spawn takes the child's environment as an argument; passing this one lets the children
// inherit the test's own.
extern char** environ;

namespace korvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives the full path of the first executable match in PATH order, or nothing. The full path
// matters because Child uses posix_spawn, which does no PATH search of its own.
std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // The <= lets the last entry be tried, and start then moves past the end: for "/usr/bin:/bin"
    // (13 characters) start runs 0, 9, 14.
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// A child process whose stdout and stderr the test reads; killed and reaped
// when the test ends, however it ends.
class Child {
  public:
    explicit Child(std::vector<std::string> argv) {
        int fds[2];
        // Close-on-exec keeps both pipe ends out of this child and of children started later; only
        // the copies made as descriptors 1 and 2 survive the exec. If the pipe cannot be made,
        // pid_ stays -1 and running() is false.
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        std::vector<char*> args;
        // The pointers lead into argv's own strings, which live until the constructor returns.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end has to go, or read() would not report the end of output once the
        // child is gone.
        close(fds[1]);
        output_ = fds[0];
    }
    ~Child() {
        // The test for a positive pid is essential: kill with -1 would signal every process the
        // user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
    }
    // A copy would kill the same process and close the same descriptor a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Tells whether the spawn succeeded; a child that has ended since still counts as running.
    bool running() const { return pid_ > 0; }
    // Collects output until it holds the text or the time is up.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Searches everything collected so far, so a text split over two reads is found, as is one
        // that an earlier call already read.
        while (text_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{output_, POLLIN, 0};
            // Time-outs and interrupted polls both go round again; the deadline check above
            // decides when to give up.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[512];
            const ssize_t n = read(output_, buffer, sizeof buffer);
            if (n <= 0) return false;  // the child ended
            text_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    const std::string& output() const { return text_; }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string text_;
};

// fs::exists follows links, so a link whose pty is not there yet counts as missing.
bool waitForPath(const fs::path& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char digits[3];
    for (const uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

// Starts socat for the pty pair, then gdbserver on one end, and opens the other as the tool's
// receiver port. It then sends probes, a block write, a matching read and a read that is meant to
// mismatch, all under one guard.
TEST(GdbServerTest, ProbesWritesAndReadsBackMemory) {
    const auto socat = findProgram("socat");
    const auto gdbserver = findProgram("gdbserver");
    if (!socat || !gdbserver) GTEST_SKIP() << "needs socat and gdbserver (scripts/install-deps.sh)";

    const fs::path dir =
        fs::temp_directory_path() / ("korvel-gdbserver-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string toolSide = (dir / "A").string();
    const std::string stubSide = (dir / "B").string();

    std::optional<pid_t> inferior;
    {
        // The inner block ends both children, the stub first and then the line, before the
        // directory with their links is removed.
        Child line(
            {*socat, "-d", "pty,raw,echo=0,link=" + toolSide, "pty,raw,echo=0,link=" + stubSide});
        ASSERT_TRUE(line.running());
        // gdbserver opens its side by this path, so the links must exist before it starts.
        ASSERT_TRUE(waitForPath(toolSide, 10s) && waitForPath(stubSide, 10s)) << line.output();

        Child stub({*gdbserver, "--no-startup-with-shell", stubSide, KORVEL_GDB_TARGET});
        ASSERT_TRUE(stub.running());
        ASSERT_TRUE(stub.waitForOutput("Remote debugging using", 20s)) << stub.output();
        // gdbserver is ended with SIGKILL and gets no chance to end the program it serves, so that
        // program's pid is taken from the output and killed separately.
        if (const auto at = stub.output().find("pid = "); at != std::string::npos)
            inferior = std::atoi(stub.output().c_str() + at + 6);

        test::RecordingUi ui;
        Context ctx;
        ctx.reporter.events = &ui;
        ctx.reporter.prompter = &ui;
        auto port = openReceiverPort(ctx, toolSide, 38400);
        ASSERT_TRUE(port->isOpen()) << ui.log();

        // A stub that stops answering fails the test instead of hanging it.
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::thread guard([&] {
            std::unique_lock lock(mutex);
            if (!done.wait_for(lock, 60s, [&] { return finished; })) ctx.session.stop.cancel();
        });

        try {
            port->write("+", 1);
            // Any well-formed reply will do for the probes, an error reply included, because no
            // expected text is given.
            for (const char* probe : {"Hc-1", "qOffsets", "?", "Hg0", "g", "m8000788,2"})
                EXPECT_EQ(SendGDB(ctx.reporter, *port, probe, nullptr, false), GdbResult::Replied)
                    << probe;

            std::vector<uint8_t> data(192);
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<uint8_t>(i < 64 ? 0 : i * 37 + 11);  // a run for RLE
            // The header "M09000000,c0:" has 13 characters and 192 bytes (0xc0) make 384 digits,
            // which gives the 397 checked below.
            const std::string write = "M09000000,c0:" + hex(data);
            ASSERT_EQ(write.size(), 397u);
            std::string expected = "OK";
            EXPECT_EQ(SendGDB(ctx.reporter, *port, write, &expected, false), GdbResult::Matched)
                << expected;

            // The comparison is between texts, so hex() has to write lower-case digits as the stub
            // does.
            expected = hex(data);
            EXPECT_EQ(SendGDB(ctx.reporter, *port, "m09000000,c0", &expected, false),
                      GdbResult::Matched)
                << expected;
            // A mismatch hands back what the stub read.
            expected = "00000000";
            // 0xbc is 188, so this reads the last four bytes written: 37 5c 81 a6, which cannot
            // equal the zeros expected.
            EXPECT_EQ(SendGDB(ctx.reporter, *port, "m090000bc,4", &expected, false),
                      GdbResult::Mismatch);
            EXPECT_EQ(expected, hex({data[188], data[189], data[190], data[191]}));
        } catch (const DownloadCancelled&) {
            ADD_FAILURE() << "gdbserver stopped answering\n" << stub.output();
        }
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        done.notify_one();
        guard.join();
        EXPECT_EQ(ui.log(), "");

        // The port is closed while socat still runs, so the tool's end goes first.
        port->close();
        if (inferior && *inferior > 0) kill(*inferior, SIGKILL);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace korvel
