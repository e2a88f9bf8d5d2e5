// SPDX-License-Identifier: MIT
// What a production bench meets, end to end: korvel-dl-cli (alone or as a
// station) against kvsim on ptys, with real SQLite files and a throwaway
// PostgreSQL server. Each row is one fault and its input; it says what the
// program ends with, what the flash holds afterwards (kvsim's own report),
// how many records the database holds and how long the run took (the
// test's "seconds" property). A row that outwaits its limit is killed and
// fails: no wait may outlast the watchdog or time-out that bounds it.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/postgres_store.h"
#include "records/sqlite_store.h"
#include "sim/flash_report.h"
#include "sim/sample_firmware.h"
#include "sim/simulator.h"
#include "support/cli_process.h"
#include "support/download_scenario.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;
using kvsim::SimOptions;

constexpr char kSecret[] = "SeCrEt-pw";
constexpr char kIdentity[] = "update counter 8, serial \"KV-E2E-0001\", clock 96500 Hz";

enum class Place { Sqlite, Postgres };

PgCluster& cluster() {
    static PgCluster server;
    return server;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The command lines of a process's children, their arguments joined by blanks.
std::vector<std::string> childCommandLines(pid_t parent) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string stat = readFile(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid != parent) continue;
        std::string command = readFile(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        lines.push_back(command);
    }
    return lines;
}

// The process of a station's child that serves port.
pid_t childFor(pid_t station, const std::string& port) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string stat = readFile(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        std::string command = readFile(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (ppid == station && command.find(" " + port + " ") != std::string::npos)
            return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    }
    return -1;
}

