// SPDX-License-Identifier: MIT
#include "link/tty_line.h"

#include "download/receiver_port.h"

// termios2 for reading the line back; <termios.h> must stay out.
#include <asm/termbits.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/ini_file.h"
#include "link/port_names.h"
#include "support/port_holder.h"
#include "support/pty_pair.h"
#include "support/recording_ui.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class TtyLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx.reporter.events = &ui;
        ctx.reporter.prompter = &ui;
        ctx.options.settingsPath = dir_ / "kv-test.ini";
        ctx.reporter.logPath = dir_ / "dllog.txt";
    }

    std::unique_ptr<TtyLine> open(long baud = 38400) {
        return openReceiverPort(ctx, pty.slavePath(), baud);
    }
    std::string logFile() const {
        std::ifstream in(ctx.reporter.logPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::TempDir dir_;
    test::RecordingUi ui;
    Context ctx;
    PtyPair pty;
};

TEST_F(TtyLineTest, SetsRawLineAtAnyIntegerRate) {
    for (const long baud : {38400L, 55296L, 57600L, 115200L, 123457L, 199680L}) {
        SCOPED_TRACE(baud);
        auto port = open(baud);
        ASSERT_TRUE(port->isOpen());
        termios2 tio{};
        ASSERT_EQ(ioctl(port->fd(), TCGETS2, &tio), 0);
        EXPECT_EQ(tio.c_ospeed, static_cast<speed_t>(baud));
        EXPECT_EQ(tio.c_ispeed, static_cast<speed_t>(baud));
        EXPECT_EQ(pty.lineRate(), static_cast<uint32_t>(baud));  // as the device side sees it
        EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD),
                  static_cast<tcflag_t>(CS8 | CLOCAL | CREAD));
        EXPECT_EQ(tio.c_iflag, 0u);
        EXPECT_EQ(tio.c_oflag, 0u);
        EXPECT_EQ(tio.c_lflag, 0u);
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
    }
    EXPECT_EQ(ui.log(), "");
}

TEST_F(TtyLineTest, PassesEveryByteValueUnchangedBothWays) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    auto port = open();
    ASSERT_TRUE(port->isOpen());

    ASSERT_TRUE(pty.write(all));
    std::string in(all.size(), '\0');
    EXPECT_EQ(port->read(in.data(), in.size(), 5000ms), all.size());
    EXPECT_EQ(in, all);

    EXPECT_TRUE(port->write(all.data(), all.size()));
    EXPECT_EQ(pty.read(all.size(), 5s), all);
}

TEST_F(TtyLineTest, ARateChangeReopensTheDevice) {
    auto port = open();
    ASSERT_TRUE(port->isOpen());
    EXPECT_TRUE(port->setRate(192000));
    EXPECT_TRUE(port->isOpen());
    EXPECT_EQ(pty.lineRate(), 192000u);
    EXPECT_EQ(ui.log(), "");
    // A rate the device cannot take leaves the line closed, and says why.
    EXPECT_FALSE(port->setRate(0));
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(ui.log(), "illegal data in DCB " + pty.slavePath() + ": 0,n,8,1");
}

TEST_F(TtyLineTest, RejectsRateOutsideTheDeviceRange) {
    auto port = openReceiverPort(ctx, pty.slavePath(), 0);
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(ui.log(), "illegal data in DCB " + pty.slavePath() + ": 0,n,8,1");
    // The failed attempt left the device free.
    EXPECT_TRUE(open()->isOpen());
}

