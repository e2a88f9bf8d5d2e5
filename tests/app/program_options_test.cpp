// SPDX-License-Identifier: MIT
#include "app/program_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/startup.h"
#include "base/ini_file.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

using Action = ProgramOptions::Action;

// Puts the program's name in front, as in argv, so the cases list only what a user types. The
// parsed tokens keep that name as their first element.
ProgramOptions parse(Program program, std::vector<std::string> args) {
    args.insert(args.begin(), std::string(programName(program)));
    return parseProgramOptions(program, args);
}

// One command line and what parsing must make of it. The defaults let rows stop early, but error
// is compared for every row, so a row that leaves it out demands an empty error. Positionals are
// compared only when the action is Run.
struct ParseCase {
    std::vector<std::string> args;
    Action action;
    std::string error = {};                    // for UsageError
    std::vector<std::string> positional = {};  // for Run
    Program program = Program::Terminal;
};

// Brackets around each argument keep empty ones and blanks visible in a failure: "-p", "" and
// "fw.s3" print as [-p][][fw.s3].
void PrintTo(const ParseCase& c, std::ostream* out) {
    for (const std::string& a : c.args) *out << "[" << a << "]";
}

// The value of --command-line is split into words with its quotes honoured, so "my fw.s3" in
// quotes followed by 4 0 0 1 0 yields six tokens, the first with a blank in it. Options are taken
// out of the tokens, which is why the named form leaves just the firmware.
const ParseCase kParseCases[] = {
    // Help and version win wherever they stand, and nothing else is looked at.
    {{"-h"}, Action::Help},
    {{"--help"}, Action::Help},
    {{"fw.s3", "COM9", "--help"}, Action::Help},
    {{"-V"}, Action::Version},
    {{"--version", "--bogus"}, Action::Version},
    {{"--list-ports"}, Action::ListPorts},
    {{"--help"}, Action::Help, "", {}, Program::Window},
    // No arguments: the short usage (an empty error), never a download.
    {{}, Action::UsageError, ""},
    {{"-v"}, Action::UsageError, "unknown option '-v'"},
    {{"-?"}, Action::UsageError, "unknown option '-?'"},
    {{"--bogus=1", "fw.s3"}, Action::UsageError, "unknown option '--bogus=1'"},
    {{"--command-line"}, Action::UsageError, "option '--command-line' needs a value"},
    {{"fw.s3", "-p"}, Action::UsageError, "option '-p' needs a value"},
    {{"--batch=3", "fw.s3"}, Action::UsageError, "--batch takes 1 or 2 as its factor, not '3'"},
    {{"-p", "", "fw.s3"}, Action::UsageError, "PORT is empty"},
    {{"--adjust"}, Action::UsageError, "no FIRMWARE given (--saved downloads the saved one)"},
    {{"--saved", "fw.s3"},
     Action::UsageError,
     "--saved downloads the saved firmware; 'fw.s3' is one argument too many"},
    {{"--log", "fw.s3", "1"},
     Action::UsageError,
     "named options do not mix with the positional form: '1' follows FIRMWARE"},
    {{"--command-line", "fw.s3 1", "2"},
     Action::UsageError,
     "--command-line holds all the arguments; '2' is one too many"},
    // After "--" a word is a name, whatever it starts with.
    {{"--", "-h"}, Action::Run, "", {"-h"}},
    {{"--command-line", "-h"},
     Action::UsageError,
     "FIRMWARE '-h' starts with '-'; write ./-h for a file of that name"},
    {{"--list-ports"}, Action::UsageError, "unknown option '--list-ports'", {}, Program::Window},
    // The positional form, as the stations' scripts give it.
    {{"fw.s3", "4", "0", "1", "0", "0"}, Action::Run, "", {"fw.s3", "4", "0", "1", "0", "0"}},
    {{"--command-line", "\"my fw.s3\" 4 0 0 1 0"},
     Action::Run,
     "",
     {"my fw.s3", "4", "0", "0", "1", "0"}},
    {{"--", "./-h"}, Action::Run, "", {"./-h"}},
    // The named form: options before or after FIRMWARE.
    {{"fw.s3", "-p", "ttyUSB0", "--batch"}, Action::Run, "", {"fw.s3"}},
    {{"--saved"}, Action::Run, "", {}},
    // The window program opens idle without arguments.
    {{}, Action::Run, "", {}, Program::Window},
    {{"--ask", "fw.s3"}, Action::Run, "", {"fw.s3"}, Program::Window},
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, ActionErrorAndPositionals) {
    const ParseCase& c = GetParam();
    const ProgramOptions o = parse(c.program, c.args);
    EXPECT_EQ(o.action, c.action);
    EXPECT_EQ(o.error, c.error);
    if (c.action == Action::Run) {
        // The program's name comes first here too, so a run without positionals still has one
        // token.
        std::vector<std::string> tokens{std::string(programName(c.program))};
        tokens.insert(tokens.end(), c.positional.begin(), c.positional.end());
        EXPECT_EQ(o.tokens, tokens);
    }
}

