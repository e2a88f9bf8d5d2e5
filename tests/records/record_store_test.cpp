// SPDX-License-Identifier: MIT
// The same record tests on both stores: the local SQLite file and a
// throwaway PostgreSQL server (Unix socket only). What a record holds comes
// back unchanged, the history picks and orders, a record sent twice counts
// once, parallel writers lose nothing, and an old schema is brought forward.
#include "records/record_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <numeric>
#include <set>

#include "records/history_format.h"
#include "records/postgres_store.h"
#include "records/record_columns.h"
#include "records/sqlite_store.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"

namespace korvel {

// A failing comparison shows the record as its JSON line.
void PrintTo(const UnitRecord& record, std::ostream* out) {
    *out << formatHistory({record}, HistoryFormat::JsonLines);
}

namespace {

// The parameter of each store test: it picks which store open() creates, and which column types
// and SQL the helpers use where the two databases differ.
enum class Backend { Sqlite, Postgres };

// The fresh id makes two records with the same serial number and time two different records, so a
// test gets a duplicate only by appending the same object again. The end equals the start unless
// the caller changes it.
UnitRecord recordOf(const std::string& serial, const std::string& startedAt) {
    UnitRecord r;
    r.id = newRecordId();
    r.serialNumber = serial;
    r.startedAt = startedAt;
    r.endedAt = startedAt;
    return r;
}

// Consecutive bytes counting up from first and wrapping after 255. blockOf(1) starts 1, 2, 3 and
// blockOf(2) starts 2, 3, 4, so two blocks with different first bytes differ at each position and
// cannot be mistaken for one another.
std::vector<uint8_t> blockOf(uint8_t first) {
    std::vector<uint8_t> block(kProdBlockSize);
    std::iota(block.begin(), block.end(), first);
    return block;
}

// Every field set, with the values that a narrow or signed column, a lost
// NUL byte or a cut text would change.
UnitRecord fullRecord() {
    // The two times lie 83.25 seconds apart, which agrees with the seconds set below.
    UnitRecord r = recordOf("KV-E2E-0001", "2026-03-01T10:55:30.042Z");
    r.endedAt = "2026-03-01T10:56:53.292Z";
    r.host = "station-7";
    r.port = "/dev/ttyUSB0";
    r.portById = "/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0";
    r.program = "korvel-dl-cli";
    r.programVersion = "1.4.3";
    r.hardwareVersion = 0x0CC6;
    r.hardwareVersionRead = 0xFFFFFFFF;  // erased, as read
    // 65535 would come back as -1 from a signed 16-bit column.
    r.updateCounterBefore = 0xFFFF;
    r.updateCounterAfter = 1;
    r.clock = 96500;
    r.prodBlock = blockOf(0);  // starts with a NUL byte
    r.receiverBuildDate = "Feb 26 2002";
    r.receiverBuildTime = "10:48:06";
    // A letter outside ASCII, double quotes, a comma and a line break: text pasted into SQL or cut
    // at a special character would not come back equal.
    r.firmwarePath = "/srv/fw/Ü \"new\", build 7\n.s3";
    r.firmwareSha256 = std::string(64, 'a');
    r.firmwareBuildStamp = "020226-104806";
    r.faster = r.adjust = r.keepUserData = r.skipUnchanged = true;
    r.status = 0xFFFFFFFF;
    r.statusText = "Error 0xFFFFFFFF";
    r.exitStatus = 0xFF;
    // A binary fraction (83 + 1/4), so the value survives a double column exactly and records can
    // be compared with ==.
    r.seconds = 83.25;
    // 4294967297, one more than 32 bits can count: a 32-bit column or cast would turn it into 1.
    r.bytesSent = 0x1'0000'0001;
    r.sectorsWritten = 11;
    r.sectorsSkipped = 3;
    return r;
}

// The schema as the first release wrote it, with one record in it.
struct VersionOne {
    const char* schema;
    const char* record;
};
// The %s places are filled by versionOneSchema() in the order they stand here. There are no
// columns for the hardware version as read, the skipped sectors or the skip-unchanged flag, which
// fullRecord() sets; opening such a database has to add room for them.
constexpr const char* kVersionOneColumns =
    "record_id TEXT, started_at TEXT, ended_at TEXT, host TEXT, port TEXT, port_by_id TEXT, "
    "program TEXT, program_version TEXT, serial_number TEXT, hardware_version %s, "
    "update_counter_before %s, update_counter_after %s, clock_hz %s, prod_block %s, "
    "receiver_build_date TEXT, receiver_build_time TEXT, firmware_path TEXT, "
    "firmware_sha256 TEXT, firmware_build_stamp TEXT, faster %s, adjust %s, "
    "keep_user_data %s, status %s, status_text TEXT, exit_status %s, seconds %s, "
    "bytes_sent %s, sectors_written %s";

// Builds the old schema as one SQL text for the chosen database: the table, its two indexes, the
// version mark and one row. It goes in through execute(), so the store's own code has no part in
// making the old database.
std::string versionOneSchema(Backend backend) {
    const bool pg = backend == Backend::Postgres;
    const char* i = pg ? "BIGINT" : "INTEGER";
    char columns[1024];
    // Thirteen arguments for thirteen %s: four integers, the block, five integers, the seconds,
    // two integers. A column added to the format needs its argument at the same position, and the
    // whole text must fit the buffer, because snprintf cuts without complaint.
    std::snprintf(columns, sizeof columns, kVersionOneColumns, i, i, i, i, pg ? "BYTEA" : "BLOB", i,
                  i, i, i, i, pg ? "DOUBLE PRECISION" : "REAL", i, i);
    std::string sql = std::string("CREATE TABLE unit_records (seq ") +
                      (pg ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT") + ", " +
                      columns +
                      ");"
                      "CREATE UNIQUE INDEX unit_records_record_id ON unit_records (record_id);"
                      "CREATE INDEX unit_records_serial ON unit_records (serial_number, "
                      "started_at);";
    // The version lives in different places: a one-row table on PostgreSQL, the user_version
    // number in the file itself on SQLite.
    sql += pg ? "CREATE TABLE unit_records_schema (version INTEGER NOT NULL);"
                "INSERT INTO unit_records_schema VALUES (1);"
              : "PRAGMA user_version = 1;";
    // Columns not named here stay NULL, so the row also shows how missing values are read. 291 is
    // 0x123 and 393234 is 0x60012, the forms in which the test below expects them. The four block
    // bytes start with a NUL and are written in each database's own literal syntax.
    sql += std::string(
               "INSERT INTO unit_records (record_id, started_at, serial_number, "
               "hardware_version, prod_block, status, status_text, seconds) VALUES "
               "('11111111-2222-4333-8444-555555555555', '2025-12-24T08:00:00.000Z', "
               "'KV-OLD-0001', 291, ") +
           (pg ? "'\\x00010203'::bytea" : "X'00010203'") + ", 393234, 'Error 0x00060012', 12.5);";
    return sql;
}

// Runs each test body once per store. The tests work through the RecordStore interface from
// open(); execute() and schemaVersion() are the two ways around it, for preparing a database and
// for looking at its version.
class RecordStoreTest : public ::testing::TestWithParam<Backend> {
  protected:
    // One server for the whole program; each test gets a database of its own.
    static test::PgCluster& cluster() {
        // A function's static object is built at the first call, and SetUp() calls this only for
        // the PostgreSQL parameter, so a run of the SQLite tests alone does not construct it.
        static test::PgCluster server;
        return server;
    }

    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            // A skip in SetUp() also keeps the test body from running, so a machine without a
            // usable server reports skipped tests instead of failures.
            if (!cluster().unavailable().empty()) GTEST_SKIP() << cluster().unavailable();
            url_ = cluster().freshDatabase();
        }
    }