TEST_F(TtyLineTest, SecondOpenOfAHeldPortFails) {
    // Reached through the "Ports" section, so the message names "COM7".
    IniFile ini;
    ini.set("Ports", "COM7", pty.slavePath());
    ASSERT_TRUE(ini.save(ctx.options.settingsPath));

    auto first = openReceiverPort(
        ctx, readLineSettings(IniFile::load(ctx.options.settingsPath), "COM7"), 38400);
    ASSERT_TRUE(first->isOpen());
    EXPECT_EQ(first->devicePath(), pty.slavePath());

    auto second = openReceiverPort(
        ctx, readLineSettings(IniFile::load(ctx.options.settingsPath), "COM7"), 57600);
    EXPECT_FALSE(second->isOpen());
    // The holder is this very process, found and named.
    std::string self;
    std::getline(std::ifstream("/proc/self/comm"), self);
    EXPECT_EQ(ui.log(), "Can not init Uart COM7 at 57600 Baud\n  " + pty.slavePath() +
                            ": in use by " + self + " (pid " + std::to_string(getpid()) + ")\n");
    // The refused attempt did not disturb the holder's line.
    EXPECT_EQ(pty.lineRate(), 38400u);

    first->close();
    EXPECT_TRUE(openReceiverPort(
                    ctx, readLineSettings(IniFile::load(ctx.options.settingsPath), "COM7"), 57600)
                    ->isOpen());
}

TEST_F(TtyLineTest, PortHeldByAnotherProcessNamesIt) {
    test::PortHolder holder(pty.slavePath(), "ModemManager");
    auto port = open();
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(ui.log(), "Can not init Uart " + pty.slavePath() + " at 38400 Baud\n  " +
                            pty.slavePath() + ": in use by ModemManager (pid " +
                            std::to_string(holder.pid()) + ")\n");
}

// A device the user may not open: one log line that tells both ways to get
// access, and a failure line that gives the way that can help: the dialout
// group only for a device of that group, else who owns it. Root opens
// everything, so as root the attempt runs in a child that has dropped to
// nobody.
TEST_F(TtyLineTest, PermissionDeniedExplainsTheWayInOneLine) {
    const std::string path = (dir_ / "ttyUSB7").string();
    // The file itself refuses; its directory lets anyone reach it.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::ofstream(path).put('\0');
    auto attempt = [&] {
        const bool opened = openReceiverPort(ctx, path, 38400)->isOpen();
        return std::string(opened ? "opened" : "") + ui.log() + "--\n" + ctx.reporter.problem.get();
    };
    auto attemptAsNobody = [&] {
        if (geteuid() != 0) return attempt();
        int out[2];
        if (pipe(out) != 0) return std::string("pipe failed");
        const pid_t child = fork();
        if (child == 0) {
            close(out[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            const std::string text = attempt();
            _exit(write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0
                                                                                               : 1);
        }
        close(out[1]);
        std::string log;
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0)
            log.append(buffer, static_cast<std::size_t>(n));
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return log;
    };
    const std::string first = "Can not init Uart " + path + " at 38400 Baud\n";
    const std::string denied = path + ": Permission denied; ";

    std::filesystem::permissions(path, std::filesystem::perms::none);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const std::string owner =
        std::string(getpwuid(st.st_uid)->pw_name) + ":" + std::string(getgrgid(st.st_gid)->gr_name);
    std::string log = attemptAsNobody();
    ASSERT_EQ(log.substr(0, first.size()), first) << log;
    const std::string hint = log.substr(first.size(), log.find("--\n") - first.size());
    EXPECT_EQ(hint.find('\n'), hint.size() - 1) << hint;
    EXPECT_EQ(hint.rfind("  " + path + ": Permission denied: add your user to group ", 0), 0u)
        << hint;
    EXPECT_NE(hint.find("sudo usermod -aG "), std::string::npos) << hint;
    EXPECT_NE(hint.find("udev rule 60-korvel-dl.rules in /etc/udev/rules.d"), std::string::npos)
        << hint;
    EXPECT_EQ(log.substr(log.find("--\n") + 3),
              denied + "it belongs to " + owner +
                  " with mode 0000: ask an administrator for access, or install the udev rule "
                  "60-korvel-dl.rules in /etc/udev/rules.d")
        << log;

    const group* dialout = getgrnam("dialout");
    if (geteuid() != 0 || !dialout) GTEST_SKIP() << "a device of group dialout needs root";
    ASSERT_EQ(chown(path.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(path.c_str(), 0660), 0);
    log = attemptAsNobody();
    EXPECT_EQ(log.substr(log.find("--\n") + 3),
              denied +
                  "add your user to group dialout (sudo usermod -aG dialout $USER, then log in "
                  "again)")
        << log;
}

TEST_F(TtyLineTest, MissingDeviceSaysWhy) {
    const std::string path = (dir_ / "ttyS9").string();
    auto port = openReceiverPort(ctx, path, 38400);
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(ui.log(), "Can not init Uart " + path + " at 38400 Baud\n  " + path +
                            ": No such file or directory\n");
}

TEST_F(TtyLineTest, TimedReadReturnsWhatArrivedByTheDeadline) {
    auto port = open();
    char buffer[4] = {};

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->read(buffer, 4, 200ms), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);

    ASSERT_TRUE(pty.write("ab"));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->read(buffer, 4, 200ms), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
}

TEST_F(TtyLineTest, UntimedReadWaitsForAllBytes) {
    auto port = open();
    std::thread device([&] {
        pty.write("ab");
        std::this_thread::sleep_for(150ms);
        pty.write("cd");
    });
    char buffer[4] = {};
    EXPECT_EQ(port->read(buffer, 4, kWaitForAll), 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    device.join();
}

TEST_F(TtyLineTest, StopWakesABlockedReadAndForbidsFurtherTraffic) {
    auto port = open();
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        ctx.session.stop.cancel();
    });
    char buffer[4];
    EXPECT_THROW(port->read(buffer, 4, kWaitForAll), DownloadCancelled);
    stopper.join();

    // Waiting input does not get past a stop, and nothing more is sent.
    pty.write("xyz");
    EXPECT_THROW(port->read(buffer, 1, kWaitForAll), DownloadCancelled);
    EXPECT_THROW(port->write("abc", 3), DownloadCancelled);
    EXPECT_EQ(pty.read(1, 100ms), "");
}