INSTANTIATE_TEST_SUITE_P(ProgramOptions, Parse, ::testing::ValuesIn(kParseCases));

TEST(ProgramOptions, NamedOptionsAreParsedIntoTheirFields) {
    const ProgramOptions o =
        parse(Program::Terminal, {"-p", "3", "--adjust", "--log", "--faster", "--batch=2",
                                  "--ignore-checksums", "--prod-block-file", "pb.bin", "fw.s3"});
    ASSERT_EQ(o.action, Action::Run) << o.error;
    // Set by options that override saved settings for the run; --ask and --screenshot further down
    // leave it false.
    EXPECT_TRUE(o.named);
    EXPECT_EQ(o.port, "3");
    // --batch=2 fills two fields: it turns batch mode on and makes 2 the time-out factor.
    EXPECT_TRUE(o.adjust && o.log && o.faster && o.batch);
    EXPECT_EQ(o.timeoutFactor, 2);
    EXPECT_TRUE(o.ignoreChecksums);
    EXPECT_EQ(o.prodBlockFile, "pb.bin");

    // The window program's own: --ask and the hidden --screenshot.
    const ProgramOptions w = parse(Program::Window, {"--ask", "--screenshot", "s.png", "fw.s3"});
    ASSERT_EQ(w.action, Action::Run) << w.error;
    EXPECT_TRUE(w.ask);
    EXPECT_FALSE(w.named);
    EXPECT_EQ(w.screenshot, "s.png");
}

// --watch: where its directory comes from, and what does not mix with it.
TEST(ProgramOptions, WatchTakesItsDirectory) {
    struct Case {
        Program program;
        std::vector<std::string> args;
        std::string watch;  // the directory, "" for the default
        std::vector<std::string> positional;
    };
    // The word after --watch may be its directory or already the firmware: "fw.s3" there is the
    // firmware and leaves the default directory, while "/tmp/fixture" in the same place is the
    // directory.
    const Case cases[] = {
        {Program::Terminal, {"--watch", "fw.s3"}, "", {"fw.s3"}},
        {Program::Terminal, {"--watch", "/tmp/fixture", "fw.s3"}, "/tmp/fixture", {"fw.s3"}},
        {Program::Terminal, {"--watch=/tmp/fixture", "fw.s3"}, "/tmp/fixture", {"fw.s3"}},
        {Program::Terminal, {"--watch", "/tmp/fixture", "--saved"}, "/tmp/fixture", {}},
        {Program::Window, {"--watch"}, "", {}},
        {Program::Window, {"--watch", "/tmp/fixture"}, "/tmp/fixture", {}},
        {Program::Window, {"--watch", "/tmp/fixture", "fw.s3"}, "/tmp/fixture", {"fw.s3"}},
    };
    for (const Case& c : cases) {
        const ProgramOptions o = parse(c.program, c.args);
        ASSERT_EQ(o.action, Action::Run) << o.error;
        EXPECT_TRUE(o.station);
        EXPECT_EQ(o.watch, c.watch);
        // Skips the program's name. A directory taken by --watch must not remain among the
        // positionals, where it would pass for the firmware.
        EXPECT_EQ(std::vector<std::string>(o.tokens.begin() + 1, o.tokens.end()), c.positional);
    }
    const ProgramOptions settle =
        parse(Program::Terminal, {"--watch", "--slots", "*port0", "--settle", "0.5", "fw.s3"});
    EXPECT_EQ(settle.slotsGlob, "*port0");
    EXPECT_DOUBLE_EQ(settle.settleSeconds, 0.5);

    // The settle time is limited to 0 to 60 seconds, and 61 and -1 lie just outside. "-1" must be
    // read as the option's value, not as another option. "nan" needs a row of its own because
    // every ordering comparison with it is false, so a check that only looks for too small or too
    // large would let it through.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--watch", "-p", "ttyUSB0", "fw.s3"},
         "--watch finds its ports in a directory; -p and --ports do not mix with it"},
        {{"--settle", "2", "fw.s3"}, "--slots and --settle are for --watch"},
        {{"--watch", "--settle", "61", "fw.s3"}, "--settle takes seconds from 0 to 60, not '61'"},
        {{"--watch", "--settle", "-1", "fw.s3"}, "--settle takes seconds from 0 to 60, not '-1'"},
        {{"--watch", "--settle", "nan", "fw.s3"}, "--settle takes seconds from 0 to 60, not 'nan'"},
    };
    for (const auto& [args, error] : refused)
        EXPECT_EQ(parse(Program::Terminal, args).error, error);
}

