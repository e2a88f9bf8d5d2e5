// SPDX-License-Identifier: MIT
// The records on the command line and in the settings file: --records,
// --no-records, --history [SERIAL] with --json or --csv, --prod-block-from,
// and keys Records and NoRecords.
#include <gtest/gtest.h>

#include "app/app_settings.h"
#include "app/program_options.h"

namespace korvel {
namespace {

// Puts the program's name in front, as in argv, so the cases list only what a user types after it.
ProgramOptions parse(std::vector<std::string> words) {
    words.insert(words.begin(), "korvel-dl-cli");
    return parseProgramOptions(Program::Terminal, words);
}

// The serial may follow the option, be joined to it with an equals sign, or stand before it.
// Without one it stays empty, which as a history query means all units.
TEST(RecordsOptions, HistoryTakesOneSerialAtMost) {
    struct Case {
        std::vector<std::string> words;
        std::string serial;
        bool json;
        bool csv;
    };
    const Case cases[] = {
        {{"--history"}, "", false, false},
        {{"--history", "KV-0001"}, "KV-0001", false, false},
        {{"--history=KV-0001"}, "KV-0001", false, false},
        {{"KV-0001", "--history", "--json"}, "KV-0001", true, false},
        {{"--csv", "--history"}, "", false, true},
    };
    for (const Case& c : cases) {
        const ProgramOptions options = parse(c.words);
        ASSERT_EQ(options.action, ProgramOptions::Action::History) << c.words[0] << options.error;
        EXPECT_EQ(options.historySerial, c.serial);
        EXPECT_EQ(options.json, c.json);
        EXPECT_EQ(options.csv, c.csv);
    }
}

// Each case compares the full error text, so rewording a message in the parser means changing it
// here as well.
TEST(RecordsOptions, ContradictionsAreRefusedWithTheirReason) {
    struct Case {
        std::vector<std::string> words;
        const char* error;
    };
    // The same message about --csv answers two mistakes: --csv together with --json, and --csv
    // without --history. An extra serial is quoted in its message, and the form with the equals
    // sign counts as the first one, so KV-2 is refused in both spellings.
    const Case cases[] = {
        {{"--history", "KV-1", "KV-2"},
         "--history takes one SERIAL at most; 'KV-2' is one too many"},
        {{"--history=KV-1", "KV-2"}, "--history takes one SERIAL at most; 'KV-2' is one too many"},
        {{"--history", "--csv", "--json"}, "--csv is for --history, without --json"},
        {{"--csv", "fw.s3"}, "--csv is for --history, without --json"},
        {{"--records", "sqlite:a", "--no-records", "fw.s3"},
         "--records and --no-records contradict each other"},
        {{"--prod-block-from", "KV-1", "--prod-block-file", "b.bin", "fw.s3"},
         "--prod-block-file and --prod-block-from both name the block"},
        {{"--records"}, "option '--records' needs a value"},
        // One unit's block onto every receiver of a bench would clone it.
        {{"--station", "-p", "1", "-p", "2", "--prod-block-from", "KV-1", "fw.s3"},
         "--prod-block-from names one receiver's block, not a station's"},
    };
    for (const Case& c : cases) {
        const ProgramOptions options = parse(c.words);
        EXPECT_EQ(options.action, ProgramOptions::Action::UsageError) << c.error;
        EXPECT_EQ(options.error, c.error);
    }
}

// The parser hands on the place as typed; whether it names a usable file or server is decided
// later, by recordsPlace().
TEST(RecordsOptions, ARunTakesThePlaceAndTheBlockItNames) {
    const ProgramOptions options = parse(
        {"--records", "postgresql://line@db/records", "--prod-block-from", "KV-0001", "fw.s3"});
    ASSERT_EQ(options.action, ProgramOptions::Action::Run) << options.error;
    EXPECT_EQ(options.records, "postgresql://line@db/records");
    EXPECT_EQ(options.prodBlockFrom, "KV-0001");
    EXPECT_FALSE(options.noRecords);
    // The window program has none of them.
    const ProgramOptions window = parseProgramOptions(Program::Window, {"korvel-dl", "--history"});
    EXPECT_EQ(window.action, ProgramOptions::Action::UsageError);
}

// One settings object serves several calls: without an argument its place wins, with one the
// argument does. Empty settings and no argument leave the default path.
TEST(RecordsOptions, TheRunsPlaceBeforeTheSettingsAndTheSettingsBeforeTheDefault) {
    const RecordsSettings settings =
        readRecordsSettings(IniFile::parse("[korvel-dl]\nRecords=sqlite:/srv/line.sqlite\n"));
    std::string error;
    auto target = recordsPlace(settings, std::nullopt, error);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->file, "/srv/line.sqlite");
    target = recordsPlace(settings, "postgresql://line@db/records", error);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->kind, RecordsTarget::Kind::Postgres);
    target = recordsPlace(readRecordsSettings(IniFile::parse("")), std::nullopt, error);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->file, defaultRecordsPath());

    // A malformed place on the command line is an error even though the settings hold a good one.
    // Falling back would put the records somewhere the user did not ask for.
    EXPECT_FALSE(recordsPlace(settings, "units.sqlite", error));
    // rfind with position 0 looks only at the start, so this checks the prefix. It names the
    // source of the bad value, here the option and below the settings file, so the user knows
    // which one to correct.
    EXPECT_EQ(error.rfind("--records: records go to sqlite:PATH", 0), 0u) << error;
    EXPECT_FALSE(recordsPlace(readRecordsSettings(IniFile::parse("[korvel-dl]\nRecords=x\n")),
                              std::nullopt, error));
    EXPECT_EQ(error.rfind("the settings file's Records: ", 0), 0u) << error;
}

// Three inputs decide: the settings, the switch against records, and whether the run named a
// place.
TEST(RecordsOptions, RecordsAreKeptUnlessTurnedOff) {
    struct Case {
        const char* settings;
        bool noRecords;
        bool placeGiven;
        bool kept;
    };
    // The switch turns records off for one run. NoRecords=1 does so for each run that names no
    // place; a place on the command line is the more specific wish and brings them back. The
    // switch together with a place is not listed, since the parser refuses that pair. NoRecords=0
    // is the same as leaving the key out.
    const Case cases[] = {
        {"", false, false, true},
        {"", true, false, false},
        {"[korvel-dl]\nNoRecords=1\n", false, false, false},
        {"[korvel-dl]\nNoRecords=1\n", false, true, true},
        {"[korvel-dl]\nNoRecords=0\n", false, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keepsRecords(readRecordsSettings(IniFile::parse(c.settings)), c.noRecords,
                               c.placeGiven),
                  c.kept)
            << c.settings << c.noRecords << c.placeGiven;
}

TEST(RecordsOptions, ALongServerUrlIsReadWhole) {
    // 37 characters and 300 more make 337, so a reader with a 256-byte value buffer would return a
    // cut URL.
    const std::string url = "postgresql://line@db.example/records?" + std::string(300, 'x');
    EXPECT_EQ(readRecordsSettings(IniFile::parse("[korvel-dl]\nRecords=" + url + "\n")).place, url);
}

}  // namespace
}  // namespace korvel