    // Each call makes another store on the same file or database, which lets a test reopen what it
    // wrote. The result is null when opening failed, and the reason then goes to error if the
    // caller passed one.
    std::unique_ptr<RecordStore> open(std::string* error = nullptr) const {
        std::string why;
        std::unique_ptr<RecordStore> store;
        if (GetParam() == Backend::Sqlite)
            store = SqliteStore::open(file_, why);
        else
            store = PostgresStore::open(url_, why);
        if (error) *error = why;
        return store;
    }

    int schemaVersion(RecordStore& store) const {
        // The casts hold because open() chose the concrete class by the same parameter; a store
        // from elsewhere must not be passed in.
        if (GetParam() == Backend::Sqlite) return static_cast<SqliteStore&>(store).schemaVersion();
        return static_cast<PostgresStore&>(store).schemaVersion();
    }

    // SQL straight into the database, past the store.
    void execute(const std::string& sql) const {
        if (GetParam() == Backend::Postgres) return test::PgCluster::execute(url_, sql);
        sqlite3* db = nullptr;
        // ASSERT leaves only this function, not the calling test, so the test goes on and fails at
        // its own next check too.
        ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
        // The message is allocated by SQLite and must go back through its own free, which accepts
        // null when there was no error.
        sqlite3_free(message);
        sqlite3_close(db);
    }