// Parsing twice in one process starts afresh (getopt keeps global state).
TEST(ProgramOptions, ASecondParseStartsAfresh) {
    // The first parse ends on an error, so the second also shows that neither the error nor the
    // scan position is carried over.
    EXPECT_EQ(parse(Program::Terminal, {"--bogus"}).action, Action::UsageError);
    const ProgramOptions o = parse(Program::Terminal, {"fw.s3"});
    EXPECT_EQ(o.action, Action::Run) << o.error;
}

// Named options apply to the run and are never written back; the positional
// form keeps writing back what it set.
TEST(NamedSettings, WriteBackKeepsTheFileValues) {
    test::TempDir dir;
    const auto file = dir.path() / "kv-test.ini";
    const std::string saved =
        "[korvel-dl]\nPort=COM2\nFirmware=saved.s3\nAdjustSettings=0\nLogfile=0\nUse_56KDL=0\n"
        "Timeoutfactor=1\n";
    struct Case {
        std::vector<std::string> args;
        // Compared as text with what the settings file holds once the run is over, not with what
        // the run used.
        std::string port, adjust, timeout;  // in the file afterwards
    };
    // Both rows lead to the same settings during the run, so they share the checks in the loop.
    // They differ in the file: the named form leaves COM2, 0 and 1 as saved, the positional form
    // writes ttyUSB0, 1 and 2.
    const Case cases[] = {
        {{"-p", "ttyUSB0", "--adjust", "--log", "--faster", "--batch=2", "fw.s3"},
         "COM2",
         "0",
         "1"},
        {{"fw.s3", "ttyUSB0", "1", "0", "0", "1"}, "ttyUSB0", "1", "2"},
    };
    for (const Case& c : cases) {
        // Each case needs the saved text again, since the run before may have rewritten it. The
        // stream is a temporary that closes at the end of this statement, so the text is on disk
        // before startRun reads it.
        std::ofstream(file) << saved;
        const ProgramOptions options = parse(Program::Terminal, c.args);
        ASSERT_EQ(options.action, Action::Run) << options.error;
        Context ctx;
        ctx.options.settingsPath = file;
        // The order matters. startRun gets just the tokens, which carry no named options; apply
        // then lays those over the settings, and restore has to take them off again before
        // finishRun, or the run's own values could reach the file.
        startRun(ctx, options.tokens, "/usr/bin/korvel-dl-cli");
        NamedSettings named;
        named.apply(ctx, options);
        // What the run uses.
        EXPECT_EQ(ctx.settings.port.get(), "ttyUSB0");
        EXPECT_EQ(ctx.settings.adjustSettings, 1);
        EXPECT_EQ(ctx.settings.timeoutFactor, 2);
        EXPECT_TRUE(ctx.options.batchMode);
        // In the positional case no named option was applied, so there is nothing to put back and
        // ttyUSB0 stays.
        named.restore(ctx);
        [[maybe_unused]] const ProgramEnd end = finishRun(ctx, 0);
        const IniFile after = IniFile::load(file);
        EXPECT_EQ(after.getString("korvel-dl", "Port", ""), c.port) << c.args.front();
        EXPECT_EQ(after.getString("korvel-dl", "AdjustSettings", ""), c.adjust);
        EXPECT_EQ(after.getString("korvel-dl", "Timeoutfactor", ""), c.timeout);
        // The run was given fw.s3 in both forms, yet the saved firmware stays.
        EXPECT_EQ(after.getString("korvel-dl", "Firmware", ""), "saved.s3");
    }
}

