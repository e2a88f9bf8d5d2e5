// SPDX-License-Identifier: MIT
// The simulator as a whole: fault injection, noise, transcript, flash files,
// production-block layout, lifetime, the command line and the kvsim program.
#include "sim/simulator.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "download/context.h"
#include "image/srecord.h"
#include "sim/loader_image.h"
#include "sim/loader_protocol.h"
#include "sim_client.h"
#include "support/recording_ui.h"
#include "support/temp_dir.h"

namespace korvel::kvsim {
namespace {

namespace fs = std::filesystem;
using test::gdbExchange;
using test::le32;
using test::SimClient;

using korvel::test::TempDir;

// Drives a Simulator from the tool's side of the line: a SimClient opens its device, writes raw
// loader commands or framed monitor packets, and the test compares the bytes that come back.
// SimOptions are complete before the Simulator is built, and start() comes before a client opens
// the device. Changes on the simulator's side happen while the test runs on, so they are awaited
// with waitUntil() before the test relies on them. The command-line tests need no simulator and
// examine what parseCommandLine() returns, and the last test runs kvsim as a child process. Files
// are compared through readFile(), which yields an empty string for a file it cannot open.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- monitor faults -------------------------------------------------------

struct MonitorFault {
    // Becomes the last part of the test's name, so it must be unique among the rows and made of
    // letters, digits or underscores.
    const char* name;
    SimOptions options;
    // The acknowledgement expected for qOffsets: '+' for a packet taken, '-' for one refused.
    char ack;
    const char* reply;  // nullptr: none read
    // Compared only in rows with a reply; the false in the Nak rows is never looked at.
    bool checksumOk;
};

// Starts from default options and lets the callable edit them, so that a row of the table states
// just what differs from a normal receiver.
SimOptions with(auto change) {
    SimOptions options;
    change(options);
    return options;
}

class MonitorFaultTest : public ::testing::TestWithParam<MonitorFault> {};

// Sends one packet that no fault pattern matches and then the one under test. A fault that hit too
// widely would already fail at the first exchange.
TEST_P(MonitorFaultTest, ShapesTheExchange) {
    Simulator sim(GetParam().options);
    sim.start();
    SimClient client(sim.devicePath(), 38400);
    ASSERT_EQ(gdbExchange(client, "Hc-1")->text, "OK");  // other packets are unaffected
    const auto reply = gdbExchange(client, "qOffsets");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ack, GetParam().ack);
    // A refused packet has no text to compare, so the Nak rows end with the check of the
    // acknowledgement.
    if (GetParam().reply) {
        EXPECT_EQ(reply->text, GetParam().reply);
        EXPECT_EQ(reply->checksumOk, GetParam().checksumOk);
    }
}

// The same packet meets a different fault in each row. The pattern "q*" ends in a star and matches
// by prefix: it catches qOffsets but leaves Hc-1 alone. A bad checksum spoils the frame and not
// the text, a replaced reply still carries a valid checksum, and noise must leave both text and
// checksum intact.
INSTANTIATE_TEST_SUITE_P(
    Faults, MonitorFaultTest,
    ::testing::Values(
        MonitorFault{"Nak", with([](SimOptions& o) { o.nak = {"qOffsets"}; }), '-', nullptr, false},
        MonitorFault{"NakPrefix", with([](SimOptions& o) { o.nak = {"q*"}; }), '-', nullptr, false},
        MonitorFault{"BadChecksum", with([](SimOptions& o) { o.badChecksum = {"qOffsets"}; }), '+',
                     "Text=0;Data=0;Bss=0", false},
        MonitorFault{"Reply", with([](SimOptions& o) {
                         o.replies = {{"qOffsets", "E05"}};
                     }),
                     '+', "E05", true},
        MonitorFault{"Noise", with([](SimOptions& o) { o.noiseSeed = 11; }), '+',
                     "Text=0;Data=0;Bss=0", true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SilenceTest, AfterTheNthMatchNothingAnswersUntilANewSession) {
    SimOptions options;
    options.startInLoader = true;
    // "Es@2" means the second command matching Es: that one is still answered, and silence begins
    // after it.
    options.silentAfter = {"Es@2"};
    Simulator sim(options);
    sim.start();
    SimClient client(sim.devicePath(), 38400);
    for (int i = 0; i < 2; ++i) {
        // Address and length follow the two command letters as little-endian words. The answer is
        // one result byte and the '%' prompt; 1 stands here where FilesTest gets 0 for a range
        // that holds data.
        client.write("Es" + le32(0x0A000000) + le32(0x4000));
        EXPECT_EQ(client.read(2), std::string("\x01%", 2));
    }
    client.write("Ei");
    // Silence cannot be awaited as a condition, so the test listens for a fixed time and expects
    // nothing.
    EXPECT_EQ(client.drain(std::chrono::milliseconds(100)), "");
    EXPECT_EQ(sim.program(), Program::Silent);
    client.close();
    // The simulator has to notice the closed line before it is opened again; otherwise the
    // reopening might not count as a new session and the silence would go on.
    ASSERT_TRUE(sim.waitUntil([&] { return !sim.lineOpen(); }));
    ASSERT_TRUE(client.open(sim.devicePath(), 38400));  // power-cycled receiver
    client.write("Ei");
    // Five bytes: the four of the flash identification, lowest first, and the prompt.
    EXPECT_EQ(client.read(5), le32(0x000122BA) + "%");
}

// Runs the same exchange with both triggers, a command pattern and a count of received bytes, and
// expects the same end from either.
TEST(HangupTest, DropsTheLineWhenTheCommandArrives) {
    for (const bool byCount : {false, true}) {
        SimOptions options;
        options.startInLoader = true;
        // The "O" sent first is byte 1 and is answered normally; the "C" is byte 2 and drops the
        // line.
        if (byCount)
            options.hangupAfterBytes = 2;  // the "C"
        else
            options.hangupAfter = {"C"};
        Simulator sim(options);
        sim.start();
        SimClient client(sim.devicePath(), 38400);
        client.write("O");
        EXPECT_EQ(client.read(2), "Y%");
        // Both letters go out in one write, so the "O" behind the "C" is already on its way when
        // the line drops and must stay unanswered too.
        client.write("CO");
        EXPECT_EQ(client.drain(std::chrono::milliseconds(200)), "") << byCount;
        EXPECT_TRUE(sim.waitUntil([&] { return sim.finished(); }));
        EXPECT_TRUE(sim.hungUp());
        // A hangup also takes the device path away, as when an adapter is unplugged.
        EXPECT_FALSE(fs::exists(sim.devicePath()));
    }
}

// A tool-like reader that discards bytes where the tool does still finds
// every answer when noise is on, and the noise really went on the line.
TEST(NoiseTest, OnlyWhereTheToolDiscards) {
    // Plays one fixed session and appends to answers just the bytes that carry meaning, so two
    // runs can be compared whatever noise lay between them. Returns how many bytes the simulator
    // sent in all.
    auto run = [](std::optional<uint64_t> seed, std::string& answers) {
        SimOptions options;
        options.noiseSeed = seed;
        options.startInLoader = true;
        Simulator sim(options);
        sim.start();
        SimClient client(sim.devicePath(), 38400);
        for (int i = 0; i < 20; ++i) {
            client.write("O");
            // Reads up to one of the given characters and keeps that last one, which drops noise
            // in front of it. A missing answer is recorded as '?' and shows up in the comparison.
            answers += client.readThrough("YN").value_or("?").back();
            answers += client.readThrough("%").value_or("?").back();
            client.write("C");
            // These four bytes are read by count with nothing skipped, so noise between the
            // command and its result would shift them and make the two runs differ.
            answers += client.read(4);
            answers += client.readThrough("%").value_or("?").back();
            client.write("2");
            answers += client.readThrough("%#").value_or("?").back();
        }
        // After "r" the session goes on in monitor packets, which brings noise around framed
        // replies into the test as well.
        client.write("r");
        for (int i = 0; i < 10; ++i) answers += gdbExchange(client, "m8000788,2")->text;
        return sim.bytesToTool().size();
    };
    std::string clean;
    std::string noisy;
    // No seed means no noise, which gives the reference for the second run.
    const std::size_t cleanSize = run(std::nullopt, clean);
    const std::size_t noisySize = run(99, noisy);
    EXPECT_EQ(noisy, clean);
    // Equal answers alone would also come from a simulator that ignored the seed; the larger count
    // shows that extra bytes were sent.
    EXPECT_GT(noisySize, cleanSize);
}

// ---- files and layout -------------------------------------------------------

TEST(FilesTest, FlashInFlashOutAndTrace) {
    TempDir dir;
    // The input is shorter than the 0x80000 bytes of flash; the rest must read as erased, as the
    // comparison of out.bin shows.
    std::string content(0x6000, '\xFF');
    // Offset 0x4100 is address 0x0A004100, inside the range from 0x0A004000 to 0x0A005FFF that is
    // blank-checked and then erased below.
    content[0x4100] = 0x12;  // sector 1 holds data
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the simulator reads it.
    std::ofstream(dir / "in.bin", std::ios::binary) << content;
    SimOptions options;
    options.startInLoader = true;
    options.flashIn = dir / "in.bin";
    options.flashOut = dir / "out.bin";
    options.tracePath = dir / "trace.txt";
    options.linkPath = dir / "ttyKV";
    Simulator sim(options);
    sim.start();
    EXPECT_EQ(fs::read_symlink(dir / "ttyKV"), sim.devicePath());
    // Connects through the link and not the device itself, so the link must lead to a working
    // line.
    SimClient client((dir / "ttyKV").string(), 38400);
    client.write("Es" + le32(0x0A004000) + le32(0x2000));
    // The length is given because the expected answer starts with a zero byte, at which a plain
    // literal would end.
    EXPECT_EQ(client.read(2), std::string("\0%", 2));
    client.write("Ee" + le32(0x0A004000));
    EXPECT_EQ(client.read(1), "%");
    client.write("G");
    // The output file and the trace are read once the simulator has taken the "G", so both must be
    // written by then.
    ASSERT_TRUE(sim.waitUntil([&] { return sim.receivedG(); }));
    const std::string out = readFile(dir / "out.bin");
    ASSERT_EQ(out.size(), 0x80000u);
    // All 0xFF shows two things: the 0x12 went with the erased sector, and the space beyond the
    // input's 0x6000 bytes is filled as erased.
    EXPECT_EQ(out, std::string(0x80000, '\xFF'));
    const std::string trace = readFile(dir / "trace.txt");
    // 45 73 is "Es", 00 40 00 0a is 0x0A004000 and 00 20 00 00 is 0x2000, both lowest byte first.
    EXPECT_NE(trace.find("> 45 73 00 40 00 0a 00 20 00 00"), std::string::npos) << trace;
    EXPECT_NE(trace.find("< 00 "), std::string::npos) << trace;
    EXPECT_NE(trace.find("# firmware started"), std::string::npos) << trace;
    sim.stop();
    // symlink_status() looks at the link itself. Following it would report a leftover link to a
    // vanished device as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "ttyKV")));
}

// The block's address depends on what is in flash: the default holds before anything is
// programmed, and afterwards the markers in the image decide.
TEST(ProdBlockLayoutTest, LivesInFrontOfTheFirmwaresParameterBlock) {
    SimOptions options;
    options.startInLoader = true;
    Simulator sim(options);
    EXPECT_EQ(sim.prodBlockAddress(), kDefaultProdBlockAddress);
    sim.start();
    SimClient client(sim.devicePath(), 38400);
    // A new-style marker pair at 0x2000: DE F0 CA EC, ?, DE F0 CA EC, ?, magic.
    std::string image(0x4000, '\xFF');
    const std::string marker = "\xDE\xF0\xCA\xEC";
    image.replace(0x2000, 4, marker);
    image.replace(0x2008, 4, marker);
    image.replace(0x2010, 4, "\xF1\xED\x17\x35");
    // The block goes 64 bytes in front of the first marker: 0x2000 - 0x40 = 0x1FC0.
    image.replace(0x1FC0, 4, std::string("\x03\x7F\x13\x00", 4));
    // Ef hands over the length and the data, and Ec then programs that many bytes at the given
    // address. The order matters, since Ec carries no data of its own.
    client.write("Ef" + le32(0x4000) + image);
    ASSERT_EQ(client.read(1), "%");
    client.write("Ec" + le32(0x0A000000) + le32(0x4000));
    ASSERT_EQ(client.read(1), "%");
    client.write("Ep");
    // The image was programmed at 0x0A000000, so offset 0x1FC0 is reported as 0x0A001FC0.
    EXPECT_EQ(client.read(5), le32(0x0A001FC0) + "%");
    client.write("D");
    // "D" sends the 64 bytes of the block and a prompt, 65 in all; the first four are enough to
    // recognise the block written above.
    EXPECT_EQ(client.read(65).substr(0, 4), std::string("\x03\x7F\x13\x00", 4));
}

// Writes the loader as an S-record file and reads it back with the tool's own reader, so the file
// must suit the tool and not just the simulator.
TEST(LoaderFileTest, HoldsTheImageForTheLoaderWindow) {
    TempDir dir;
    ASSERT_TRUE(writeLoaderFile(dir / "flashldr.rec"));
    korvel::test::RecordingUi ui;
    Context ctx;
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    std::vector<uint8_t> buffer(kImageSize, 0xFF);
    uint32_t length = 0;
    // The two last arguments bound the addresses accepted. The reader returns the lowest address
    // it met, which must be the loader's start, while buffer and length receive the data.
    const std::optional<uint32_t> low =
        readS3File(ctx.reporter, dir / "flashldr.rec", buffer, length, 0x09000000, 0x09020000);
    EXPECT_EQ(low, kLoaderAddress);
    const auto image = makeLoaderImage();
    // Must hold before the comparison below, which takes its length from image alone and would
    // otherwise run into the filler of the buffer.
    ASSERT_EQ(length, image.size());
    EXPECT_GT(image.size(), 256u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer.begin()));
    EXPECT_TRUE(holdsLoaderImage(image));
}

// ---- lifetime -----------------------------------------------------------------

TEST(LifetimeTest, OnceEndsAfterTheToolClosesButNotAcrossARateSwitch) {
    SimOptions options;
    options.once = true;
    options.startInLoader = true;
    Simulator sim(options);
    sim.start();
    SimClient client(sim.devicePath(), 38400);
    client.write("X");
    // The client may change its rate only after the simulator has, or its next byte would go out
    // at a rate the other side does not use yet.
    ASSERT_TRUE(sim.waitUntil([&] { return sim.lineRate().nominal == 57600; }));
    // This close belongs to the rate switch. With once set it must not end the simulator, which
    // the finished() check after the next command confirms.
    client.close();
    ASSERT_TRUE(client.open(sim.devicePath(), 57600));
    client.write("0");
    EXPECT_EQ(client.read(1), "%");
    EXPECT_FALSE(sim.finished());
    client.close();
    EXPECT_TRUE(sim.waitUntil([&] { return sim.finished(); }));
}

TEST(LifetimeTest, ANewSessionFindsAFreshMonitor) {
    Simulator sim;
    sim.start();
    // Both rounds use one Simulator, so the second finds "S05" again only if the Silent state left
    // by the first was cleared.
    for (int session = 0; session < 2; ++session) {
        SimClient client(sim.devicePath(), 38400);
        EXPECT_EQ(gdbExchange(client, "?")->text, "S05");
        client.write(test::gdbPacket("c"));  // no loader: the CPU runs wild
        EXPECT_EQ(client.read(1), "+");
        ASSERT_TRUE(sim.waitUntil([&] { return sim.program() == Program::Silent; }));
        client.close();
        // Waits until the close is seen, so that the next client begins a session of its own.
        ASSERT_TRUE(sim.waitUntil([&] { return !sim.lineOpen(); }));
    }
}

// ---- command line and program --------------------------------------------------

TEST(CommandLineTest, ParsesOptionsAndRejectsMistakes) {
    const auto parsed = parseCommandLine(
        {"--once", "--flash-id", "0x002022C4", "--prod-block", "037F1300 00000000", "--nak=M*",
         "--reply", "?=S11", "--silent-after", "Es@3", "--prod-block-ack", "#", "--fail-selftest",
         "3", "--noise", "42", "--rtc-hz", "32000.5"});
    ASSERT_EQ(parsed.error, "");
    const SimOptions& o = parsed.options;
    EXPECT_TRUE(o.once);
    EXPECT_EQ(o.flashId, 0x002022C4u);
    ASSERT_TRUE(o.prodBlock);
    // Eight bytes were given, with a space among the digits; the block is filled up to 64 with
    // 0xFF, so index 8 is the first byte of padding.
    EXPECT_EQ(o.prodBlock->size(), 64u);
    EXPECT_EQ((*o.prodBlock)[1], 0x7F);
    EXPECT_EQ((*o.prodBlock)[8], 0xFF);
    EXPECT_EQ(o.nak, std::vector<std::string>{"M*"});
    EXPECT_EQ(o.replies.at(0), (std::pair<std::string, std::string>{"?", "S11"}));
    EXPECT_EQ(o.prodBlockAck, '#');
    EXPECT_EQ(o.failSelfTests, std::vector<int>{3});
    EXPECT_EQ(o.noiseSeed, 42u);
    EXPECT_DOUBLE_EQ(o.rtcHz, 32000.5);
    EXPECT_FALSE(parsed.version);
    EXPECT_TRUE(parseCommandLine({"--version"}).version);
    EXPECT_TRUE(parseCommandLine({"-V"}).version);
    // Each list holds one mistake, and a non-empty error is all that is asked here; the exact
    // wording is checked in a later test.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--flash-id", "0x00011234"},
          {"--fail-selftest", "10"},
          {"--prod-block", "zz"},
          {"--legacy-clock"},
          {"--reply", "novalue"},
          {"--bogus"},
          {"--once=1"},
          {"--version=1"}})
        EXPECT_NE(parseCommandLine(wrong).error, "") << wrong[0];
}

