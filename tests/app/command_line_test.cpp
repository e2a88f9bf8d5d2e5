// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(TokenizeCommandLine, SplitsAtBlanksAndQuotes) {
    struct Case {
        const char* line;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"prog fw.s3 4", {"prog", "fw.s3", "4"}},
        {"prog  \"my fw.s3\"   com7", {"prog", "my fw.s3", "com7"}},
        {"prog 'my fw.s3' 3", {"prog", "my fw.s3", "3"}},
        {"prog \"\" 3", {"prog", "", "3"}},
        // A closing quote ends the token even when text follows directly.
        {"prog \"a b\"c d", {"prog", "a b", "c", "d"}},
        // A quote inside an unquoted token is ordinary; a tab is not a blank.
        {"prog ab\"c\td", {"prog", "ab\"c\td"}},
        // A missing closing quote takes the rest of the line.
        {"prog 'open end", {"prog", "open end"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokenizeCommandLine(c.line), c.tokens) << c.line;
}

// A cut token would name another file; it is kept whole and refused.
TEST(TokenizeCommandLine, KeepsLongTokensWholeForTheCheckToRefuse) {
    const std::string longToken(300, 'x');
    const auto tokens = tokenizeCommandLine("prog " + longToken + " \"" + longToken + "\"");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[1], longToken);
    EXPECT_EQ(tokens[2], longToken);
    EXPECT_EQ(positionalError(tokens),
              "FIRMWARE is longer than 255 characters: '" + longToken + "'");
}

TEST(VersionCheckName, RecognisesBuildStampNames) {
    EXPECT_TRUE(isVersionCheckName("020226-104806.s3"));
    EXPECT_TRUE(isVersionCheckName("020226-104806xyz"));
    EXPECT_FALSE(isVersionCheckName("020226_104806.s3"));
    EXPECT_FALSE(isVersionCheckName("020226-104806.s"));
    EXPECT_FALSE(isVersionCheckName("020226-104806.s3x"));
    EXPECT_FALSE(isVersionCheckName("02022a-104806.s3"));
    EXPECT_FALSE(isVersionCheckName("020226-10480a.s3"));
}

struct ApplyCase {
    std::vector<std::string> args;  // without the program name
    std::string firmware = "firmware.s3";
    std::string port = "COM1";
    uint16_t adjust = 0, logFile = 0, fast = 0, timeout = 1;
    bool autoStart = false, batch = false, versionCheck = false;
};