    // Must stay declared before file_, whose initializer uses it: members are initialized in the
    // order of declaration.
    test::TempDir tmp_;
    const std::filesystem::path file_ = tmp_ / "units.sqlite";
    std::string url_;
};

// A full and a nearly empty record go in together, so a field that is lost and one that is
// invented both show up in the comparison. The bare one starts later and therefore comes second.
TEST_P(RecordStoreTest, EveryFieldComesBackAsWritten) {
    const UnitRecord full = fullRecord();
    // A run that ended before the receiver said anything: no block, no facts.
    UnitRecord bare = recordOf("", "2026-03-01T11:00:00.000Z");
    bare.status = 4;
    bare.statusText = "port not opened";
    std::string error;
    const auto store = open(&error);
    ASSERT_TRUE(store) << error;
    for (const UnitRecord& r : {full, bare})
        EXPECT_EQ(store->append(r), AppendResult::Stored) << store->lastError();
    // A limit of 0 asks for the whole history, and an empty serial number for all units.
    const auto back = store->history({.serialNumber = {}, .limit = 0});
    ASSERT_TRUE(back) << store->lastError();
    EXPECT_EQ(*back, (std::vector<UnitRecord>{full, bare}));
}

TEST_P(RecordStoreTest, HistoryIsOneUnitsOrTheNewestOldestFirst) {
    const auto store = open();
    ASSERT_TRUE(store);
    // Appended out of order; equal times keep the order of appending.
    const std::vector<UnitRecord> appended{
        recordOf("A", "2026-01-03T00:00:00.000Z"), recordOf("B", "2026-01-01T00:00:00.000Z"),
        recordOf("A", "2026-01-01T00:00:00.000Z"), recordOf("C", "2026-01-04T00:00:00.000Z"),
        recordOf("A", "2026-01-02T00:00:00.000Z")};
    for (const UnitRecord& r : appended) ASSERT_EQ(store->append(r), AppendResult::Stored);
    struct Case {
        HistoryQuery query;
        std::vector<std::size_t> expected;  // indices into appended
    };
    // The limit picks the newest records, which are then listed oldest first. Unit A has indices
    // 2, 4 and 0 on January 1, 2 and 3; with limit 2 the oldest drops out and {4, 0} remains.
    // Indices 1 and 2 share one time and keep their order of appending. A limit above the number
    // of records returns them all, and an unknown serial gives an empty list, not an error.
    const Case cases[] = {
        {{.serialNumber = "A", .limit = 0}, {2, 4, 0}},
        {{.serialNumber = "A", .limit = 2}, {4, 0}},
        {{.serialNumber = "", .limit = 2}, {0, 3}},
        {{.serialNumber = "", .limit = 0}, {1, 2, 4, 0, 3}},
        {{.serialNumber = "", .limit = 50}, {1, 2, 4, 0, 3}},
        {{.serialNumber = "Z", .limit = 0}, {}},
    };
    for (const Case& c : cases) {
        const auto got = store->history(c.query);
        ASSERT_TRUE(got) << store->lastError();
        std::vector<UnitRecord> expected;
        for (std::size_t i : c.expected) expected.push_back(appended[i]);
        EXPECT_EQ(*got, expected) << "serial '" << c.query.serialNumber << "' limit "
                                  << c.query.limit;
    }
}

// The second append must report Stored, not a failure: a sender that does not know whether its
// first attempt arrived can repeat it and be done.
TEST_P(RecordStoreTest, ARecordSentTwiceIsStoredOnce) {
    const auto store = open();
    ASSERT_TRUE(store);
    const UnitRecord r = fullRecord();
    EXPECT_EQ(store->append(r), AppendResult::Stored);
    EXPECT_EQ(store->append(r), AppendResult::Stored) << store->lastError();
    const auto back = store->history({.serialNumber = {}, .limit = 0});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 1u);
}