TEST(CommandLineTest, TakesValuesInBothFormsAndKeepsTheirBytes) {
    TempDir dir;
    const fs::path longBlock = dir / "long.bin";
    // Six bytes more than a block holds, to show the cut.
    std::ofstream(longBlock, std::ios::binary) << std::string(70, '\x11');
    const auto parsed =
        parseCommandLine({"--build-date=Jan  1 2003", "--trace", "--once", "--reply=?=S05=x", "-h",
                          "--prod-block-file", longBlock.string(), "--switch-to-rate=0x1F400",
                          "--firmware-size", "4096", "--legacy-clock", "-7"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.buildDate, "Jan  1 2003");
    EXPECT_EQ(parsed.options.tracePath, "--once");  // a value is taken as it stands
    EXPECT_FALSE(parsed.options.once);
    EXPECT_EQ(parsed.options.replies.at(0), (std::pair<std::string, std::string>{"?", "S05=x"}));
    EXPECT_TRUE(parsed.help);
    // A longer file is cut to the 64 bytes of a block, a shorter one padded as erased.
    EXPECT_EQ(parsed.options.prodBlock, std::vector<uint8_t>(64, 0x11));
    EXPECT_EQ(parsed.options.switchToRate, 128000u);
    EXPECT_EQ(parsed.firmwareSize, 4096u);
    EXPECT_EQ(parsed.options.legacyClock, -7);
    EXPECT_EQ(parseCommandLine({"--prod-block", "erased"}).options.prodBlock,
              std::vector<uint8_t>(64, 0xFF));
    // A block that was not given stays distinct from one given as erased.
    EXPECT_EQ(parseCommandLine({}).options.prodBlock, std::nullopt);
}

TEST(CommandLineTest, SaysWhatIsWrongAndStopsThere) {
    // Several values lie one step past a limit: 2147483648 exceeds a 32-bit int by one, 130 digits
    // are 65 bytes, and 256 is no byte. The last row has two unknown options and reports the
    // first.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus=3"}, "unknown option --bogus=3"},
        {{"-h=1"}, "unknown option -h=1"},
        {{"--once=1"}, "--once: takes no value"},
        {{"--help="}, "--help: takes no value"},
        {{"--once", "--nak"}, "--nak: needs a value"},
        {{"--legacy-clock=0x"}, "--legacy-clock: not a number: 0x"},
        {{"--legacy-clock", "2147483648"}, "--legacy-clock: not a number: 2147483648"},
        {{"--firmware-size", "-1"}, "--firmware-size: not a number: -1"},
        {{"--flash-id", "0x00011234"}, "--flash-id: not a device of the flash table"},
        {{"--reply", "=x"}, "--reply: expects PATTERN=TEXT"},
        {{"--prod-block", std::string(130, '0')},
         "--prod-block: expects up to 64 hexadecimal bytes or \"erased\""},
        {{"--prod-block-file", "/nonexistent/block"},
         "--prod-block-file: cannot read /nonexistent/block"},
        {{"--short-prod-block", "65"}, "--short-prod-block: expects 0 to 64"},
        {{"--fail-selftest", "-1"}, "--fail-selftest: expects 0 to 9"},
        {{"--rtc-hz", "-1"}, "--rtc-hz: not a frequency: -1"},
        {{"--rtc-hz", "nan"}, "--rtc-hz: not a frequency: nan"},
        {{"--prod-block-ack", "256"}, "--prod-block-ack: expects one character or a byte value"},
        {{"--nak", "M*", "--bogus", "--also-bogus"}, "unknown option --bogus"},
    };
    for (const auto& [arguments, error] : cases)
        EXPECT_EQ(parseCommandLine(arguments).error, error) << arguments[0];
}