TEST_F(TtyLineTest, StopWakesAWriteBlockedOnAFullLine) {
    auto port = open();
    // The device side never reads, so the queue fills and the write waits.
    const std::string block(1 << 20, 'x');
    std::thread stopper([&] {
        std::this_thread::sleep_for(150ms);
        ctx.session.stop.cancel();
    });
    EXPECT_THROW(port->write(block.data(), block.size()), DownloadCancelled);
    stopper.join();
}

// The ways a caller meets a line whose device went away (here the other end
// of the pty closes, as an unplugged adapter hangs up its tty): each throws
// LineLost at once, without spinning, naming the device and the error, and
// the port stays lost so that nothing more goes out.
struct LossCase {
    const char* name;
    ReadTimeout timeout;
    bool write;             // a write meets the loss, else a read
    bool lostWhileWaiting;  // the call is already waiting when the line goes
};

class LostLineTest : public TtyLineTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LostLineTest, ThrowsAtOnceAndStaysLost) {
    const LossCase& c = GetParam();
    auto port = open();
    ASSERT_TRUE(port->isOpen());
    if (!c.lostWhileWaiting) pty.closeMaster();
    std::thread device([&] {
        if (!c.lostWhileWaiting) return;
        std::this_thread::sleep_for(150ms);
        pty.closeMaster();
    });

    // The device side never reads, so a large write waits for room.
    const std::string block(c.lostWhileWaiting ? 1 << 20 : 1, 'x');
    char byte = 0;
    const double cpu = threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    try {
        if (c.write)
            port->write(block.data(), block.size());
        else
            port->read(&byte, 1, kWaitForAll);
        ADD_FAILURE() << "no LineLost";
    } catch (const LineLost& lost) {
        EXPECT_EQ(lost.device(), pty.slavePath());
        EXPECT_FALSE(lost.error().empty());
        EXPECT_EQ(std::string(lost.what()), pty.slavePath() + ": " + lost.error());
        EXPECT_EQ(port->lostError(), lost.error());
    }
    device.join();
    // Well within the second the download has to end in, and asleep meanwhile.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1150ms);
    EXPECT_LT(threadCpuSeconds() - cpu, 0.1);

