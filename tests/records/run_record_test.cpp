// SPDX-License-Identifier: MIT
// The record of a run: what it takes from the download's facts, the port's
// stable name, where it goes and what the log says when it cannot, and the
// download control that keeps one after every download that reached the
// port, however it ended.
#include "records/run_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "app/download_control.h"
#include "base/result_codes.h"
#include "base/version.h"
#include "link/line.h"
#include "link/port_list.h"
#include "records/sqlite_store.h"
#include "support/logged_context.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// What a download that read the receiver in service knows.
void learnReceiver(Context& ctx) {
    // The port's name and its device differ, so a test can tell which of the two went into a
    // record.
    ctx.session.line.portName = "COM3";
    ctx.session.line.device = "/dev/ttyS2";
    ctx.reporter.facts.updateReceiver([](ReceiverFacts& r) {
        r.serialNumber = "KV-E2E-0001";
        // Read as erased and written as 0x161: with two different values a mix-up of the two
        // fields shows.
        r.hardwareVersionRead = 0xFFFFFFFF;
        r.hardwareVersionWritten = 0x161;
        r.updateCounterBefore = 7;
        r.updateCounterAfter = 8;
        r.clock = 96500;
        r.prodBlock.assign(kProdBlockSize, 0x5A);
        r.buildTexts = {"Feb 26 2002", "10:48:06"};
    });
}

// Gives each test a target file below its own temporary directory and moves the state directory
// there too, so neither the records nor the waiting ones touch the user's files.
class RunRecordTest : public test::LoggedContext {
  protected:
    // Records that wait for their file are spooled under the state directory.
    RunRecordTest() {
        // The old value is copied before setenv replaces it; the destructor puts it back, or
        // unsets the variable if there was none.
        if (const char* old = std::getenv("XDG_STATE_HOME")) savedState_ = old;
        ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    }
    ~RunRecordTest() override {
        if (savedState_)
            ::setenv("XDG_STATE_HOME", savedState_->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }

    // Reads the target file through a store of its own, independent of the code under test. A file
    // that cannot be opened and one without records both give an empty list, so emptiness alone
    // does not say which it was.
    std::vector<UnitRecord> stored() const {
        std::string error;
        const auto store = SqliteStore::open(target_.file, error);
        if (!store) return {};
        return store->history({.serialNumber = {}, .limit = 0}).value_or(std::vector<UnitRecord>{});
    }

    RecordsTarget target_{
        .kind = RecordsTarget::Kind::Sqlite, .file = dir_ / "data" / "units.sqlite", .url = ""};
    // Empty when the variable was not set before the test.
    std::optional<std::string> savedState_;
};

TEST_F(RunRecordTest, TakesTheFactsTheSettingsAndTheEnd) {
    learnReceiver(ctx_);
    // The detour through old/.. must be gone from the record, which is checked below as
    // /srv/fw/020226-104806.s3.
    ctx_.settings.firmware.set("/srv/fw/old/../020226-104806.s3");
    ctx_.settings.use56kDl = 1;
    ctx_.settings.keepUserdata = 1;
    ctx_.options.skipUnchanged = true;
    ctx_.reporter.facts.bytesWritten = 0x70000;
    ctx_.reporter.facts.sectorsWritten = 9;
    ctx_.reporter.facts.sectorsSkipped = 2;
    RunSummary run;
    // Milliseconds since 1970 in UTC: 1772362530042 is 2026-03-01T10:55:30.042Z. Adding 83250
    // gives the end, 10:56:53.292Z, whatever time zone the machine is set to.
    run.startedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772362530042));
    run.endedAt = run.startedAt + std::chrono::milliseconds(83250);
    run.seconds = 83.25;
    run.program = "korvel-dl-cli";
    run.firmwareSha256 = std::string(64, 'c');
    run.firmwareBuildStamp = "020226-104806";
    run.status = kResultProdBlockShort;
    run.statusText = "Error 0x00060012";

    // r is a snapshot. The settings and options change further down, and those changes are checked
    // on records made anew, while r still has to show the first values.
    const UnitRecord r = makeUnitRecord(ctx_, run);
    EXPECT_EQ(r.id.size(), 36u);
    // The same run turned into a record twice gets two ids, so a caller has to make the record
    // once and pass that one on if it may be sent again.
    EXPECT_NE(r.id, makeUnitRecord(ctx_, run).id);
    EXPECT_EQ(r.startedAt, "2026-03-01T10:55:30.042Z");
    EXPECT_EQ(r.endedAt, "2026-03-01T10:56:53.292Z");
    EXPECT_FALSE(r.host.empty());
    EXPECT_EQ(r.port, "COM3");
    EXPECT_EQ(r.program, "korvel-dl-cli");
    EXPECT_EQ(r.programVersion, kVersionText);
    EXPECT_EQ(r.serialNumber, "KV-E2E-0001");
    EXPECT_EQ(r.hardwareVersion, 0x161u);  // the column holds the version as written
    EXPECT_EQ(r.hardwareVersionRead, 0xFFFFFFFFu);
    EXPECT_EQ(r.updateCounterBefore, 7);
    EXPECT_EQ(r.updateCounterAfter, 8);
    EXPECT_EQ(r.clock, 96500);
    EXPECT_EQ(r.prodBlock, std::vector<uint8_t>(kProdBlockSize, 0x5A));
    EXPECT_EQ(r.receiverBuildDate, "Feb 26 2002");
    EXPECT_EQ(r.receiverBuildTime, "10:48:06");
    EXPECT_EQ(r.firmwarePath, "/srv/fw/020226-104806.s3");
    // A path as typed names the file from the directory the run started in.
    ctx_.settings.firmware.set("sub/../fw.s3");
    // sub need not exist: the step into it and back cancels out, and the current directory goes in
    // front.
    EXPECT_EQ(makeUnitRecord(ctx_, run).firmwarePath, (fs::current_path() / "fw.s3").string());
    EXPECT_EQ(r.firmwareSha256, run.firmwareSha256);
    EXPECT_EQ(r.firmwareBuildStamp, "020226-104806");
    // Comes from use56kDl in the settings.
    EXPECT_TRUE(r.faster);
    EXPECT_FALSE(r.adjust);
    EXPECT_TRUE(r.keepUserData);
    EXPECT_TRUE(r.skipUnchanged);
    // Skipping can be asked for by the option or by the settings, and either is enough. With both
    // off the new record says false; the setting alone then makes it true.
    ctx_.options.skipUnchanged = false;
    EXPECT_FALSE(makeUnitRecord(ctx_, run).skipUnchanged);
    ctx_.settings.skipUnchanged = 1;  // SkipUnchanged=1 in the settings file
    EXPECT_TRUE(makeUnitRecord(ctx_, run).skipUnchanged);
    EXPECT_EQ(r.status, kResultProdBlockShort);
    EXPECT_EQ(r.statusText, "Error 0x00060012");
    // The summary was given no exit status; the record's value is derived from its result code.
    EXPECT_EQ(r.exitStatus, 0x62);
    EXPECT_DOUBLE_EQ(r.seconds, 83.25);
    // The record's bytesSent is the reporter's bytesWritten under another name.
    EXPECT_EQ(r.bytesSent, 0x70000u);
    EXPECT_EQ(r.sectorsWritten, 9u);
    EXPECT_EQ(r.sectorsSkipped, 2u);
}