// A value the run changed on its own is the run's to keep: a port picked in
// the window while -p named another.
TEST(NamedSettings, AChangeMadeDuringTheRunIsKept) {
    Context ctx;
    NamedSettings named;
    named.apply(ctx, parse(Program::Window, {"-p", "7"}));
    // A bare port number is turned into a COM name, so 7 becomes COM7.
    EXPECT_EQ(ctx.settings.port.get(), "COM7");
    ctx.settings.port.set("/dev/ttyACM0");
    // The port no longer holds the COM7 that apply put there, so restore must leave it alone and
    // not bring back the value from before.
    named.restore(ctx);
    EXPECT_EQ(ctx.settings.port.get(), "/dev/ttyACM0");
}

TEST(SavedTextError, RefusesWhatReadingWouldCut) {
    test::TempDir dir;
    const auto file = dir.path() / "kv-test.ini";
    // One value on each side of the limit: a Port of 255 characters still fits, a Firmware of 256
    // does not. The error must therefore name Firmware.
    std::ofstream(file) << "[korvel-dl]\nPort=" << std::string(255, 'p')
                        << "\nFirmware=" << std::string(256, 'f') << "\n";
    EXPECT_EQ(savedTextError(file),
              "the settings file's Firmware is longer than 255 characters "
              "and would be cut; correct it in " +
                  file.string());
    // Opening the stream anew empties the file, so the long Firmware is gone and only the Port of
    // exactly 255 characters is left.
    std::ofstream(file) << "[korvel-dl]\nPort=" << std::string(255, 'p') << "\n";
    EXPECT_EQ(savedTextError(file), std::nullopt);
    // A settings file that does not exist is no error, because there is no text in it to be cut.
    EXPECT_EQ(savedTextError(dir.path() / "none.ini"), std::nullopt);
}

// The help is made from the option table; the manual pages are written by
// hand and must name every option the help names.
TEST(HelpText, ManualPagesNameEveryOption) {
    for (const Program program : {Program::Terminal, Program::Window}) {
        const std::string help = helpText(program);
        const std::filesystem::path page = std::filesystem::path(KORVEL_SOURCE_DIR) / "man" /
                                           (std::string(programName(program)) + ".1");
        std::ifstream in(page);
        ASSERT_TRUE(in) << page;
        std::stringstream text;
        text << in.rdbuf();
        const std::string man = text.str();
        // Captures the name without its leading hyphens; the match ends at the first character
        // that is neither a lower-case letter nor a hyphen, such as "=" or a blank.
        const std::regex option("--([a-z-]+)");
        int named = 0;
        for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
             it != std::sregex_iterator(); ++it) {
            // Manual pages write a hyphen meant literally as "\-", so --list-ports has to be
            // looked up as \-\-list\-ports.
            std::string escaped = "\\-\\-";
            for (const char ch : (*it)[1].str())
                escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
            EXPECT_NE(man.find(escaped), std::string::npos) << page << " lacks --" << (*it)[1];
            ++named;
        }
        // Keeps the loop from passing on nothing: if the help were empty or its format changed, no
        // option would match and no lookup would fail. An option that the help mentions twice
        // counts twice.
        EXPECT_GT(named, 8);
        EXPECT_EQ(help.find("--screenshot"), std::string::npos);  // the script's, not the user's
    }
}

}  // namespace
}  // namespace korvel