TEST_P(RecordStoreTest, LastProductionBlockIsTheNewestUsableOneOfThatUnit) {
    const auto store = open();
    ASSERT_TRUE(store);
    UnitRecord first = recordOf("KV-1", "2026-01-01T00:00:00.000Z");
    first.prodBlock = blockOf(1);
    UnitRecord second = recordOf("KV-1", "2026-01-02T00:00:00.000Z");
    second.prodBlock = blockOf(2);
    UnitRecord erased = recordOf("KV-1", "2026-01-03T00:00:00.000Z");
    // A block of nothing but 0xFF is what erased flash reads as. It has the full size, so a check
    // of the length alone would take it for usable.
    erased.prodBlock.assign(kProdBlockSize, 0xFF);
    UnitRecord unread = recordOf("KV-1", "2026-01-04T00:00:00.000Z");
    UnitRecord other = recordOf("KV-2", "2026-01-05T00:00:00.000Z");
    other.prodBlock = blockOf(5);
    // Appended newest first: the time decides, not the order.
    for (const UnitRecord& r : {other, unread, erased, second, first})
        ASSERT_EQ(store->append(r), AppendResult::Stored);

    // From the newest backwards: January 4 has no block, January 3 is erased, so January 2 is the
    // answer. The block of KV-2 is newer still but belongs to another unit.
    const auto block = lastProdBlock(*store, "KV-1");
    ASSERT_TRUE(block) << store->lastError();
    EXPECT_TRUE(std::equal(block->begin(), block->end(), second.prodBlock.begin()));
    EXPECT_FALSE(lastProdBlock(*store, "KV-3"));
    // Finding no block is not an error, so the empty text is what lets a caller tell an unknown
    // unit from a failed query.
    EXPECT_EQ(store->lastError(), "");
    // In a history query an empty serial means all units; here it must find nothing, or the block
    // of some other unit would be handed out.
    EXPECT_FALSE(lastProdBlock(*store, ""));
}

