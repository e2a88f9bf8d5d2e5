// SPDX-License-Identifier: MIT
#include "link/loader_startup.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ini_file.h"
#include "base/output.h"
#include "download/receiver_port.h"
#include "image/srecord.h"
#include "link/gdb_remote.h"
#include "link/memory_line.h"
#include "link/port_names.h"
#include "sim/loader_image.h"
#include "sim/simulator.h"
#include "support/recording_ui.h"
#include "support/stop_guard.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

using test::StopGuard;

// A receiver played byte by byte on the far end of an in-memory line: a
// boot monitor that answers each packet through monitorReply ("-" refuses
// it), and after "c" a loader that answers each byte through loaderReply.
class ScriptedReceiver {
  public:
    // Gets the packet's text without its frame and gives the reply's text, also unframed; serve()
    // adds the '+', the frame and the checksum. Tests replace it before start(), since the thread
    // calls it without a lock.
    std::function<std::string(const std::string&)> monitorReply = [](const std::string&) {
        return std::string("OK");
    };
    // Gives the raw bytes to send back for one byte from the tool. The default answers 'O' with
    // "Y", for which the start-up logs 56K as possible, and lets every self test pass with a bare
    // '%'.
    std::function<std::string(char)> loaderReply = [](char c) {
        return c == 'O' ? std::string("Y%") : std::string("%");
    };

    // The tool's end is opened as a download opens its line.
    explicit ScriptedReceiver(Context& ctx) {
        // The receiver's end is given no stop of its own; its thread ends through stop_ or when
        // the line is lost.
        auto ends = MemoryLine::pair(
            receiverPortSetup(ctx, LineSettings{.portName = "kv", .device = "memory:kv"}),
            {.name = "receiver", .device = "memory:receiver", .stop = nullptr, .log = {}});
        tool_ = std::move(ends.first);
        receiver_ = std::move(ends.second);
    }
    // serve() uses the members, so the thread is joined before they are destroyed; joinable()
    // covers a receiver that was not started.
    ~ScriptedReceiver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void start() {
        thread_ = std::thread([this] {
            // An exception that left the thread's function would end the whole test program, so
            // the loss of the line is caught here.
            try {
                serve();
            } catch (const LineLost&) {
                // The tool closed its end.
            }
        });
    }
    // The tool's end, for the code under test.
    Line& line() { return *tool_; }
    // Returns a copy made under the lock, because the thread may still be adding packets.
    std::vector<std::string> packets() {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    std::string loaderBytes() {
        std::lock_guard lock(mutex_);
        return loaderBytes_;
    }

  private:
    // Reads byte by byte through three states: waiting for '$', collecting text up to '#', and
    // counting off two checksum digits. "$Hc0#db" is stored as "Hc0" when the 'b' arrives. The
    // packet "c" switches to loader mode for good, where each byte is a command of its own.
    void serve() {
        std::string text;
        bool inPacket = false;
        int checksumLeft = 0;
        bool loader = false;
        while (!stop_) {
            char c = 0;
            // The short time-out brings the loop back to its stop_ check, so the destructor waits
            // about 20 ms at most for an idle line.
            if (receiver_->read(&c, 1, 20ms) == 0) continue;
            if (loader) {
                {
                    std::lock_guard lock(mutex_);
                    // Recorded before the reply is sent, so a test that has seen the effect of a
                    // reply finds the byte in loaderBytes(). The lock is released first, as the
                    // reply needs none.
                    loaderBytes_ += c;
                }
                say(loaderReply(c));
            } else if (checksumLeft > 0) {
                // The digits are counted and not compared; checksums are the subject of the
                // SendGDB tests.
                if (--checksumLeft == 0) {
                    {
                        std::lock_guard lock(mutex_);
                        packets_.push_back(text);
                    }
                    if (text == "c") {
                        // The '+' acknowledges the packet, and the '%' is the running loader's
                        // first sign of life, which the start-up waits for.
                        say("+%");
                        loader = true;
                        continue;
                    }
                    const std::string reply = monitorReply(text);
                    // "-" goes out bare, since a refusal has no reply packet behind it.
                    say(reply == "-" ? reply : "+" + framePacket(reply));
                }
            } else if (inPacket) {
                if (c == '#') {
                    inPacket = false;
                    checksumLeft = 2;
                } else {
                    text += c;
                }
            } else if (c == '$') {
                inPacket = true;
                text.clear();
            }
        }
    }

    void say(const std::string& bytes) { receiver_->write(bytes.data(), bytes.size()); }

    std::unique_ptr<MemoryLine> tool_;
    std::unique_ptr<MemoryLine> receiver_;
    std::thread thread_;
    // Written by the destructor and read by the thread without the mutex, hence atomic.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> packets_;
    std::string loaderBytes_;
};

// Byte i is i + 1 modulo 256, so neighbouring bytes differ and a shift in the upload shows: byte 0
// is 1 and byte 255 wraps to 0.
std::vector<uint8_t> loaderBytes(std::size_t n) {
    std::vector<uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i + 1);
    return data;
}