// The help is made from the option table; kvsim's manual page is written by
// hand and must name every option of the help, which the parser must know.
TEST(CommandLineTest, EveryOptionOfTheHelpIsKnownAndInTheManualPage) {
    // Three steps up from this source file lead from tests/sim to the top of the tree, where man
    // lies.
    const fs::path page =
        fs::path(__FILE__).parent_path().parent_path().parent_path() / "man" / "kvsim.1";
    std::string manual = readFile(page);
    ASSERT_NE(manual, "") << page;
    // The page's source writes a hyphen as "\-"; turning these into plain ones lets the names be
    // searched as the help prints them.
    for (std::size_t at = 0; (at = manual.find("\\-", at)) != std::string::npos;)
        manual.replace(at, 2, "-");
    const std::string help = helpText();
    // A name counts only at the start or after a space, comma or opening parenthesis, which keeps
    // hyphens inside words out. The second group is the name alone.
    const std::regex option("(^|[ ,(])(--?[a-zA-Z0-9][a-z0-9-]*)");
    std::set<std::string> named;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it)
        named.insert((*it)[2]);
    // Guards the expression itself: if it found nothing, the loop below would pass without
    // checking an option.
    for (const char* name :
         {"--help", "-h", "--version", "-V", "--firmware-seed", "--no-56k", "--hangup-after-bytes"})
        EXPECT_EQ(named.count(name), 1u) << name;
    for (const std::string& name : named) {
        // The "1" serves options that need a value. Others may reject it with another error; only
        // "unknown option" counts as a failure.
        EXPECT_NE(parseCommandLine({name, "1"}).error, "unknown option " + name);
        // The name must end where the match ends, or "--hangup-after-bytes" in the page would pass
        // for "--hangup-after".
        EXPECT_TRUE(std::regex_search(manual, std::regex(name + "([^a-z0-9-]|$)")))
            << page << " lacks " << name;
    }
}