TEST_P(RecordStoreTest, ParallelWritersLoseNothing) {
    // Eight station children start at once on a database nobody has opened
    // yet: they create the schema and append side by side.
    constexpr int kWriters = 8;
    constexpr int kEach = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        // Separate processes, not threads, and each opens its store after the fork, so no database
        // connection is shared between them.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string error;
            const auto store = open(&error);
            int stored = 0;
            // A store that did not open skips the loop: stored stays 0, error keeps the reason
            // from open(), and the child reports failure below.
            for (int i = 0; store && i < kEach; ++i) {
                UnitRecord r = recordOf("W" + std::to_string(w), "2026-02-01T00:00:00.000Z");
                // Writer and counter together name one append, which lets the parent tell a lost
                // record from a doubled one.
                r.sectorsWritten = static_cast<uint32_t>(i);
                if (store->append(r) == AppendResult::Stored)
                    ++stored;
                else
                    error = store->lastError();
            }
            if (stored != kEach) std::fprintf(stderr, "writer %d: %s\n", w, error.c_str());
            // _exit and not exit: the child must not run the static destructors it inherited from
            // the test program, among them that of the shared server object.
            _exit(stored == kEach ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer lost a record";
    }
    const auto store = open();
    ASSERT_TRUE(store);
    const auto all = store->history({.serialNumber = {}, .limit = 0});
    ASSERT_TRUE(all) << store->lastError();
    // 8 writers with 25 records each make 200. The list's size shows that none is missing or
    // extra, the set's size that all 200 are different.
    std::set<std::pair<std::string, uint32_t>> seen;
    for (const UnitRecord& r : *all) seen.emplace(r.serialNumber, r.sectorsWritten);
    EXPECT_EQ(all->size(), static_cast<std::size_t>(kWriters * kEach));
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kEach));
}

TEST_P(RecordStoreTest, OpensAVersionOneDatabaseAndBringsItForward) {
    execute(versionOneSchema(GetParam()));
    std::string error;
    const auto store = open(&error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(schemaVersion(*store), kRecordSchemaVersion);

    // What the old row must read as. Fields not set here keep their defaults, which covers both
    // the NULL columns and those the old table did not have.
    UnitRecord old;
    old.id = "11111111-2222-4333-8444-555555555555";
    old.startedAt = "2025-12-24T08:00:00.000Z";
    old.serialNumber = "KV-OLD-0001";
    old.hardwareVersion = 0x123;
    old.prodBlock = {0, 1, 2, 3};
    old.status = 0x60012;
    old.statusText = "Error 0x00060012";
    old.seconds = 12.5;
    // Sets the fields the old table had no columns for, so it comes back equal only if opening
    // really extended the table.
    UnitRecord added = fullRecord();
    EXPECT_EQ(store->append(added), AppendResult::Stored) << store->lastError();
    const auto back = store->history({.serialNumber = {}, .limit = 0});
    ASSERT_TRUE(back) << store->lastError();
    EXPECT_EQ(*back, (std::vector<UnitRecord>{old, added}));

    // Opened again, nothing is migrated twice.
    const auto again = open(&error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(schemaVersion(*again), kRecordSchemaVersion);
}

TEST_P(RecordStoreTest, ANewerDatabaseStillTakesRecords) {
    // A later release added a column and moved the version on; this one
    // appends and reads what it knows.
    {
        // The inner scope closes this store before the table is changed from outside; it is opened
        // only to create the current schema.
        const auto store = open();
        ASSERT_TRUE(store);
    }
    execute(GetParam() == Backend::Postgres
                ? "ALTER TABLE unit_records ADD COLUMN operator_name TEXT;"
                  "UPDATE unit_records_schema SET version = 9"
                : "ALTER TABLE unit_records ADD COLUMN operator_name TEXT;"
                  "PRAGMA user_version = 9");
    std::string error;
    const auto store = open(&error);
    ASSERT_TRUE(store) << error;
    // Opening must leave the higher number alone: lowering it would make the newer program migrate
    // its own database again.
    EXPECT_EQ(schemaVersion(*store), 9);
    const UnitRecord r = fullRecord();
    EXPECT_EQ(store->append(r), AppendResult::Stored) << store->lastError();
    const auto back = store->history({.serialNumber = {}, .limit = 0});
    ASSERT_TRUE(back) << store->lastError();
    EXPECT_EQ(*back, std::vector<UnitRecord>{r});
}

INSTANTIATE_TEST_SUITE_P(Stores, RecordStoreTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& row) {
                             // Becomes the last part of the test's name, so a filter such as
                             // *Sqlite selects one store.
                             return row.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace korvel