// Positions past the end of the data come out as "ff": with 10 bytes, four from offset 8 give
// "090affff", matching the filler the read-back check expects.
std::string hex(const std::vector<uint8_t>& data, std::size_t from, std::size_t count) {
    std::string s;
    char buf[3];
    for (std::size_t i = from; i < from + count; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", i < data.size() ? data[i] : 0xFF);
        s += buf;
    }
    return s;
}

class LoaderStartup : public ::testing::Test {
  protected:
    LoaderStartup() {
        ctx.reporter.events = &ui;
        ctx.reporter.prompter = &ui;
        // The process id and the test's name together keep tests that run side by side out of one
        // another's files.
        dir = std::filesystem::temp_directory_path() /
              ("korvel-loader-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        // The settings file does not exist until a test calls writeSettings(), so the defaults
        // apply up to then.
        ctx.options.settingsPath = dir / "kv-test.ini";
        ctx.options.programDir = dir.string();
    }
    ~LoaderStartup() override { std::filesystem::remove_all(dir); }

    std::string writeLoader(std::size_t n) {
        // Writing the file goes through a reporter of its own, so that its messages do not end up
        // in the log the test compares.
        test::RecordingUi quiet;
        Context scratch;
        scratch.reporter.events = &quiet;
        scratch.reporter.prompter = &quiet;
        const std::string path = (dir / "loader.rec").string();
        EXPECT_TRUE(writeS3File(scratch.reporter, path, loaderBytes(n), kLoaderRamLow));
        return path;
    }
    // This run's loader start with the loader file at path.
    LoaderStart loaderAt(const std::string& path) const { return loaderStartOf(ctx, path); }
    // This run's loader start with the loader file the lookup finds.
    LoaderStart found() const {
        // Goes through the same lookup as a real start: the configured path, with the program
        // directory to fall back on.
        return loaderAt(completeLoaderPath(ctx.options.loaderPath, ctx.options.programDir));
    }
    void writeSettings(const std::string& text) { std::ofstream(ctx.options.settingsPath) << text; }
    // The log without the S-record reader's own lines.
    std::string ownLog() const {
        // The reader's lines are left out so that the tests can compare the remaining log as a
        // whole.
        std::string text;
        for (const std::string& line : ui.logLines()) {
            if (line.starts_with("  Read s3 from") || line.starts_with("- Parsing") ||
                line.starts_with("  No Info in S3") || line.starts_with("Unable to open"))
                continue;
            text += line + "\n";
        }
        return text;
    }
    bool logged(const std::string& line) const {
        const auto lines = ui.logLines();
        // Compares complete lines, so the leading spaces or dashes in the expected text count.
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    test::RecordingUi ui;
    Context ctx;
    std::filesystem::path dir;
};

// 400 bytes make packets of 192, 192 and 16, at offsets 0, 0xC0 and 0x180. The address is written
// with upper-case digits and the length with lower-case ones, and the packets are compared as
// exact text.
TEST_F(LoaderStartup, UploadSplitsTheLoaderInto192BytePackets) {
    const std::string path = writeLoader(400);
    ScriptedReceiver receiver(ctx);
    receiver.start();
    StopGuard guard(ctx);
    EXPECT_EQ(uploadLoader(ctx.reporter, receiver.line(), loaderAt(path)), 0);

    const auto data = loaderBytes(400);
    const std::vector<std::string> want{"M09000000,c0:" + hex(data, 0, 192),
                                        "M090000C0,c0:" + hex(data, 192, 192),
                                        "M09000180,10:" + hex(data, 384, 16)};
    EXPECT_EQ(receiver.packets(), want);
    EXPECT_EQ(ownLog(), "  Send 400 bytes, starting at 0x9000000\n  Done\n");
    EXPECT_EQ(ui.progressHigh(), 1);
    // The progress display is back at zero once the upload is over.
    EXPECT_EQ(ui.progressPos(), 0);
}

TEST_F(LoaderStartup, AnyReplyButOkEndsTheUploadAfterOnePacket) {
    const std::string path = writeLoader(400);
    // Covers an error reply, a refused packet and an "ok" in the wrong case, as the comparison is
    // exact. All three give result 3.
    for (const std::string reply : {"E01", "-", "ok"}) {
        SCOPED_TRACE(reply);
        ui.clearLog();
        ScriptedReceiver receiver(ctx);
        receiver.monitorReply = [&](const std::string&) { return reply; };
        receiver.start();
        StopGuard guard(ctx);
        EXPECT_EQ(uploadLoader(ctx.reporter, receiver.line(), loaderAt(path)), 3);
        // The file needs three packets, so a count of one shows that the upload stopped at the
        // first bad reply.
        EXPECT_EQ(receiver.packets().size(), 1u);
        EXPECT_TRUE(logged("Error whilst downloading!"));
    }
}

// Ten bytes are read back as three words at offsets 0, 4 and 8. A fault in the word at offset 0
// gives result 4; a fault at offset 4 or 8 is logged as non-fatal, and the upload still succeeds.
TEST_F(LoaderStartup, ReadBackCountsFaultsExceptInTheLastWord) {
    const std::string path = writeLoader(10);
    const auto data = loaderBytes(10);
    struct Case {
        int badWord;  // -1: none
        int result;
        bool nonFatal;
    };
    for (const Case c :
         {Case{-1, 0, false}, Case{0, 4, false}, Case{1, 0, true}, Case{2, 0, true}}) {
        SCOPED_TRACE(c.badWord);
        ui.clearLog();
        ctx.options.loaderStartup.verifyLoaderUpload = true;
        ScriptedReceiver receiver(ctx);
        receiver.monitorReply = [&](const std::string& text) -> std::string {
            if (text[0] != 'm') return "OK";
            // Holds the byte offset taken from the eight address digits, so "m09000008,4" gives 8;
            // the division below turns that into word 2.
            const std::size_t word = std::stoul(text.substr(1, 8), nullptr, 16) - kLoaderRamLow;
            return static_cast<int>(word / 4) == c.badWord ? "deadbeef" : hex(data, word, 4);
        };
        receiver.start();
        StopGuard guard(ctx);
        EXPECT_EQ(uploadLoader(ctx.reporter, receiver.line(), loaderAt(path)), c.result);

        const auto packets = receiver.packets();
        // One write packet for the ten bytes and three reads. The last read asks for four bytes
        // although the file has only two left.
        ASSERT_EQ(packets.size(), 4u);
        EXPECT_EQ(packets[1], "m09000000,4");
        EXPECT_EQ(packets[3], "m09000008,4");
        EXPECT_TRUE(logged("  Verifying Loader program"));
        EXPECT_EQ(logged("  Non-Fatal (last Word!)"), c.nonFatal);
        EXPECT_EQ(logged("  Severe Memory problem (4 of 10 Bytes faulty!)"), c.result == 4);
        // The expected value is printed as a number with the lowest byte first in memory, so the
        // bytes 01 02 03 04 appear as 04030201. At offset 8 the two missing bytes are filled up,
        // which gives ffff0a09.
        if (c.badWord == 0) {
            EXPECT_TRUE(
                logged("(***)  Mem Problem at 0x09000000 (expected 04030201, read deadbeef)"));
        }
        if (c.badWord == 2) {
            EXPECT_TRUE(
                logged("(***)  Mem Problem at 0x09000008 (expected ffff0a09, read deadbeef)"));
        }
        EXPECT_EQ(logged("  Done"), c.result == 0);
    }
}

TEST_F(LoaderStartup, MissingLoaderFileFailsBeforeAnythingIsSent) {
    // A loader file of the developer's own would be looked up first.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    // This line was not opened. Results 2 and 1 must therefore come from the missing file, before
    // the line is used.
    TtyLine noPort;
    EXPECT_EQ(uploadLoader(ctx.reporter, noPort, loaderAt((dir / "absent.rec").string())), 2);
    ui.clearLog();
    EXPECT_EQ(startLoader(ctx.reporter, noPort, found()), 1);
    // No loader path is set here, so the lookup ends at flashldr.rec in the program directory, and
    // the log names that path.
    EXPECT_EQ(ownLog(), "- Initiating transfer of " + (dir / "flashldr.rec").string() + "\n");
}

TEST_F(LoaderStartup, StartsTheLoaderAndRunsTheEnabledSelfTests) {
    ctx.options.loaderPath = writeLoader(400);
    // Switches off one test in the middle, which shows that the later ones still run.
    ctx.options.loaderStartup.selfTestEnabled[2] = false;
    ScriptedReceiver receiver(ctx);
    receiver.start();
    StopGuard guard(ctx);
    ASSERT_EQ(startLoader(ctx.reporter, receiver.line(), found()), 0);

    const auto packets = receiver.packets();
    // Packets 0 to 2 carry the 400 bytes. Then come the register write, a memory read, the thread
    // choice and "c", in this order, because after "c" the monitor no longer listens.
    ASSERT_EQ(packets.size(), 7u);
    EXPECT_EQ(packets[3],
              "G00000000080007900902000109020002000000000f0003ea000000a50902000308000d700000005a"
              "090200000000000108000cbc08000d00000000050f0003e409000c0008000a5c150926b900000000ff"
              "fffe4200000fff000000f10c382d38c3cbc2c3c3c3d3c3c3c3c3c3c3c38bc1");
    EXPECT_EQ(packets[4], "m9000c00,2");
    EXPECT_EQ(packets[5], "Hc0");
    EXPECT_EQ(packets[6], "c");
    // The rate query 'O' comes first, then one digit for each enabled self test; the 2 is missing
    // because that test is off.
    EXPECT_EQ(receiver.loaderBytes(), "O013");
    EXPECT_EQ(ownLog(), "- Initiating transfer of " + ctx.options.loaderPath +
                            "\n"
                            "  Send 400 bytes, starting at 0x9000000\n"
                            "  Done\n"
                            "- Waiting for Loader\n"
                            "- Loader Up\n"
                            "- 56K possible\n"
                            "- Test 0 (MON UP) Passed\n"
                            "- Test 1 (FLASH) Passed\n"
                            "- Test 2 (SRAM) Skipped\n"
                            "- Test 3 (GSP) Passed\n");
    EXPECT_TRUE(receiver.line().isOpen());
}

TEST_F(LoaderStartup, FailedSelfTestRelaysItsReportUntilStopped) {
    ctx.options.loaderPath = writeLoader(16);
    const std::string longLine(300, 'x');
    ScriptedReceiver receiver(ctx);
    // 'N' reports that 56K is not available. Test 1 answers without a '%' at first: the text
    // before '#' is dropped and the rest is relayed as the report.
    receiver.loaderReply = [&](char c) -> std::string {
        if (c == 'O') return "N%";
        if (c == '1') return "junk#bad cell\n" + longLine + "\n";
        return "%";
    };
    receiver.start();
    StopGuard guard(ctx);
    // startLoader does not return while the report goes on, so it runs in a second thread and the
    // test watches the log.
    auto run = std::async(std::launch::async,
                          [&] { return startLoader(ctx.reporter, receiver.line(), found()); });

    // The 300-character line is relayed in pieces of at most 127: 127 + 127 + 46.
    const std::string want =
        "- Test 1 (FLASH) Failed\n  PM: bad cell\nPM: " + std::string(127, 'x') +
        "\nPM: " + std::string(127, 'x') + "\nPM: " + std::string(46, 'x') + "\n";
    // Waits up to 5 seconds (500 times 10 ms) for the log and leaves as soon as the text is there.
    for (int i = 0; i < 500 && !ui.log().ends_with(want); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ui.log().ends_with(want)) << ui.log();
    EXPECT_TRUE(logged("- 56K not available"));
    EXPECT_EQ(run.wait_for(100ms), std::future_status::timeout)
        << "the report never ends by itself";
    ctx.session.stop.cancel();
    // get() rethrows the exception from the other thread, which shows that the stop ended the
    // relay.
    EXPECT_THROW(run.get(), DownloadCancelled);
    // Tests 2 and 3 were not asked for after test 1 failed.
    EXPECT_EQ(receiver.loaderBytes(), "O01");
}

// The bounds lie 4 percent either side of a nominal rate and are inclusive: for 38400 they are
// 36864 and 39936, for 57600 they are 55296 and 59904. '\0' stands for a valid rate that needs no
// switch command, while nullopt means no window fits, as with 115200. Without 56K, 57600 gives
// '\0', so the start stays at its first rate.
TEST(BaudWindows, CommandByteAtTheBounds) {
    struct Case {
        long rate;
        bool available;
        std::optional<char> command;
    };
    const Case cases[] = {
        {36863, true, std::nullopt},  {36864, true, '\0'},          {38400, true, '\0'},
        {39936, true, '\0'},          {39937, true, std::nullopt},  {55295, true, std::nullopt},
        {55296, true, 'X'},           {59904, true, 'X'},           {57600, false, '\0'},
        {59905, true, std::nullopt},  {92159, true, std::nullopt},  {92160, true, 'P'},
        {99840, true, 'P'},           {99841, true, std::nullopt},  {122880, true, 'Q'},
        {133120, true, 'Q'},          {133121, true, std::nullopt}, {184319, true, std::nullopt},
        {184320, true, 'S'},          {199680, true, 'S'},          {199681, true, std::nullopt},
        {115200, true, std::nullopt}, {0, true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(baudCommandFor(c.rate, c.available), c.command) << c.rate << " " << c.available;
}

// The whole start-up against the simulated receiver, for the rate switch.
class LoaderStartupSim : public LoaderStartup {
  protected:
    // Starts a fresh simulator and points the loader file and the port setting at it. The port
    // path is known only once the simulator runs.
    void startSim(bool no56k) {
        kvsim::SimOptions options;
        options.no56k = no56k;
        sim = std::make_unique<kvsim::Simulator>(options);
        sim->start();
        ctx.options.loaderPath = (dir / "kvsim-loader.rec").string();
        ASSERT_TRUE(kvsim::writeLoaderFile(ctx.options.loaderPath));
        ctx.settings.port.set(sim->devicePath());
        ctx.settings.use56kDl = 1;
    }
    // Asks the kernel for the speed as a plain number, because rates such as 99840 have no
    // constant in the classic interface. 0 means the query failed.
    static uint32_t toolRate(const TtyLine& port) {
        termios2 t{};
        return ioctl(port.fd(), TCGETS2, &t) == 0 ? t.c_ospeed : 0;
    }
    std::unique_ptr<kvsim::Simulator> sim;
};

TEST_F(LoaderStartupSim, SwitchesToTheConfiguredRateWhenTheWindowAllows) {
    struct Case {
        const char* settings;
        bool no56k;
        uint32_t rate;        // the tool's rate afterwards
        // The receiver runs at the nominal rate of the window, which can differ from the tool's:
        // 99840 on the tool's side goes with 96000 here.
        uint32_t nominal;     // the receiver's
        std::string message;  // a rate line in the log ("@" for the port), or ""
    };
    // With no FDL entry the rate is 57600, or 38400 if the receiver cannot do 56K. 39937 is one
    // above its window and is refused, leaving 38400 in place. The lower-case entry shows that
    // section and key are found regardless of case.
    const Case cases[] = {
        {"", false, 57600, 57600, "- @ at 57600 - Flushing"},
        {"", true, 38400, 38400, ""},
        {"[Baudrate]\nFDL=38400\n", false, 38400, 38400, ""},
        {"[Baudrate]\nFDL=39937\n", false, 38400, 38400, "Baudrate 39937 not supported"},
        {"[baudrate]\nfdl=99840\n", false, 99840, 96000, "- @ at 99840 - Flushing"},
        {"[Baudrate]\nFDL=184320\n", false, 184320, 192000, "- @ at 184320 - Flushing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        ui.clearLog();
        writeSettings(c.settings);
        startSim(c.no56k);
        // Has to follow both writeSettings() and startSim(), as it reads the file and needs the
        // simulator's device path.
        ctx.session.line =
            readLineSettings(IniFile::load(ctx.options.settingsPath), sim->devicePath());
        // Opened at 38400, the rate at which the start-up begins; any other rate seen afterwards
        // comes from the switch.
        auto port = openReceiverPort(ctx, ctx.session.line, 38400);
        ASSERT_TRUE(port->isOpen());
        {
            StopGuard guard(ctx);
            ASSERT_EQ(startLoader(ctx.reporter, *port, found()), 0) << ui.log();
        }
        ASSERT_TRUE(port->isOpen());
        // The cast to a reference throws if the port is not a TtyLine, so a wrong type fails the
        // test instead of giving a wrong rate.
        EXPECT_EQ(toolRate(dynamic_cast<const TtyLine&>(*port)), c.rate);
        EXPECT_EQ(sim->lineRate().nominal, c.nominal);
        if (!c.message.empty()) {
            std::string line = c.message;
            // The device path differs from run to run, so the table holds '@' in its place.
            if (const auto at = line.find('@'); at != std::string::npos)
                line.replace(at, 1, sim->devicePath());
            EXPECT_TRUE(logged(line)) << ui.log();
        }
        const auto lines = ui.logLines();
        // Allows one rate line when a message is expected and none otherwise, which catches an
        // extra switch or a second complaint.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return l.find("Flushing") != std::string::npos ||
                                           l.find("Baudrate") != std::string::npos;
                                }),
                  c.message.empty() ? 0 : 1);
        EXPECT_TRUE(logged("- Test 3 (GSP) Passed"));  // the link works at the new rate
        port->close();
        sim->stop();
    }
}

TEST_F(LoaderStartupSim, FailedReopenLeavesTheCallerWithoutAPort) {
    startSim(false);
    // The device goes away between the open and the reopen at the new rate.
    const std::filesystem::path link = dir / "no-such-tty";
    // The port is opened through a link that the test can take away. The descriptor already open
    // keeps working, so only the reopen by name fails.
    std::filesystem::create_symlink(sim->devicePath(), link);
    ctx.settings.port.set(link.string());
    auto port = openReceiverPort(ctx, link.string(), 38400);
    ASSERT_TRUE(port->isOpen());
    std::filesystem::remove(link);
    StopGuard guard(ctx);
    EXPECT_EQ(startLoader(ctx.reporter, *port, found()), 1);
    // The old line was closed for the switch and could not be opened again, so callers must check
    // isOpen() after a failed start.
    EXPECT_FALSE(port->isOpen());
    EXPECT_TRUE(logged("Unable to open port " + (dir / "no-such-tty").string() + " at 57600"));
    // The self tests come after the rate switch and are not begun when it fails.
    EXPECT_FALSE(logged("- Test 0 (MON UP) Passed"));
    sim->stop();
}

}  // namespace
}  // namespace korvel