// Works on an imitation of the /dev tree with plain files as devices, so it needs neither hardware
// nor root rights.
TEST_F(RunRecordTest, ThePortsStableNameIsTheFirstLinkToItsDevice) {
    const fs::path dev = dir_ / "dev";
    fs::create_directories(dev / "serial" / "by-id");
    std::ofstream(dev / "ttyUSB0") << "";
    std::ofstream(dev / "ttyUSB1") << "";
    // The targets are relative to the directory of the link, so two steps up from serial/by-id
    // lead back to dev.
    fs::create_symlink("../../ttyUSB1", dev / "serial" / "by-id" / "usb-FTDI_B-if00-port0");
    fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / "usb-Prolific_Z-if00-port0");
    // ttyUSB0 has two links. This one is created later but sorts first by name, so the expected
    // answer does not depend on the order of creation.
    fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / "usb-FTDI_A-if00-port0");
    // A link whose device is gone must be passed over without ending the search for the others.
    fs::create_symlink("../../gone", dev / "serial" / "by-id" / "usb-Dangling-if00-port0");
    struct Case {
        fs::path device;
        std::string name;
    };
    const Case cases[] = {
        {dev / "ttyUSB0", (dev / "serial/by-id/usb-FTDI_A-if00-port0").string()},
        {dev / "ttyUSB1", (dev / "serial/by-id/usb-FTDI_B-if00-port0").string()},
        // The by-id name given as the port leads to the same device.
        {dev / "serial/by-id/usb-Prolific_Z-if00-port0",
         (dev / "serial/by-id/usb-FTDI_A-if00-port0").string()},
        {dev / "ttyS0", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(stableNameOf(c.device, dev), c.name) << c.device;
    // Without the directory of links the answer is an empty name, not an exception.
    EXPECT_EQ(stableNameOf(dev / "ttyUSB0", dir_ / "no-dev"), "");
}

// Success stays silent, so a line beginning with Records: in the log means that something needs
// attention.
TEST_F(RunRecordTest, ARecordThatArrivesIsNotInTheLog) {
    learnReceiver(ctx_);
    const UnitRecord r = makeUnitRecord(ctx_, {});
    EXPECT_EQ(keepUnitRecord(ctx_, target_, r), AppendResult::Stored);
    EXPECT_EQ(stored(), std::vector<UnitRecord>{r});
    EXPECT_EQ(ui_.log().find("Records:"), std::string::npos) << ui_.log();
}

TEST_F(RunRecordTest, ARecordTheFileCannotTakeWaitsForTheNextRun) {
    fs::create_directories(target_.file);  // a directory where the file should be
    const UnitRecord first = makeUnitRecord(ctx_, {});
    EXPECT_EQ(keepUnitRecord(ctx_, target_, first), AppendResult::Kept);
    // For a file target the waiting place is a separate file under the state directory, and the
    // log names it in full.
    EXPECT_NE(ui_.log().find("; the record waits in " +
                             (dir_ / "state" / "korvel-dl" / "records-waiting.sqlite").string()),
              std::string::npos)
        << ui_.log();
    // Clears the way for the second run; the directory is empty, so a plain remove is enough.
    fs::remove(target_.file);
    const UnitRecord second = makeUnitRecord(ctx_, {});
    // Only the second record is handed over here, yet both must arrive: the first is taken from
    // the waiting file and sent ahead, which the order in the next check shows.
    EXPECT_EQ(keepUnitRecord(ctx_, target_, second), AppendResult::Stored);
    EXPECT_EQ(stored(), (std::vector<UnitRecord>{first, second}));
}

TEST_F(RunRecordTest, ARecordWithNowhereToGoIsOneLineAndNothingMore) {
    fs::create_directories(target_.file);  // a directory where the file should be
    // A plain file in place of the state directory keeps the spool from being created below it, so
    // the second way out is blocked as well.
    std::ofstream(dir_ / "state") << "a file where the spool's directory should be";
    EXPECT_EQ(keepUnitRecord(ctx_, target_, makeUnitRecord(ctx_, {})), AppendResult::Failed);
    const auto lines = ui_.logLines();
    // Empty lines do not count, since the log may end in a line break. The one remaining line
    // names the target file, the place the user chose.
    ASSERT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return !l.empty(); }),
        1)
        << ui_.log();
    EXPECT_EQ(lines[0].rfind(
                  "Records: the record could not be kept in " + target_.file.string() + ": ", 0),
              0u)
        << lines[0];
}

