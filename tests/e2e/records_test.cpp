// SPDX-License-Identifier: MIT
// Unit records end to end: the real korvel-dl-cli downloads onto the
// simulated receiver (a success, a failure at the production block, a stop,
// a version check that needs no update) and leaves four records, in the
// default SQLite file and on a PostgreSQL server named by the settings key
// Records; --history shows them as a table, JSON lines and CSV; a receiver
// whose production block reads erased gets its recorded one back with
// --prod-block-from.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "records/postgres_store.h"
#include "records/sqlite_store.h"
#include "sim/flash_report.h"
#include "sim/sample_firmware.h"
#include "support/cli_process.h"
#include "support/download_scenario.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;
using kvsim::SimOptions;

// The parameter of each test: SetUp() decides by it whether the settings file names a server, and
// records() decides which store to read back. The tests run the same steps for both values, so the
// two stores are held to the same results.
enum class Backend { Sqlite, Postgres };

const std::string kSerial = "KV-E2E-0001";

// The production block of receiverInService as the receiver sends it.
std::vector<uint8_t> blockInService() {
    std::vector<uint8_t> block = *kvsim::parseHexBytes(kProdBlock);
    // The hex text may be shorter than the block; the rest is filled with 0xFF, the value erased
    // flash reads as, so that the result compares equal to the full block kept in a record.
    block.resize(kProdBlockSize, 0xFF);
    return block;
}

// The SHA-256 of a file by the system's own tool, not the program's code.
std::string sha256sum(const fs::path& file) {
    std::FILE* pipe = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r");
    char digest[65] = {};
    // The tool prints 64 hex digits and then the file name, so reading 64 bytes takes the digest
    // alone. If the pipe fails or the tool prints less, the string comes out shorter, which the
    // caller must check before comparing with it.
    const std::size_t n = pipe ? std::fread(digest, 1, 64, pipe) : 0;
    if (pipe) ::pclose(pipe);
    return std::string(digest, n);
}