TEST(ApplyArguments, PositionalRules) {
    const ApplyCase cases[] = {
        {{}},
        {{"fw.s3", "4"}, "fw.s3", "COM4", 0, 0, 0, 1, true},
        {{"fw.s3", "com7"}, "fw.s3", "com7", 0, 0, 0, 1, true},
        {{"fw.s3", "Com12"}, "fw.s3", "Com12", 0, 0, 0, 1, true},
        {{"fw.s3", "12"}, "fw.s3", "COM12", 0, 0, 0, 1, true},
        {{"fw.s3", "/dev/ttyUSB0"}, "fw.s3", "/dev/ttyUSB0", 0, 0, 0, 1, true},
        {{"fw.s3", "1", "1", "1", "1", "0"}, "fw.s3", "COM1", 1, 1, 1, 1, true, true},
        {{"fw.s3", "1", "0", "0", "7", "3"}, "fw.s3", "COM1", 0, 0, 7, 4, true, true},
        // A bare device name stands as typed; it names /dev/ttyUSB0.
        {{"fw.s3", "ttyUSB0"}, "fw.s3", "ttyUSB0", 0, 0, 0, 1, true},
        {{"", "2"}, "", "COM2", 0, 0, 0, 1, true},
        {{"020226-104806.s3"}, "020226-104806.s3", "COM1", 0, 0, 0, 1, true, true, true},
        {{"020226_104806.s3"}, "020226_104806.s3", "COM1", 0, 0, 0, 1, true},
    };
    for (const ApplyCase& c : cases) {
        Context ctx;
        std::vector<std::string> tokens{"korvel-dl"};
        tokens.insert(tokens.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(positionalError(tokens), std::nullopt) << c.args.front();
        applyArguments(ctx, tokens);
        const std::string label = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(ctx.settings.firmware.get(), c.firmware) << label;
        EXPECT_EQ(ctx.settings.port.get(), c.port) << label;
        EXPECT_EQ(ctx.settings.adjustSettings, c.adjust) << label;
        EXPECT_EQ(ctx.settings.logFile.load(), c.logFile) << label;
        EXPECT_EQ(ctx.settings.use56kDl, c.fast) << label;
        EXPECT_EQ(ctx.settings.timeoutFactor, c.timeout) << label;
        EXPECT_EQ(ctx.options.autoStart, c.autoStart) << label;
        EXPECT_EQ(ctx.options.batchMode, c.batch) << label;
        EXPECT_EQ(ctx.options.versionCheckMode, c.versionCheck) << label;
    }
}

// Each refusal is one line that names the argument; nothing is applied.
TEST(PositionalError, NamesTheArgumentThatIsRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"fw.s3", "PORT", "yes", "yes", "yes", "abc"},
         "ADJUST must be a whole number from 0 to 65535, not 'yes'"},
        {{"fw.s3", "1", "0", "1x"}, "LOGFILE must be a whole number from 0 to 65535, not '1x'"},
        {{"fw.s3", "1", "0", "0", " 1"}, "FASTER must be a whole number from 0 to 65535, not ' 1'"},
        {{"fw.s3", "1", "0", "0", "0", "-1"},
         "TIMEOUT must be a whole number from 0 to 65534, not '-1'"},
        {{"fw.s3", "1", "0", "0", "0", "65535"},
         "TIMEOUT must be a whole number from 0 to 65534, not '65535'"},
        {{"fw.s3", "1", "70000"}, "ADJUST must be a whole number from 0 to 65535, not '70000'"},
        {{"fw.s3", "1", ""}, "ADJUST must be a whole number from 0 to 65535, not ''"},
        {{"fw.s3", "1", "0", "0", "0", "0", "junk", "more"},
         "too many arguments: 'junk' after TIMEOUT (at most six: FIRMWARE PORT ADJUST LOGFILE "
         "FASTER TIMEOUT)"},
        {{"-h"}, "FIRMWARE '-h' starts with '-'; write ./-h for a file of that name"},
        {{"fw.s3", ""}, "PORT is empty"},
        {{"fw.s3", "0"}, "PORT '0' is not a port number from 1 on"},
        {{"fw.s3", std::string(253, '9')},
         "PORT is longer than 255 characters: '" + std::string(253, '9') + "'"},
        {{std::string(256, 'f')},
         "FIRMWARE is longer than 255 characters: '" + std::string(256, 'f') + "'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> tokens{"korvel-dl-cli"};
        tokens.insert(tokens.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(positionalError(tokens), c.error) << c.args.back();
    }
    // Exactly 255 characters still fit, and "./-h" is a file name.
    EXPECT_EQ(positionalError({"p", std::string(255, 'f'), "/dev/" + std::string(250, 'x')}),
              std::nullopt);
    EXPECT_EQ(positionalError({"p", "./-h"}), std::nullopt);
}

TEST(ApplyArguments, LongPortAndPathAreCut) {
    Context ctx;
    applyArguments(ctx, {"prog", std::string(400, 'f'), std::string(300, '9')});
    EXPECT_EQ(ctx.settings.firmware.get().size(), 255u);
    EXPECT_EQ(ctx.settings.port.get().size(), 255u);
    EXPECT_EQ(ctx.settings.port.get().substr(0, 4), "COM9");
}

}  // namespace
}  // namespace korvel