// For a server target, file is the local place where records wait.
TEST_F(RunRecordTest, AServerOutOfReachLeavesTheRecordWaitingAndSaysSo) {
    // The host is a directory that does not exist, which libpq takes as the place of a Unix
    // socket. The connection fails without any network.
    const RecordsTarget server{
        .kind = RecordsTarget::Kind::Postgres,
        .file = target_.file,
        .url = "postgresql://line:s3cret@/records?host=" + (dir_ / "no-server").string()};
    const UnitRecord r = makeUnitRecord(ctx_, {});
    EXPECT_EQ(keepUnitRecord(ctx_, server, r), AppendResult::Kept);
    // The waiting record is already a complete one in the local file, so an ordinary history of
    // that file shows it.
    EXPECT_EQ(stored(), std::vector<UnitRecord>{r});
    const std::string expected =
        "Records: postgresql://line@/records?host=" + (dir_ / "no-server").string() +
        " not reached (";
    // The log names the server without its password; the last check makes sure that the reason
    // given by the library does not bring it back.
    EXPECT_EQ(ui_.log().rfind(expected, 0), 0u) << ui_.log();
    EXPECT_NE(ui_.log().find("); the record waits in " + target_.file.string() + "\n"),
              std::string::npos)
        << ui_.log();
    EXPECT_EQ(ui_.log().find("s3cret"), std::string::npos);
}

// A worker that stands for a download: it opens the port (or does not),
// learns the receiver and ends as the case says.
struct ControlCase {
    // Used as the test's name suffix, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    bool opensPort;
    uint32_t result;  // returned, unless stopped
    bool waitForStop;
    StopCause stop;
    // When false the test ends after seeing no record, and status and text are not looked at.
    bool recorded;
    uint32_t status;
    const char* text;  // the start of status_text
};

void PrintTo(const ControlCase& c, std::ostream* out) {
    *out << c.name;
}