std::string hostName() {
    // The array is zeroed and the call is given one byte less than its size, so the name ends in a
    // zero even if it was cut to fit.
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// A newline at the very end adds no empty entry: "a\nb\n" gives two lines. The row counts checked
// below rely on that.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

// One download: the receiver's options, the arguments after the firmware,
// what the program ends with, and an action while it runs.
struct Download {
    // A default-made Download is a plain batch run of fw.s3 on a receiver in service that must
    // exit with 0. Setting arguments replaces "--batch" instead of adding to it, so a row with an
    // empty list runs without batch mode.
    std::function<void(SimOptions&)> receiver = {};
    std::vector<std::string> arguments = {"--batch"};
    const char* firmware = "fw.s3";
    int exitCode = 0;
    std::function<void(CliProcess&, kvsim::Simulator&)> during = {};
};

class RecordsEndToEnd : public ::testing::TestWithParam<Backend> {
  protected:
    static PgCluster& cluster() {
        // Made on the first call and shared by the later tests of the process. SQLite rows do not
        // call this, so they start no server. A test that stops the server has to start it again
        // for the tests after it.
        static PgCluster server;
        return server;
    }

    void SetUp() override {
        ASSERT_TRUE(kvsim::writeSampleFirmware((dir_ / "fw.s3").string()));
        // The same image under a name that carries a build stamp. The records of this file are
        // expected to have the stamp 020226-104806, those of fw.s3 an empty one.
        fs::copy_file(dir_ / "fw.s3", dir_ / "020226-104806.s3");
        std::string settings;
        if (GetParam() == Backend::Postgres) {
            // The skip returns from SetUp() at once, and GoogleTest then leaves out the test body,
            // so no test runs with an empty url_ on the PostgreSQL row.
            if (!cluster().unavailable().empty()) GTEST_SKIP() << cluster().unavailable();
            url_ = cluster().freshDatabase();
            settings = "[korvel-dl]\nRecords=" + url_ + "\n";
        }
        writeSettings(dir_, settings);
    }

    CliProcess::Result run(const std::vector<std::string>& arguments) const {
        CliProcess cli(dir_, arguments, CliProcess::Setup{.env = env()});
        return cli.wait();
    }

    // The simulator runs before the program starts, since the program is given its port by name.
    // The flash and the bytes received are copied after stop(), because the simulator is gone when
    // this returns; each call overwrites those of the call before. Every call also starts from a
    // new receiver, so nothing one download wrote is there for the next.
    CliProcess::Result download(const Download& d) {
        SimOptions options = receiverInService(dir_ / "tty");
        if (d.receiver) d.receiver(options);
        kvsim::Simulator sim(options);
        sim.start();
        std::vector<std::string> arguments{d.firmware, "--port", options.linkPath};
        arguments.insert(arguments.end(), d.arguments.begin(), d.arguments.end());
        CliProcess cli(dir_, arguments, CliProcess::Setup{.env = env()});
        if (d.during) d.during(cli, sim);
        CliProcess::Result result = cli.wait();
        sim.stop();
        EXPECT_EQ(result.exitCode, d.exitCode) << result.out << result.err;
        lastFlash_ = sim.flash();
        lastSent_ = sim.bytesFromTool();
        return result;
    }

    // Every record, read past the program.
    std::vector<UnitRecord> records() const {
        std::string error;
        std::unique_ptr<RecordStore> store;
        if (GetParam() == Backend::Sqlite)
            store = SqliteStore::open(localFile(), error);
        else
            store = PostgresStore::open(url_, error);
        EXPECT_TRUE(store) << error;
        // The failed expectation above is already on record here, so the empty list returned
        // cannot let a test that expects no records pass.
        if (!store) return {};
        const auto all = store->history({.serialNumber = {}, .limit = 0});
        EXPECT_TRUE(all) << store->lastError();
        return all.value_or(std::vector<UnitRecord>{});
    }

    fs::path localFile() const { return dir_ / "data" / "korvel-dl" / "units.sqlite"; }

    // Moves the program's data directory into the temporary one, so that the default database is a
    // fresh file for each test and the user's own stays untouched. localFile() must name the same
    // place.
    std::vector<std::string> env() const { return {"XDG_DATA_HOME=" + (dir_ / "data").string()}; }

    TempDir tmp_;
    // Must stay below tmp_: members are initialised in the order they are declared, and this one
    // is read from tmp_.
    const fs::path dir_ = tmp_.path();
    std::string url_;
    std::vector<uint8_t> lastFlash_;
    std::string lastSent_;
};

// The four downloads of the station's day.
std::vector<Download> fourDownloads() {
    // The order matters: the test compares record i with row i of its own table, so a row added or
    // moved here has to be added or moved there too.
    return {
        {},
        {.receiver = [](SimOptions& o) { o.prodBlockAck = '#'; }, .exitCode = 0x60},
        {.receiver = [](SimOptions& o) { o.pace = true; },
         .arguments = {"--batch=2"},
         .exitCode = 130,
         .during =
             [](CliProcess& cli, kvsim::Simulator& sim) {
                 // Waits for the command in the bytes sent, not for a fixed time, so the signal
                 // falls into the Erase & Write phase that the record's text must name. A failed
                 // ASSERT leaves only this lambda: no signal is sent, and download() still waits
                 // for the program and checks its exit code.
                 ASSERT_TRUE(sim.waitUntil(
                     [&] { return sim.bytesFromTool().find("Ec") != std::string::npos; },
                     std::chrono::seconds(90)));
                 cli.signal(SIGINT);
             }},
        {.arguments = {}, .firmware = "020226-104806.s3"},
    };
}

TEST_P(RecordsEndToEnd, FourDownloadsLeaveFourRecords) {
    for (const Download& d : fourDownloads()) download(d);
    const std::vector<UnitRecord> all = records();
    ASSERT_EQ(all.size(), 4u);

    struct Expected {
        uint32_t status;
        const char* text;  // the start of status_text
        std::optional<uint16_t> counterAfter;
        const char* firmware;
        const char* buildStamp;
        std::string buildDate;
    };
    // The counter reads 7 before each of the four downloads because each has a new receiver, and 8
    // is that value moved on by one. The last row expects 8 as well, although that run writes no
    // sector.
    const Expected expected[] = {
        {0, "written", 8, "fw.s3", "", ""},
        {0x60000, "Error 0x00060000", std::nullopt, "fw.s3", "", ""},
        {130, "Stopped by user (Ctrl-C) during Erase & Write: the flash is partly written", 8,
         "fw.s3", "", ""},
        {0, "no update needed", 8, "020226-104806.s3", "020226-104806", "Feb 26 2002"},
    };
    const std::string digest = sha256sum(dir_ / "fw.s3");
    ASSERT_EQ(digest.size(), 64u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const UnitRecord& r = all[i];
        const Expected& e = expected[i];
        SCOPED_TRACE("record " + std::to_string(i + 1) + ": " + r.statusText);
        EXPECT_EQ(r.status, e.status);
        // rfind with position 0 can match only at the start, so 0 means that the text begins with
        // e.text. The rest of the text is left open.
        EXPECT_EQ(r.statusText.rfind(e.text, 0), 0u);
        // A process exit status keeps only the low 8 bits, and those of 0x60000 are zero, which
        // would look like success; that failure exits with 0x60 instead. The other statuses, 0 and
        // 130, fit and are passed on as they are.
        EXPECT_EQ(r.exitStatus, static_cast<int>(e.status == 0x60000 ? 0x60 : e.status));
        EXPECT_EQ(r.serialNumber, kSerial);
        EXPECT_EQ(r.hardwareVersionRead, 0x123u);
        // Written where the block to write was made.
        EXPECT_EQ(r.hardwareVersion,
                  e.counterAfter ? std::optional<uint32_t>(0x123) : std::nullopt);
        EXPECT_EQ(r.updateCounterBefore, 7);
        EXPECT_EQ(r.updateCounterAfter, e.counterAfter);
        EXPECT_EQ(r.prodBlock, blockInService());
        // Only the directory is resolved, since the record holds the path without symbolic links
        // and the temporary directory may be reached through one.
        EXPECT_EQ(r.firmwarePath, (fs::canonical(dir_) / e.firmware).string());
        // Both files hold the same image.
        EXPECT_EQ(r.firmwareSha256, digest);
        EXPECT_EQ(r.firmwareBuildStamp, e.buildStamp);
        EXPECT_EQ(r.receiverBuildDate, e.buildDate);
        EXPECT_EQ(r.host, hostName());
        EXPECT_EQ(r.port, (dir_ / "tty").string());
        EXPECT_EQ(r.program, "korvel-dl-cli");
        EXPECT_LE(r.startedAt, r.endedAt);
        EXPECT_GT(r.seconds, 0);
        if (i > 0) {
            EXPECT_LE(all[i - 1].endedAt, r.startedAt);
        }
    }
    // The stopped download, all[2], has no sector count here, as how far it got depends on when
    // the signal landed.
    EXPECT_EQ(all[0].sectorsWritten, 11u);
    EXPECT_EQ(all[0].bytesSent, kvsim::kSampleFirmwareSize);
    EXPECT_EQ(all[1].sectorsWritten, 0u);
    EXPECT_EQ(all[3].sectorsWritten, 0u);
    EXPECT_EQ(all[3].clock, 96500);
    // Records that reach the server leave no local file behind.
    if (GetParam() == Backend::Postgres) {
        EXPECT_FALSE(fs::exists(localFile()));
    }

    // The history as a person, a program and a spreadsheet read it.
    const CliProcess::Result table = run({"--history"});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    const std::vector<std::string> rows = lines(table.out);
    // A heading and four records, hence rows[i + 1] for record i below. The JSON output has no
    // heading, so there line i is record i, while the CSV has one and again counts five lines.
    ASSERT_EQ(rows.size(), 5u) << table.out;
    EXPECT_EQ(rows[0].rfind("Started (UTC)  ", 0), 0u);
    const char* results[] = {"written", "Error 0x00060000", "Stopped by user", "no update needed"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NE(rows[i + 1].find(kSerial), std::string::npos) << rows[i + 1];
        EXPECT_NE(rows[i + 1].find(results[i]), std::string::npos) << rows[i + 1];
    }

    const CliProcess::Result json = run({"--history", kSerial, "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const std::vector<std::string> objects = lines(json.out);
    ASSERT_EQ(objects.size(), 4u) << json.out;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto object = nlohmann::json::parse(objects[i]);
        EXPECT_EQ(object["serial_number"], kSerial);
        EXPECT_EQ(object["status"], expected[i].status);
        EXPECT_EQ(object["record_id"], all[i].id);
    }

    const CliProcess::Result csv = run({"--history", "--csv"});
    EXPECT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_EQ(lines(csv.out).size(), 5u);
    EXPECT_EQ(csv.out.rfind("record_id,started_at,", 0), 0u) << csv.out;

    const CliProcess::Result nobody = run({"--history", "KV-NOBODY"});
    EXPECT_EQ(nobody.exitCode, 0);
    EXPECT_EQ(nobody.out, "No records.\n");
}

TEST_P(RecordsEndToEnd, AnErasedProductionBlockComesBackFromTheRecords) {
    // Leaves the record that the next download takes its block from. That block was read with
    // counter 7, and the restored unit must end with 8, counted on once from the saved value.
    download({});
    const CliProcess::Result restored =
        download({.receiver = [](SimOptions& o) { o.prodBlock = std::vector<uint8_t>(64, 0xFF); },
                  .arguments = {"--batch", "--prod-block-from", kSerial}});
    EXPECT_NE(restored.out.find("  Production block erased: carrying over the saved block"),
              std::string::npos)
        << restored.out;
    const auto flash = kvsim::describeFlash(lastFlash_, std::nullopt);
    EXPECT_NE(flash.text.find("update counter 8, serial \"KV-E2E-0001\", clock 96500 Hz"),
              std::string::npos)
        << flash.text;
    const std::vector<UnitRecord> all = records();
    ASSERT_EQ(all.size(), 2u);
    // The record says what was read (nothing) and what the unit carries now.
    EXPECT_EQ(all[1].prodBlock, std::vector<uint8_t>(kProdBlockSize, 0xFF));
    EXPECT_EQ(all[1].serialNumber, kSerial);
    EXPECT_EQ(all[1].updateCounterAfter, 8);

    // A serial number without a record is refused before a byte is sent.
    const CliProcess::Result unknown =
        download({.arguments = {"--batch", "--prod-block-from", "KV-NOBODY"}, .exitCode = 0x66});
    EXPECT_NE(unknown.err.find("no production block is recorded for serial number 'KV-NOBODY'"),
              std::string::npos)
        << unknown.err;
    // download() replaced lastSent_ with the bytes of the refused run, so this looks at that run
    // alone. The count below shows that a refused run leaves no record either.
    EXPECT_TRUE(lastSent_.empty());
    EXPECT_EQ(records().size(), 2u);
}

TEST_P(RecordsEndToEnd, NoRecordsForOneRunAndForGood) {
    download({.arguments = {"--batch", "--no-records"}});
    EXPECT_TRUE(records().empty());
    // This replaces the whole settings file, so the server's address has to be written again.
    // Without it the PostgreSQL row would no longer test the key against the server that records()
    // reads.
    writeSettings(dir_, "[korvel-dl]\nNoRecords=1\n" +
                            (url_.empty() ? std::string() : "Records=" + url_ + "\n"));
    download({});
    EXPECT_TRUE(records().empty());
    // --records names the place for one run, in spite of NoRecords.
    download({.arguments = {"--batch", "--records", "sqlite:" + (dir_ / "other.sqlite").string()}});
    EXPECT_TRUE(records().empty());
    std::string error;
    const auto other = SqliteStore::open(dir_ / "other.sqlite", error);
    ASSERT_TRUE(other) << error;
    const auto there = other->history({});
    ASSERT_TRUE(there);
    EXPECT_EQ(there->size(), 1u);
}

// Only a server can be away.
class ServerEndToEnd : public RecordsEndToEnd {};

TEST_P(ServerEndToEnd, AServerAwayKeepsTheRecordsUntilTheNextRun) {
    cluster().stop();
    const CliProcess::Result away = download({});
    // Comes before the first check on the run, so that the shared server is up again for records()
    // and for later tests whatever the checks find. The download itself had to exit with 0: a
    // server that is away does not fail it.
    cluster().start();
    EXPECT_NE(away.out.find("Records: postgresql://"), std::string::npos) << away.out;
    EXPECT_NE(away.out.find("; the record waits in " + localFile().string()), std::string::npos)
        << away.out;
    EXPECT_TRUE(records().empty());
    // The server was empty until now, so the two records found after this run are its own and the
    // one that waited, with the older one first.
    download({});
    const std::vector<UnitRecord> all = records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_LE(all[0].endedAt, all[1].startedAt);
}

TEST(RecordsCommandLine, APlaceThatIsNoneIsRefusedBeforeAnything) {
    TempDir tmp;
    writeSettings(tmp.path(), "[korvel-dl]\nRecords=mysql://line:pw@db/records\n");
    CliProcess cli(tmp.path(), {"--history"});
    const CliProcess::Result result = cli.wait();
    EXPECT_EQ(result.exitCode, 64);
    // The address in the settings has a password after the user name; the message must repeat the
    // address without it.
    EXPECT_NE(result.err.find("the settings file's Records: records go to sqlite:PATH or a "
                              "postgresql:// URL, not 'mysql://line@db/records'"),
              std::string::npos)
        << result.err;
    CliProcess bad(tmp.path(), {"fw.s3", "--port", "/dev/null", "--records", "units.sqlite"});
    EXPECT_EQ(bad.wait().exitCode, 64);
}

INSTANTIATE_TEST_SUITE_P(Stores, RecordsEndToEnd,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& row) {
                             return row.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

// A suite of its own, because a derived fixture inherits SetUp() and the helpers but not the tests
// of its base. With this single value the server test has no SQLite row.
INSTANTIATE_TEST_SUITE_P(Server, ServerEndToEnd, ::testing::Values(Backend::Postgres),
                         [](const auto&) { return std::string("Postgres"); });

}  // namespace
}  // namespace korvel::test