// Waits until the program's output file holds text.
bool outputHolds(const fs::path& dir, const std::string& text) {
    for (int i = 0; i < 600; ++i) {
        if (readFile(dir / "cli.out").find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class Bench {
  public:
    explicit Bench(Place where) : place(where) {
        EXPECT_TRUE(kvsim::writeSampleFirmware((dir / "fw.s3").string()));
        if (place == Place::Postgres) url = cluster().freshDatabase();
        writeSettings(dir, url.empty() ? "" : "[korvel-dl]\nRecords=" + url + "\n");
    }
    ~Bench() {
        if (serverLock) PQfinish(serverLock);
        if (fileLock) sqlite3_close(fileLock);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    kvsim::Simulator& receiver(const std::function<void(SimOptions&)>& fault = {}) {
        SimOptions options = receiverInService(dir / ("tty" + std::to_string(sims.size())));
        if (fault) fault(options);
        sims.push_back(std::make_unique<kvsim::Simulator>(options));
        sims.back()->start();
        before.push_back(sims.back()->flash());
        return *sims.back();
    }
    std::string port(std::size_t i) const { return sims[i]->options().linkPath; }
    // kvsim's report on receiver i's flash against the firmware written.
    kvsim::FlashReport flash(std::size_t i) const {
        const auto image = kvsim::makeSampleFirmware();
        return kvsim::describeFlash(sims[i]->flash(), std::span<const uint8_t>(image));
    }
    fs::path unitsFile() const { return dir / "data" / "korvel-dl" / "units.sqlite"; }
    std::vector<UnitRecord> allRecords() const {
        std::string error;
        std::unique_ptr<RecordStore> store;
        if (place == Place::Sqlite)
            store = SqliteStore::open(unitsFile(), error);
        else
            store = PostgresStore::open(url, error);
        EXPECT_TRUE(store) << error;
        const auto all = store ? store->history({.serialNumber = {}, .limit = 0}) : std::nullopt;
        return all.value_or(std::vector<UnitRecord>{});
    }
    std::size_t records() const { return allRecords().size(); }
    CliProcess::Result run(const std::vector<std::string>& arguments, const std::string& tag) {
        CliProcess cli(dir, arguments, tag);
        return cli.wait();
    }

    const Place place;
    TempDir tmp;
    const fs::path dir = tmp.path();
    std::string url;
    std::vector<std::unique_ptr<kvsim::Simulator>> sims;
    std::vector<std::vector<uint8_t>> before;
    PGconn* serverLock = nullptr;  // a session that holds a table lock
    sqlite3* fileLock = nullptr;   // a connection that holds the file's write lock
};

struct Row {
    const char* name;
    Place place = Place::Sqlite;
    std::function<void(Bench&)> arrange = {};  // receivers, files, locks
    std::function<std::vector<std::string>(Bench&)> arguments;
    int exitCode = 0;
    std::vector<std::string> output = {};  // pieces of standard output and error
    std::function<void(Bench&, CliProcess&)> during = {};
    // What the flash holds and what else is left afterwards.
    std::function<void(Bench&, const CliProcess::Result&)> check = {};
    std::optional<std::size_t> records = {};  // counted in the database at the end
    std::chrono::seconds limit{150};
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

void holdsTheIdentity(Bench& bench, const CliProcess::Result&) {
    const kvsim::FlashReport report = bench.flash(0);
    EXPECT_TRUE(report.ok) << report.text;
    EXPECT_NE(report.text.find(kIdentity), std::string::npos) << report.text;
}

void untouched(Bench& bench, const CliProcess::Result&) {
    EXPECT_EQ(bench.sims[0]->flash(), bench.before[0]);
}

void nothingSent(Bench& bench, const CliProcess::Result& result) {
    untouched(bench, result);
    EXPECT_EQ(bench.sims[0]->bytesFromTool(), "");
}

// A receiver, and a session on the server that holds the records' table.
void holdServerLock(Bench& bench) {
    bench.receiver();
    std::string error;
    ASSERT_TRUE(PostgresStore::open(bench.url, error)) << error;
    bench.serverLock = PQconnectdb(bench.url.c_str());
    for (const char* sql : {"BEGIN", "LOCK TABLE unit_records IN ACCESS EXCLUSIVE MODE"}) {
        PGresult* result = PQexec(bench.serverLock, sql);
        EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << sql;
        PQclear(result);
    }
}

// Waits until a session waits for the lock the bench holds (or none does);
// whether it came to that.
bool lockWaitersBecome(Bench& bench, bool some) {
    for (int i = 0; i < 300; ++i) {
        // A transaction sees one snapshot of the activity unless cleared.
        PGresult* r = PQexec(bench.serverLock,
                             "SELECT pg_stat_clear_snapshot(); SELECT count(*) FROM "
                             "pg_stat_activity WHERE wait_event_type = 'Lock'");
        const bool waiting = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 &&
                             std::string(PQgetvalue(r, 0, 0)) != "0";
        PQclear(r);
        if (waiting == some) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// How many records wait in the local file, not on the server, once the
// lock has gone.
std::size_t recordsWaitingLocally(Bench& bench) {
    // The statements that waited have gone from the server before the lock does.
    EXPECT_TRUE(lockWaitersBecome(bench, false));
    PQfinish(bench.serverLock);
    bench.serverLock = nullptr;
    std::string error;
    const auto local = SqliteStore::open(bench.unitsFile(), error);
    EXPECT_TRUE(local) << error;
    const auto waiting = local ? local->waitingFor(bench.url) : std::nullopt;
    return waiting ? waiting->size() : 0;
}

// The receiver was written; its record waits locally.
void recordWaitsLocally(Bench& bench, const CliProcess::Result& result) {
    holdsTheIdentity(bench, result);
    EXPECT_EQ(recordsWaitingLocally(bench), 1u);
}

std::vector<std::string> oneDownload(Bench& bench) {
    return {"fw.s3", "--port", bench.port(0), "--batch"};
}

// A saved block the run is given to put back.
Row refusedBlock(const char* name, std::vector<uint8_t> block, const char* why) {
    return {.name = name,
            .arrange =
                [block](Bench& bench) {
                    bench.receiver();
                    writeBinary(bench.dir / "block.bin", block);
                },
            .arguments =
                [](Bench& bench) {
                    std::vector<std::string> words = oneDownload(bench);
                    words.insert(words.end(), {"--prod-block-file", "block.bin"});
                    return words;
                },
            .exitCode = 0x66,
            .output = {why},
            .check = nothingSent,
            .records = 0};
}

// Receivers 0 and 1 writing at a pace; receiver 0's child is stopped
// (SIGSTOP) once both are writing, then the station gets the stops.
Row hungChild(const char* name, std::vector<int> stops, int exitCode, const char* said) {
    return {.name = name,
            .arrange =
                [](Bench& bench) {
                    for (int i = 0; i < 2; ++i)
                        bench.receiver([](SimOptions& o) { o.pace = true; });
                },
            .arguments =
                [](Bench& bench) {
                    return std::vector<std::string>{"--station", "-p",          bench.port(0),
                                                    "-p",        bench.port(1), "fw.s3"};
                },
            .exitCode = exitCode,
            .output = {said},
            .during =
                [stops](Bench& bench, CliProcess& cli) {
                    for (const auto& sim : bench.sims)
                        ASSERT_TRUE(sim->waitUntil([&] { return sim->flash()[0] != 0xFF; },
                                                   std::chrono::seconds(90)));
                    const pid_t hung = childFor(cli.pid(), bench.port(0));
                    ASSERT_GT(hung, 0);
                    ::kill(hung, SIGSTOP);
                    for (std::size_t i = 0; i < stops.size(); ++i) {
                        cli.signal(stops[i]);
                        // The healthy port ends (and keeps its record) first.
                        if (i + 1 < stops.size()) {
                            ASSERT_TRUE(outputHolds(bench.dir, bench.port(1) + " (KV-E2E-0001): "));
                        }
                    }
                },
            .check =
                [](Bench& bench, const CliProcess::Result&) {
                    EXPECT_FALSE(bench.sims[0]->receivedG());
                    // The killed child kept no record: the station keeps it.
                    const std::vector<UnitRecord> kept = bench.allRecords();
                    const auto killed = std::find_if(kept.begin(), kept.end(), [&](const auto& r) {
                        return r.port == bench.port(0);
                    });
                    ASSERT_NE(killed, kept.end());
                    EXPECT_EQ(killed->statusText.rfind("killed by the station: ", 0), 0u)
                        << killed->statusText;
                    EXPECT_EQ(killed->exitStatus, 128 + SIGKILL);
                    EXPECT_EQ(killed->serialNumber, "KV-E2E-0001");
                },
            .records = 2,
            .limit = std::chrono::seconds(180)};
}

const Row kRows[] = {
    // A retry puts back the block its first attempt saved before the
    // erase that went silent; so does the command that runs the port again.
    {.name = "RetryKeepsTheIdentity",
     .arrange =
         [](Bench& bench) { bench.receiver([](SimOptions& o) { o.silentAfter = {"EE@1"}; }); },
     .arguments =
         [](Bench& bench) {
             return std::vector<std::string>{"--station", "--retry",     "1",
                                             "-p",        bench.port(0), "fw.s3"};
         },
     .output = {"KV-E2E-0001", "success (attempt 2)"},
     .check = holdsTheIdentity,
     .records = 2},
    {.name = "RerunCommandKeepsTheIdentity",
     .arrange =
         [](Bench& bench) { bench.receiver([](SimOptions& o) { o.silentAfter = {"EE@1"}; }); },
     .arguments =
         [](Bench& bench) {
             return std::vector<std::string>{"--station", "-p", bench.port(0), "fw.s3"};
         },
     .exitCode = 3,
     .output = {"To run the failed ports again:\n", " --prod-block-file="},
     .check =
         [](Bench& bench, const CliProcess::Result& first) {
             const std::vector<std::string> lines = linesOf(first.out);
             const auto at =
                 std::find(lines.begin(), lines.end(), "To run the failed ports again:");
             ASSERT_NE(at, lines.end());
             ASSERT_NE(at + 1, lines.end());
             std::vector<std::string> words;
             std::istringstream command(*(at + 1));
             for (std::string word; command >> word;) words.push_back(word);
             const CliProcess::Result again =
                 bench.run(std::vector<std::string>(words.begin() + 1, words.end()), "rerun");
             EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
             holdsTheIdentity(bench, again);
         },
     .records = 2},
    // A port and a firmware file whose names are not UTF-8.
    {.name = "JsonEventsOfNamesThatAreNotUtf8",
     .arrange =
         [](Bench& bench) {
             bench.receiver();
             bench.receiver();
             fs::create_symlink(bench.port(0), bench.dir / "tty-\xff");
             fs::copy_file(bench.dir / "fw.s3", bench.dir / "fw-\xfe.s3");
         },
     .arguments =
         [](Bench& bench) {
             return std::vector<std::string>{
                 "--station", "--json",      "-p",        (bench.dir / "tty-\xff").string(),
                 "-p",        bench.port(1), "fw-\xfe.s3"};
         },
     .check =
         [](Bench& bench, const CliProcess::Result& result) {
             const std::vector<std::string> lines = linesOf(result.out);
             ASSERT_FALSE(lines.empty());
             for (const std::string& line : lines)
                 EXPECT_TRUE(nlohmann::json::parse(line, nullptr, false).is_object()) << line;
             EXPECT_EQ(nlohmann::json::parse(lines.back())["event"], "station");
             for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(bench.flash(i).ok);
         },
     .records = 2},
    // The saved copy of the block cannot be written: nothing is erased.
    {.name = "BackupThatCannotBeWrittenStopsBeforeTheErase",
     .arrange =
         [](Bench& bench) {
             bench.receiver();
             fs::create_directories(bench.dir / "state" / "korvel-dl");
             std::ofstream(bench.dir / "state" / "korvel-dl" / "prod-blocks") << "not a directory";
         },
     .arguments =
         [](Bench& bench) {
             std::vector<std::string> words = oneDownload(bench);
             words.push_back("--json");
             return words;
         },
     .exitCode = 0x66,
     .output = {"  Production block read: 037f130000000000000001230000000",
                "\"prod_block\":\"037f13",
                "  Nothing is erased without a copy of the production block",
                "exit status 0x00060026"},
     .check = untouched,
     .records = 1},
    {.name = "NoBackupErasesWithoutACopy",
     .arrange =
         [](Bench& bench) {
             bench.receiver();
             fs::create_directories(bench.dir / "state" / "korvel-dl");
             std::ofstream(bench.dir / "state" / "korvel-dl" / "prod-blocks") << "not a directory";
         },
     .arguments =
         [](Bench& bench) {
             std::vector<std::string> words = oneDownload(bench);
             words.push_back("--no-backup");
             return words;
         },
     .output = {"  Production block read: 037f13", "  Unable to save the production block to "},
     .check = holdsTheIdentity,
     .records = 1},
    // A table lock on the server outlasts the run; the record waits locally.
    {.name = "ServerLockHeldPastTheDownload",
     .place = Place::Postgres,
     .arrange = holdServerLock,
     .arguments = oneDownload,
     .output = {"Records: postgresql://", "; the record waits in "},
     .check = recordWaitsLocally,
     .records = 0,
     .limit = std::chrono::seconds(60)},
    // Ctrl-C while the record waits for the lock ends the wait, not the run.
    {.name = "CtrlCEndsTheWaitForTheServer",
     .place = Place::Postgres,
     .arrange = holdServerLock,
     .arguments = oneDownload,
     .output = {"(the wait for the server was stopped); the record waits in "},
     .during =
         [](Bench& bench, CliProcess& cli) {
             ASSERT_TRUE(lockWaitersBecome(bench, true));
             cli.signal(SIGINT);
         },
     .check = recordWaitsLocally,
     .records = 0,
     .limit = std::chrono::seconds(60)},
    // A station of two under the same lock: neither child waits past its
    // bound, both receivers are written, both records wait locally.
    {.name = "StationOfTwoUnderAServerLock",
     .place = Place::Postgres,
     .arrange =
         [](Bench& bench) {
             holdServerLock(bench);
             bench.receiver();
         },
     .arguments =
         [](Bench& bench) {
             return std::vector<std::string>{"--station", "-p",          bench.port(0),
                                             "-p",        bench.port(1), "fw.s3"};
         },
     .check =
         [](Bench& bench, const CliProcess::Result&) {
             for (std::size_t i = 0; i < bench.sims.size(); ++i)
                 EXPECT_TRUE(bench.flash(i).ok) << bench.flash(i).text;
             EXPECT_EQ(recordsWaitingLocally(bench), 2u);
         },
     .records = 0,
     .limit = std::chrono::seconds(60)},
    // Two Ctrl-C end a station whose child hangs; one SIGTERM does after
    // the grace. The killed child is named as such.
    hungChild("SecondStopKillsAHungChild", {SIGINT, SIGINT}, 130,
              "killed at a second stop request; killed"),
    hungChild("StopGraceKillsAHungChild", {SIGTERM}, 143,
              "not stopped 10 s after the stop request; killed"),
    // No stop at all: the child's silence ends it, after its own watchdog's
    // longest budget and the grace.
    hungChild("SilentChildIsStoppedThenKilled", {}, 128 + SIGKILL,
              "no word for 110 s; stopping it"),
    // A station killed outright: its child stops and says why in its record.
    {.name = "StationKilledIsSaidInTheRecord",
     .arrange = [](Bench& bench) { bench.receiver([](SimOptions& o) { o.pace = true; }); },
     .arguments =
         [](Bench& bench) {
             return std::vector<std::string>{"--station", "-p", bench.port(0), "fw.s3"};
         },
     .exitCode = -1,
     .during =
         [](Bench& bench, CliProcess& cli) {
             ASSERT_TRUE(bench.sims[0]->waitUntil([&] { return bench.sims[0]->flash()[0] != 0xFF; },
                                                  std::chrono::seconds(90)));
             cli.signal(SIGKILL);
         },
     .check =
         [](Bench& bench, const CliProcess::Result&) {
             std::vector<UnitRecord> kept;
             for (int i = 0; i < 300 && kept.empty(); ++i) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                 kept = bench.allRecords();
             }
             ASSERT_EQ(kept.size(), 1u);
             EXPECT_EQ(kept[0].statusText.rfind("Stopped because the station was killed (SIGTERM) "
                                                "during Erase & Write: ",
                                                0),
                       0u)
                 << kept[0].statusText;
             EXPECT_EQ(kept[0].exitStatus, 143);
         },
     .records = 1},
    // The file's write lock is held longer than the busy time-out: the
    // record waits in the spool and reaches the file on the next run.
    {.name = "SqliteLockHeldPastTheBusyTimeout",
     .arrange =
         [](Bench& bench) {
             bench.receiver();
             std::string error;
             ASSERT_TRUE(SqliteStore::open(bench.unitsFile(), error)) << error;
             ASSERT_EQ(sqlite3_open(bench.unitsFile().c_str(), &bench.fileLock), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(bench.fileLock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
                       SQLITE_OK);
         },
     .arguments = oneDownload,
     .output = {"; the record waits in ", "records-waiting.sqlite"},
     .check =
         [](Bench& bench, const CliProcess::Result& result) {
             holdsTheIdentity(bench, result);
             sqlite3_close(bench.fileLock);
             bench.fileLock = nullptr;
             EXPECT_EQ(bench.records(), 0u);
             const CliProcess::Result next = bench.run(oneDownload(bench), "next");
             EXPECT_EQ(next.exitCode, 0) << next.out;
         },
     .records = 2,
     .limit = std::chrono::seconds(60)},
    // The password reaches the children, never a command line or a text.
    {.name = "PasswordOnNoCommandLine",
     .place = Place::Postgres,
     .arrange =
         [](Bench& bench) {
             bench.receiver([](SimOptions& o) { o.pace = true; });
             bench.receiver([](SimOptions& o) { o.nak = {"Hc-1"}; });
         },
     .arguments =
         [](Bench& bench) {
             return std::vector<std::string>{
                 "--station", "--json",      "--records", bench.url + "&password=" + kSecret,
                 "-p",        bench.port(0), "-p",        bench.port(1),
                 "fw.s3"};
         },
     .exitCode = 143,
     .during =
         [](Bench& bench, CliProcess& cli) {
             // Both children have opened their ports: each run leaves a record.
             for (const auto& sim : bench.sims)
                 ASSERT_TRUE(sim->waitUntil([&] { return !sim->bytesFromTool().empty(); },
                                            std::chrono::seconds(30)));
             const std::vector<std::string> children = childCommandLines(cli.pid());
             EXPECT_FALSE(children.empty());
             for (const std::string& command : children)
                 EXPECT_EQ(command.find(kSecret), std::string::npos) << command;
             cli.signal(SIGTERM);
         },
     .check =
         [](Bench& bench, const CliProcess::Result& result) {
             EXPECT_EQ((result.out + result.err).find(kSecret), std::string::npos);
             // The command to run again names the place, without its password.
             EXPECT_NE(result.err.find("--records=" + bench.url), std::string::npos) << result.err;
             // A child stopped while it stores its record keeps it locally
             // for the server: either way each run has its record.
             std::string error;
             const auto local = SqliteStore::open(bench.unitsFile(), error);
             const auto waiting = local ? local->waitingFor(bench.url) : std::nullopt;
             EXPECT_EQ(bench.records() + (waiting ? waiting->size() : 0), 2u) << error;
         }},
    {.name = "RefusedPlaceEchoesNoPassword",
     .arguments =
         [](Bench&) {
             return std::vector<std::string>{"fw.s3", "--port", "/dev/null", "--records",
                                             std::string("host=db password=") + kSecret};
         },
     .exitCode = 64,
     .output = {"not 'host=db'"},
     .check =
         [](Bench&, const CliProcess::Result& result) {
             EXPECT_EQ((result.out + result.err).find(kSecret), std::string::npos);
         }},
    // A serial number that a spreadsheet would run as a formula.
    {.name = "CsvCellsStayText",
     .arrange =
         [](Bench& bench) {
             bench.receiver([](SimOptions& o) {
                 const std::string serial = "=cmd|' /C calc'!A0";
                 std::fill(o.prodBlock->begin() + 16, o.prodBlock->begin() + 48, 0);
                 std::copy(serial.begin(), serial.end(), o.prodBlock->begin() + 16);
             });
         },
     .arguments = oneDownload,
     .check =
         [](Bench& bench, const CliProcess::Result&) {
             const CliProcess::Result csv = bench.run({"--history", "--csv"}, "csv");
             EXPECT_EQ(csv.exitCode, 0) << csv.err;
             EXPECT_NE(csv.out.find(",'=cmd|' /C calc'!A0,"), std::string::npos) << csv.out;
         },
     .records = 1},
    // Blocks no receiver can carry are refused before a byte is sent.
    refusedBlock("SavedBlockErased", std::vector<uint8_t>(64, 0xFF), "the block is erased"),
    refusedBlock("SavedBlockAllZero", std::vector<uint8_t>(64, 0x00), "the block is all zero"),
    refusedBlock("SavedBlockUnmarked", std::vector<uint8_t>(64, 0x5A),
                 "lacks the production block's marker"),
    {.name = "EmptySerialForTheRecordedBlock",
     .arrange = [](Bench& bench) { bench.receiver(); },
     .arguments =
         [](Bench& bench) {
             return std::vector<std::string>{
                 "fw.s3", "--port", bench.port(0), "--batch", "--prod-block-from", ""};
         },
     .exitCode = 64,
     .output = {"--prod-block-from needs a SERIAL"},
     .check = nothingSent},
    // Two words changed against the checksum: the sector is skipped, and
    // the log says it was compared by checksum only.
    {.name = "SkippedSectorSaysHowItWasCompared",
     .arrange =
         [](Bench& bench) {
             std::vector<uint8_t> flash = kvsim::makeSampleFirmware();
             constexpr std::size_t kAt = 0x20100;
             const int first = flash[kAt] << 8 | flash[kAt + 1];
             const int second = flash[kAt + 2] << 8 | flash[kAt + 3];
             const int d = first < 0xFFFF && second >= 7 ? 1 : -1;
             flash[kAt] = static_cast<uint8_t>((first + d) >> 8);
             flash[kAt + 1] = static_cast<uint8_t>(first + d);
             flash[kAt + 2] = static_cast<uint8_t>((second - 7 * d) >> 8);
             flash[kAt + 3] = static_cast<uint8_t>(second - 7 * d);
             writeBinary(bench.dir / "flash.in", flash);
             bench.receiver([&](SimOptions& o) { o.flashIn = (bench.dir / "flash.in").string(); });
         },
     .arguments =
         [](Bench& bench) {
             std::vector<std::string> words = oneDownload(bench);
             words.push_back("--skip-unchanged");
             return words;
         },
     .output = {"  Sector 05 unchanged (compared by checksum), skipped\n"},
     .check =
         [](Bench& bench, const CliProcess::Result&) {
             const kvsim::FlashReport report = bench.flash(0);
             EXPECT_FALSE(report.ok) << report.text;
             EXPECT_NE(report.text.find(kIdentity), std::string::npos) << report.text;
         },
     .records = 1},
    // Every ending gives the result event and the batch status line.
    {.name = "UnknownSerialStillEndsWithAResult",
     .arrange = [](Bench& bench) { bench.receiver(); },
     .arguments =
         [](Bench& bench) {
             std::vector<std::string> words = oneDownload(bench);
             words.insert(words.end(), {"--json", "--prod-block-from", "KV-NOBODY"});
             return words;
         },
     .exitCode = 0x66,
     .output = {"\"event\":\"result\"", "\"exit_status\":102", "exit status 0x00060016"},
     .check = nothingSent,
     .records = 0},
    // What is kept of a receiver is its user's alone.
    {.name = "SavedFilesAreTheUsersAlone",
     .arrange = [](Bench& bench) { bench.receiver(); },
     .arguments = oneDownload,
     .check =
         [](Bench& bench, const CliProcess::Result& result) {
             holdsTheIdentity(bench, result);
             const fs::path blocks = bench.dir / "state" / "korvel-dl" / "prod-blocks";
             EXPECT_EQ(modeOf(blocks), 0700u);
             for (const auto& entry : fs::directory_iterator(blocks))
                 EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
             EXPECT_EQ(modeOf(bench.unitsFile().parent_path()), 0700u);
             EXPECT_EQ(modeOf(bench.unitsFile()), 0600u);
         },
     .records = 1},
};

class BenchFault : public ::testing::TestWithParam<Row> {};

TEST_P(BenchFault, EndsSoundlyAndKeepsWhatItMust) {
    const Row& row = GetParam();
    if (row.place == Place::Postgres && !cluster().unavailable().empty())
        GTEST_SKIP() << cluster().unavailable();
    Bench bench(row.place);
    if (row.arrange) row.arrange(bench);
    if (HasFatalFailure()) return;
    const auto started = std::chrono::steady_clock::now();
    CliProcess cli(bench.dir, row.arguments(bench));
    if (row.during) row.during(bench, cli);
    const CliProcess::Result result = cli.wait(row.limit);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    RecordProperty("seconds", std::to_string(took.count()));
    EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
    for (const std::string& piece : row.output)
        EXPECT_NE((result.out + result.err).find(piece), std::string::npos)
            << "missing: " << piece << "\n"
            << result.out << result.err;
    if (row.check) row.check(bench, result);
    if (row.records) {
        EXPECT_EQ(bench.records(), *row.records);
    }
}

INSTANTIATE_TEST_SUITE_P(Bench, BenchFault, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace korvel::test