// Reaching the port is what counts, not success. PortDidNotOpen learns the receiver's facts and
// still must leave no record, because its end says that the port did not open. In the stopped
// cases the result 0 is not what gets recorded: the status comes from the cause of the stop.
const ControlCase kControlCases[] = {
    {"Written", true, 0, false, StopCause::None, true, 0, "written"},
    {"FailedAtTheProductionBlock", true, kResultProdBlockShort, false, StopCause::None, true,
     kResultProdBlockShort, "Error 0x00060012"},
    {"StoppedWithCtrlC", true, 0, true, StopCause::Interrupt, true, kExitInterrupted,
     "Stopped by user (Ctrl-C) during Init: nothing was written yet"},
    {"StoppedBySigterm", true, 0, true, StopCause::Terminate, true, kExitTerminated,
     "Stopped by user (SIGTERM) during Init"},
    {"PortDidNotOpen", true, kResultPortNotOpened, false, StopCause::None, false, 0, ""},
    {"EndedBeforeThePort", false, kResultImageNotLoaded, false, StopCause::None, false, 0, ""},
    {"StoppedBeforeThePort", false, 0, true, StopCause::Button, false, 0, ""},
};

class DownloadControlRecords : public RunRecordTest,
                               public ::testing::WithParamInterface<ControlCase> {};

// The worker runs on the control's thread and only sets facts and returns an end; writing the
// record is left to the control, which is the part under test.
TEST_P(DownloadControlRecords, EveryDownloadThatReachedThePortIsRecorded) {
    const ControlCase& c = GetParam();
    // Set by the worker and read by the test's thread, hence atomic.
    std::atomic<bool> working{false};
    DownloadControl control(ctx_, [&](Context& ctx) {
        if (c.opensPort) learnReceiver(ctx);
        ctx.reporter.facts.sectorsWritten = c.result == 0 ? 11 : 0;
        // Set after the facts, so a stop sent once this is seen finds the receiver already known
        // and the record can carry its serial number.
        working = true;
        // The hour is only an upper limit; the stop request is expected to end the wait at once.
        if (c.waitForStop) ctx.session.stop.sleepFor(std::chrono::hours(1));
        if (c.result == kResultPortNotOpened) return outcomeOf(RunEnd::PortNotOpened, c.result);
        return outcomeOf(c.result != 0 ? RunEnd::Failed : RunEnd::Finished, c.result);
    });
    // Must come before the start, so that the control knows the place when the download ends.
    control.setRecords(target_, "korvel-dl-cli");
    control.startDownload();
    if (c.waitForStop) {
        while (!working) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        control.stopDownload(c.stop);
    }
    // The record is kept as part of the download's end, so the file may be read only after the
    // join.
    control.join();

    const std::vector<UnitRecord> records = stored();
    if (!c.recorded) {
        EXPECT_TRUE(records.empty());
        return;
    }
    ASSERT_EQ(records.size(), 1u);
    const UnitRecord& r = records[0];
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.statusText.rfind(c.text, 0), 0u) << r.statusText;
    // The exit status must agree with the recorded status, also where a stop and not the worker's
    // result decided it.
    EXPECT_EQ(r.exitStatus, exitCodeFor(c.status));
    EXPECT_EQ(r.serialNumber, "KV-E2E-0001");
    EXPECT_EQ(r.program, "korvel-dl-cli");
    // The times are texts of fixed width from year down to millisecond, so comparing them as
    // strings compares the times.
    EXPECT_LE(r.startedAt, r.endedAt);
}

INSTANTIATE_TEST_SUITE_P(Ends, DownloadControlRecords, ::testing::ValuesIn(kControlCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The download reaches the port and finishes, so the missing call to setRecords is the only reason
// for no record. Checking that the file does not exist is stricter than finding it empty.
TEST_F(RunRecordTest, WithoutRecordsTheControlKeepsNone) {
    DownloadControl control(ctx_, [](Context& ctx) {
        learnReceiver(ctx);
        return outcomeOf(RunEnd::Finished);
    });
    control.startDownload();
    control.join();
    EXPECT_FALSE(fs::exists(target_.file));
}

TEST_F(RunRecordTest, ALostLineIsRecordedAsTheTimeoutItIs) {
    DownloadControl control(ctx_, [](Context& ctx) -> RunOutcome {
        learnReceiver(ctx);
        // Leaves the worker as an exception instead of an outcome. The control has to catch it,
        // turn it into the timeout status and still keep the record with what was learned before.
        throw LineLost("/dev/ttyS2", "hang-up");
    });
    control.setRecords(target_, "korvel-dl");
    control.startDownload();
    control.join();
    const std::vector<UnitRecord> records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, kExitTimeout);
    // The text joins the device, the reason, the phase and what was written so far; the phase is
    // still Init because this worker does not move it on.
    EXPECT_EQ(records[0].statusText,
              "Line lost: /dev/ttyS2: hang-up during Init; nothing was written yet");
    EXPECT_EQ(records[0].program, "korvel-dl");
}

}  // namespace
}  // namespace korvel
