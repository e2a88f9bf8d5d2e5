// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "app/app_settings.h"
#include "app/startup.h"
#include "base/ini_file.h"
#include "base/result_codes.h"
#include "link/port_names.h"
#include "support/temp_dir.h"
#include "support/tiny_file_system.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Checks the settings from INI text up to a whole run: IniFile parses, changes and saves the text,
// startRun fills a Context from the file and the arguments, and finishRun writes the Context back
// and folds the status into an exit code. The run tests point ctx.options.settingsPath into a
// fresh TempDir and afterwards load the file from disk again, because what counts is what reached
// it. Where startRun is used, the path has to be set first, as startRun reads the file. Small
// tables cover exit codes, device names and the program directory.
std::string readFile(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, so a lost file fails a comparison
    // with its expected text.
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(IniFile, ReadsLikeProfileFunctions) {
    // The text mixes line endings, a trailing space and odd letter case on purpose. Lookups must
    // still match section and key without regard to case and return "COM3" without the space.
    const IniFile ini = IniFile::parse(
        "; comment\n[Korvel-DL]\r\nPORT = COM3 \nTimeoutfactor=abc\nClockoffset=-5x\n"
        "Long=" +
        std::string(300, 'a') + "\n[Baudrate]\nFDL=115200\n");
    EXPECT_EQ(ini.getString("korvel-dl", "Port", "COM1"), "COM3");
    EXPECT_EQ(ini.getString("korvel-dl", "Firmware", "firmware.s3"), "firmware.s3");
    // The default stands in for a missing key, not for an unreadable value: the key is there, so
    // the answer is 0 and not 1.
    EXPECT_EQ(ini.getInt("korvel-dl", "Timeoutfactor", 1), 0);  // not a number
    // Reading stops at the first character that is not part of the number, so "-5x" gives -5.
    EXPECT_EQ(ini.getInt("KORVEL-DL", "clockoffset", 96000), -5);
    EXPECT_EQ(ini.getInt("korvel-dl", "Missing", 42), 42);
    EXPECT_EQ(ini.getInt("baudrate", "fdl", 57600), 115200);
    // Long values are cut: 300 characters go in, 255 come out.
    EXPECT_EQ(ini.getString("korvel-dl", "Long", "").size(), 255u);
}

TEST(IniFile, NumbersAtTheEdgeOfLongWrapLikeTheCLibrary) {
    // The expected values follow arithmetic modulo 2^64 with a 64-bit long. 18446744073709551617
    // is 2^64 + 1 and gives 1; 9223372036854775808 is 2^63 and lands on the smallest long.
    const struct {
        const char* text;
        long value;
    } cases[] = {
        {"-9223372036854775808", std::numeric_limits<long>::min()},
        {"9223372036854775808", std::numeric_limits<long>::min()},
        {"-9223372036854775807", -std::numeric_limits<long>::max()},
        {"18446744073709551617", 1},
        {"-18446744073709551615", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(leadingInteger(c.text), c.value) << c.text;
        // The same text goes through a parsed file as well, so getInt has to agree with
        // leadingInteger at these edges.
        const IniFile ini = IniFile::parse(std::string("[korvel-dl]\nClockoffset=") + c.text);
        EXPECT_EQ(ini.getInt("korvel-dl", "Clockoffset", 0), c.value) << c.text;
    }
}

TEST(IniFile, SetKeepsForeignContent) {
    IniFile ini = IniFile::parse("; keep me\n[Other]\nx=1\n[korvel-dl]\nPort=COM1\nUnknown=yes\n");
    ini.set("KORVEL-DL", "port", "COM4");
    ini.set("korvel-dl", "Audio", "1");
    ini.set("Hardwaretest", "Clockoffset", "96000");
    // An existing key changes in place and keeps the file's spelling, "Port" and not "port". A new
    // key goes to the end of its section, a new section to the end of the text.
    EXPECT_EQ(ini.text(),
              "; keep me\n[Other]\nx=1\n[korvel-dl]\nPort=COM4\nUnknown=yes\nAudio=1\n"
              "[Hardwaretest]\nClockoffset=96000\n");
}

TEST(AppSettings, MissingFileGivesDefaults) {
    AppSettings s;
    // Loading a path that does not exist must still give an IniFile that can be read; it simply
    // holds no keys.
    readAppSettings(IniFile::load("/nonexistent/kv-test.ini"), s);
    EXPECT_EQ(s.clockOffset.load(), 96000);
    EXPECT_EQ(s.port.get(), "COM1");
    EXPECT_EQ(s.firmware.get(), "firmware.s3");
    EXPECT_EQ(s.timeoutFactor, 1);
    EXPECT_EQ(s.logFile.load(), 0);
    EXPECT_EQ(s.windowX, 50);
    EXPECT_EQ(s.windowY, 50);
}

TEST(StartAndFinishRun, WriteBackRulesKeepForeignContent) {
    TempDir dir;
    const fs::path file = dir.path() / "korvel-dl" / "kv-test.ini";
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before startRun reads it.
    std::ofstream(file) << "[korvel-dl]\nFirmware=old.s3\nWindowX=7\nClockoffset=97000\n"
                           "[Ports]\nCOM4=/dev/ttyUSB3\n[Mine]\nkeep=this\n";

    Context ctx;
    ctx.options.settingsPath = file;
    // Auto-start with a port and a timeout of 3 (batch mode, factor 4).
    startRun(ctx, {"korvel-dl", "fw.s3", "4", "0", "0", "1", "3"}, "/opt/korvel/bin/korvel-dl");
    // The file has this value under [korvel-dl], not under [Hardwaretest], so reading must accept
    // it from there.
    EXPECT_EQ(ctx.settings.clockOffset.load(), 97000);
    EXPECT_EQ(ctx.settings.timeoutFactor, 4);
    EXPECT_EQ(ctx.options.programDir, "/opt/korvel/bin");
    EXPECT_EQ(ctx.options.loaderPath, "flashldr.rec");
    // The argument "4" became port COM4, and the [Ports] entry replaces the device the number
    // alone would give.
    EXPECT_EQ(portDevicePath(IniFile::load(file), ctx.settings.port.get()), "/dev/ttyUSB3");

    const ProgramEnd end = finishRun(ctx, 0x70003);
    EXPECT_EQ(end.exitCode, 0x73);
    EXPECT_EQ(end.settingsNotSaved, "");

    const IniFile after = IniFile::load(file);
    EXPECT_EQ(after.getString("korvel-dl", "Firmware", ""), "old.s3");  // auto-start keeps it
    EXPECT_EQ(after.getString("korvel-dl", "Port", ""), "COM4");
    // The file does not get the factor in use: the run worked with 4, and 2 is stored.
    EXPECT_EQ(after.getString("korvel-dl", "Timeoutfactor", ""), "2");
    EXPECT_EQ(after.getString("korvel-dl", "Use_56KDL", ""), "1");
    // The offset is written to [Hardwaretest], while the old key in [korvel-dl] stays as it was.
    EXPECT_EQ(after.getString("Hardwaretest", "Clockoffset", ""), "97000");
    EXPECT_EQ(after.getString("korvel-dl", "Clockoffset", ""), "97000");  // not touched
    EXPECT_EQ(after.getString("korvel-dl", "WindowX", ""), "7");
    EXPECT_EQ(after.getString("Mine", "keep", ""), "this");
    // Nothing but the settings file is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

TEST(StartAndFinishRun, NoArgumentsExitZeroAndFirmwareWritten) {
    TempDir dir;
    Context ctx;
    ctx.options.settingsPath = dir.path() / "kv-test.ini";
    // The settings file does not exist yet; finishRun creates it.
    startRun(ctx, {"korvel-dl"}, "korvel-dl");
    EXPECT_FALSE(ctx.options.autoStart || ctx.options.batchMode || ctx.options.versionCheckMode);
    ctx.settings.firmware.set("new.s3");
    // The offset is written as an unsigned 32-bit number, so -1 becomes 2^32 - 1 = 4294967295.
    ctx.settings.clockOffset = -1;
    EXPECT_EQ(finishRun(ctx, 0).exitCode, 0);
    const IniFile after = IniFile::load(ctx.options.settingsPath);
    EXPECT_EQ(after.getString("korvel-dl", "Firmware", ""), "new.s3");
    EXPECT_EQ(after.getString("Hardwaretest", "Clockoffset", ""), "4294967295");
}

TEST(AtomicSave, FailedSaveLeavesTheOldFile) {
    // Root is not held back by permission bits, so the save below would succeed.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    TempDir dir;
    const fs::path file = dir.path() / "kv-test.ini";
    std::ofstream(file) << "[korvel-dl]\nPort=COM2\n";
    // Mode 0555 still allows reading and entering the directory, so the load works, but no entry
    // can be created or renamed in it. The file's own mode is unchanged, so a save that wrote into
    // it directly would succeed here.
    chmod(dir.path().c_str(), 0555);
    IniFile ini = IniFile::load(file);
    ini.set("korvel-dl", "Port", "COM9");
    EXPECT_FALSE(ini.save(file));
    // Write permission has to come back before the directory's contents can be removed.
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(readFile(file), "[korvel-dl]\nPort=COM2\n");
}

TEST(AtomicSave, TargetThatIsADirectoryIsNotReplaced) {
    TempDir dir;
    const fs::path target = dir.path() / "sub";
    fs::create_directories(target / "inner");
    std::error_code error;
    EXPECT_FALSE(IniFile::parse("[a]\nb=1\n").save(target, &error));
    EXPECT_EQ(error, std::errc::is_a_directory) << error.message();
    EXPECT_TRUE(fs::is_directory(target / "inner"));
    // The iterator does not descend, so the count of 1 is "sub" itself; a leftover temporary file
    // would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A settings file reached through symbolic links: the write-back goes to the
// file the links end at, replaced in its own directory; every link stays.
TEST(StartAndFinishRun, WriteBackThroughALinkKeepsTheLink) {
    const struct {
        const char* name;
        std::vector<std::string> links;  // from the settings path to the file, each relative
                                         // to the link's own directory ("/": absolute)
        bool fileThere;
    } cases[] = {
        {"relative", {"../shared/kv-test.ini"}, true},
        {"absolute", {"/shared/kv-test.ini"}, true},
        {"chain", {"../shared/station.ini", "kv-test.ini"}, true},
        {"pointing nowhere yet", {"../shared/kv-test.ini"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path config = dir.path() / "config";
        const fs::path shared = dir.path() / "shared";
        fs::create_directories(config);
        fs::create_directories(shared);
        // The test directory is known only at run time, so absolute targets get it put in front.
        // This joins strings because the path operator / would drop the left side when the right
        // side is absolute.
        const auto linkText = [&](const std::string& next) {
            return next[0] == '/' ? fs::path(dir.path().string() + next) : fs::path(next);
        };
        fs::path link = config / "kv-test.ini";
        // Builds the chain link by link. For "chain", config/kv-test.ini points to
        // ../shared/station.ini, which in turn points to kv-test.ini beside it. After the loop,
        // link names the final file, which is not a link itself.
        for (const std::string& next : c.links) {
            const fs::path to = linkText(next);
            fs::create_symlink(to, link);
            // A relative target counts from the directory holding the link, not from the working
            // directory.
            link = to.is_absolute() ? to : link.parent_path() / to;
        }
        const fs::path file = link;
        if (c.fileThere) {
            std::ofstream(file) << "[Mine]\nkeep=this\n[korvel-dl]\nPort=COM2\n";
            // Mode 0600 is set explicitly so that the check after the save can tell whether the
            // replacement kept the permissions.
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        }

        Context ctx;
        ctx.options.settingsPath = config / "kv-test.ini";
        ctx.settings.port.set("COM9");
        EXPECT_EQ(finishRun(ctx, 0).settingsNotSaved, "");

        EXPECT_TRUE(fs::is_symlink(ctx.options.settingsPath));
        // Comparing the stored text catches a link that was rewritten, even if it still led to the
        // same file.
        EXPECT_EQ(fs::read_symlink(ctx.options.settingsPath), linkText(c.links[0]));
        // canonical fails on a path that does not exist, so for the link pointing nowhere this
        // also shows that the file was created.
        EXPECT_EQ(fs::canonical(ctx.options.settingsPath), fs::canonical(file));
        const IniFile after = IniFile::load(file);
        EXPECT_EQ(after.getString("korvel-dl", "Port", ""), "COM9");
        if (c.fileThere) {
            EXPECT_EQ(after.getString("Mine", "keep", ""), "this");
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        // Nothing but the link in its directory, no temporary file beside the target.
        EXPECT_EQ(std::distance(fs::directory_iterator(config), fs::directory_iterator()), 1);
        // The first link lies in config and later ones in shared, together with the file: one link
        // gives 1 entry, the chain of two gives 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()),
                  static_cast<long>(c.links.size()));
    }
}

// A write-back that cannot be done keeps the user's file whole and says why,
// for the front end to tell once.
TEST(StartAndFinishRun, FailedWriteBackKeepsTheFileAndSaysWhy) {
    using Fault = test::TinyFileSystem::Fault;
    const struct {
        const char* name;
        Fault fault;
        std::vector<std::string> reasons;  // as root on a tmpfs, as a user in a guarded directory
    } cases[] = {
        {"read-only", Fault::ReadOnly, {"Read-only file system", "Permission denied"}},
        {"full", Fault::Full, {"No space left on device"}},
        {"no inodes", Fault::NoInodes, {"No space left on device"}},
    };
    // Counts the faults that could really be set up, so that a machine allowing none reports a
    // skip instead of a pass.
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::TinyFileSystem place(dir.path() / "korvel-dl");
        if (const std::string why = place.cannot(c.fault); !why.empty()) {
            std::printf("skipped %s: %s\n", c.name, why.c_str());
            continue;
        }
        const fs::path file = place.path() / "kv-test.ini";
        const std::string before = "[korvel-dl]\nPort=COM2\n";
        std::ofstream(file) << before;
        // The fault comes after the file is written, since it would block that write too.
        place.make(c.fault);
        ++made;

        Context ctx;
        ctx.options.settingsPath = file;
        ctx.settings.port.set("COM9");
        ctx.options.batchMode = true;
        const ProgramEnd end = finishRun(ctx, 3);
        EXPECT_EQ(end.exitCode, 3);  // the run's own outcome is not changed
        // The whole message must match with one of the accepted reasons, so the path and the
        // wording are checked too.
        bool known = false;
        for (const std::string& reason : c.reasons)
            known |= end.settingsNotSaved ==
                     "The settings were not saved to " + file.string() + ": " + reason + ".";
        EXPECT_TRUE(known) << end.settingsNotSaved;
        EXPECT_EQ(readFile(file), before);
        // No temporary file was left behind.
        for (const auto& entry : fs::directory_iterator(place.path()))
            EXPECT_EQ(entry.path().filename().string().rfind(".kv-test.ini", 0), std::string::npos)
                << entry.path();
    }
    if (made == 0) GTEST_SKIP() << "no fault could be made here (see the lines above)";
}

TEST(ExitCode, FoldsStageAndDetailIntoEightBits) {
    // The upper half gives the high hex digit and the last digit of the lower half the low one:
    // 0x60012 becomes 0x62, and 0x60057 becomes 0x67 because the 5 is dropped.
    const std::pair<uint32_t, int> cases[] = {
        {0, 0},          {2, 2},          {3, 3},          {4, 4},          {5, 5},
        {0x10000, 0x10}, {0x30001, 0x31}, {0x50001, 0x51}, {0x60000, 0x60}, {0x60012, 0x62},
        {0x70003, 0x73}, {0x60057, 0x67}, {0x40001, 0x41},
    };
    for (auto [status, code] : cases) EXPECT_EQ(exitCodeFor(status), code) << std::hex << status;
}

TEST(PortNames, MapToDevices) {
    // A [Ports] entry wins and matches without regard to case. Otherwise COMn maps to ttyS(n-1),
    // so com12 gives ttyS11; a path stays as it is, and a bare name gets /dev/ in front.
    const IniFile ini = IniFile::parse("[Ports]\ncom3=/dev/serial/by-id/usb-x\n");
    EXPECT_EQ(portDevicePath(ini, "COM1"), "/dev/ttyS0");
    EXPECT_EQ(portDevicePath(ini, "COM3"), "/dev/serial/by-id/usb-x");
    EXPECT_EQ(portDevicePath(ini, "com12"), "/dev/ttyS11");
    EXPECT_EQ(portDevicePath(ini, "/dev/pts/4"), "/dev/pts/4");
    EXPECT_EQ(portDevicePath(ini, "ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(portDevicePath(ini, "COM3*"), "/dev/COM3*");  // the in-use mark opens nothing
}

TEST(ProgramDir, CutAtLastSlash) {
    EXPECT_EQ(programDirOf("/usr/bin/korvel-dl"), "/usr/bin");
    // Without a slash there is nothing to cut, and the name comes back whole instead of empty.
    EXPECT_EQ(programDirOf("korvel-dl"), "korvel-dl");
}

}  // namespace
}  // namespace korvel