    EXPECT_THROW(port->read(&byte, 1, kWaitForAll), LineLost);
    EXPECT_THROW(port->write("a", 1), LineLost);
    // A stop still wins over the lost line.
    ctx.session.stop.cancel();
    EXPECT_THROW(port->write("a", 1), DownloadCancelled);
}

INSTANTIATE_TEST_SUITE_P(Losses, LostLineTest,
                         ::testing::Values(LossCase{"UntimedReadWaiting", kWaitForAll, false, true},
                                           LossCase{"TimedReadWaiting", 10000ms, false, true},
                                           LossCase{"ReadAfterTheLoss", 100ms, false, false},
                                           LossCase{"WriteWaitingOnAFullQueue", kWaitForAll, true,
                                                    true},
                                           LossCase{"WriteAfterTheLoss", kWaitForAll, true, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(TtyLineTest, AQuietLineIsNotALostOne) {
    // An open line on which the device says nothing: reads time out as
    // before, writes go through, nothing counts as lost.
    auto port = open();
    char byte = 0;
    EXPECT_EQ(port->read(&byte, 1, 100ms), 0u);
    EXPECT_TRUE(port->write("a", 1));
    EXPECT_EQ(pty.read(1, 5s), "a");
    EXPECT_EQ(port->lostError(), "");
    // Closing a lost port is as harmless as closing any other.
    pty.closeMaster();
    EXPECT_THROW(port->read(&byte, 1, 100ms), LineLost);
    port->close();
    EXPECT_EQ(port->read(&byte, 1, 100ms), 0u);
    EXPECT_FALSE(port->write("a", 1));
}

TEST_F(TtyLineTest, LinesWithoutModemControlCountAsDone) {
    ctx.settings.logFile = 1;
    ctx.reporter.verbosity = 3;
    auto port = open();
    ASSERT_TRUE(port->isOpen());
    EXPECT_EQ(port->raiseDtr(), DtrResult::NoSuchLine);
    const std::string details = logFile();
    EXPECT_NE(details.find("  " + pty.slavePath() + ": no DTR/RTS lines"), std::string::npos)
        << details;
    EXPECT_NE(details.find("  " + pty.slavePath() + ": no DTR line"), std::string::npos) << details;
    EXPECT_EQ(ui.log(), "");
}

TEST_F(TtyLineTest, PurgeDropsWaitingInput) {
    auto port = open();
    ASSERT_TRUE(pty.write("stale"));
    pollfd p{port->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    port->purge();
    char buffer[8];
    EXPECT_EQ(port->read(buffer, sizeof buffer, 100ms), 0u);
}

TEST_F(TtyLineTest, NoPortAndClosedPortDoNothing) {
    TtyLine none;
    char buffer[2];
    EXPECT_EQ(none.read(buffer, 2, kWaitForAll), 0u);
    EXPECT_FALSE(none.write("ab", 2));
    EXPECT_EQ(none.raiseDtr(), DtrResult::Failed);
    EXPECT_FALSE(none.setRate(57600));
    none.purge();
    none.close();

    auto port = open();
    ASSERT_TRUE(port->isOpen());
    EXPECT_TRUE(port->write("ok", 2));
    EXPECT_EQ(pty.read(2, 5s), "ok");
    port->close();
    port->close();
    EXPECT_FALSE(port->isOpen());
    EXPECT_FALSE(port->write("ab", 2));
    // Closing released the device for the next opener.
    EXPECT_TRUE(open()->isOpen());
}

}  // namespace
}  // namespace korvel
