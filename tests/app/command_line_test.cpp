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

TEST(TokenizeCommandLine, CutsTokensAt255Characters) {
    const std::string longToken(300, 'x');
    const auto tokens = tokenizeCommandLine("prog " + longToken + " \"" + longToken + "\"");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[1], std::string(255, 'x'));
    EXPECT_EQ(tokens[2], std::string(255, 'x'));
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
        {{"fw.s3", "1", "x", " -2", "7abc", "3"}, "fw.s3", "COM1", 0, 0xFFFE, 7, 4, true, true},
        {{"", "2"}, "", "COM2", 0, 0, 0, 1, true},
        {{"020226-104806.s3"}, "020226-104806.s3", "COM1", 0, 0, 0, 1, true, true, true},
        {{"020226_104806.s3"}, "020226_104806.s3", "COM1", 0, 0, 0, 1, true},
        // The seventh and later arguments are ignored.
        {{"fw.s3", "1", "0", "0", "0", "0", "junk", "more"},
         "fw.s3",
         "COM1",
         0,
         0,
         0,
         1,
         true,
         true},
    };
    for (const ApplyCase& c : cases) {
        Context ctx;
        std::vector<std::string> tokens{"korvel-dl"};
        tokens.insert(tokens.end(), c.args.begin(), c.args.end());
        applyArguments(ctx, tokens);
        const std::string label = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(ctx.settings.firmware.get(), c.firmware) << label;
        EXPECT_EQ(ctx.settings.port.get(), c.port) << label;
        EXPECT_EQ(ctx.settings.adjustSettings, c.adjust) << label;
        EXPECT_EQ(ctx.settings.logFile.load(), c.logFile) << label;
        EXPECT_EQ(ctx.settings.use56kDl, c.fast) << label;
        EXPECT_EQ(ctx.settings.timeoutFactor, c.timeout) << label;
        EXPECT_EQ(ctx.autoStart, c.autoStart) << label;
        EXPECT_EQ(ctx.batchMode, c.batch) << label;
        EXPECT_EQ(ctx.versionCheckMode, c.versionCheck) << label;
    }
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