TEST(ProgramTest, ServesOnceAndReportsStatistics) {
    TempDir dir;
    const std::string kvsim = std::string(KORVEL_BIN_DIR) + "/kvsim";
    const fs::path stats = dir / "stats.json";
    const std::string command = kvsim + " --once --start-loader --stats " + stats.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    // The program's first line of output is its device path, and reading it also waits until the
    // program is up.
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
    std::string device(line);
    device.erase(device.find_last_not_of('\n') + 1);
    {
        // The inner block ends the client's life before pclose(), which waits for the program to
        // exit; with --once that happens after the line closes.
        SimClient client(device, 38400);
        client.write("Ei");
        EXPECT_EQ(client.read(5), le32(0x000122BA) + "%");
    }
    EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 0);
    const std::string json = readFile(stats);
    // "Ei" is two bytes and its answer five. The comma in the pattern keeps a number such as 25
    // from matching.
    EXPECT_NE(json.find("\"bytes_from_tool\": 2,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"bytes_to_tool\": 5,"), std::string::npos) << json;

    const std::string help = kvsim + " --help > " + (dir / "help.txt").string();
    EXPECT_EQ(std::system(help.c_str()), 0);
    EXPECT_NE(readFile(dir / "help.txt").find("--hangup-after"), std::string::npos);
}

}  // namespace
}  // namespace korvel::kvsim
