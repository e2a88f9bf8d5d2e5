// SPDX-License-Identifier: MIT
// What only the local SQLite file does: write-ahead logging and waiting for
// another writer, a full disk, a file that is not a database, and the
// outbox of records that wait for a server.
#include "records/sqlite_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "records/record_columns.h"
#include "support/temp_dir.h"
#include "support/tiny_file_system.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

UnitRecord recordOf(const std::string& serial) {
    UnitRecord r;
    r.id = newRecordId();
    r.serialNumber = serial;
    r.startedAt = "2026-03-01T10:55:30.042Z";
    return r;
}

// A second connection to the file, as another process would have.
class RawConnection {
  public:
    explicit RawConnection(const fs::path& file) { sqlite3_open(file.c_str(), &db_); }
    ~RawConnection() { sqlite3_close(db_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    std::string text(const std::string& sql) const {
        std::string value;
        sqlite3_exec(
            db_, sql.c_str(),
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                return 0;
            },
            &value, nullptr);
        return value;
    }
    int execute(const std::string& sql) const {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    }

  private:
    sqlite3* db_ = nullptr;
};

class SqliteStoreTest : public ::testing::Test {
  protected:
    std::unique_ptr<SqliteStore> open() {
        std::string error;
        auto store = SqliteStore::open(file_, error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    test::TempDir tmp_;
    fs::path file_ = tmp_ / "data" / "korvel-dl" / "units.sqlite";
};

TEST_F(SqliteStoreTest, CreatesItsDirectoryAndLogsAhead) {
    const auto store = open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(fs::is_regular_file(file_));
    const RawConnection other(file_);
    EXPECT_EQ(other.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(other.text("PRAGMA user_version"), std::to_string(kRecordSchemaVersion));
}

TEST_F(SqliteStoreTest, AWriterWaitsForAnotherInsteadOfFailing) {
    const auto store = open();
    ASSERT_TRUE(store);
    const RawConnection other(file_);
    ASSERT_EQ(other.execute("BEGIN IMMEDIATE"), SQLITE_OK);
    // The other writer holds the lock for a moment, well inside the timeout.
    std::thread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.execute("COMMIT");
    });
    const AppendResult result = store->append(recordOf("KV-1"));
    release.join();
    EXPECT_EQ(result, AppendResult::Stored) << store->lastError();
    const auto back = store->history({});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 1u);
}

TEST_F(SqliteStoreTest, AFileThatIsNotADatabaseIsRefusedAndLeftAlone) {
    fs::create_directories(file_.parent_path());
    const std::string text = "not a database, but someone's notes\n";
    std::ofstream(file_) << text;
    std::string error;
    EXPECT_FALSE(SqliteStore::open(file_, error));
    EXPECT_NE(error.find("not a database"), std::string::npos) << error;
    std::ifstream in(file_);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              text);
}

TEST_F(SqliteStoreTest, AFullDiskFailsTheRecordAndKeepsTheOnesBefore) {
    test::TinyFileSystem disk(tmp_ / "tiny");
    if (const std::string why = disk.cannot(test::TinyFileSystem::Fault::Full); !why.empty())
        GTEST_SKIP() << why;
    file_ = disk.path() / "units.sqlite";
    {
        // Pages of 512 bytes let the file, its log and its shared memory
        // fit the tiny file system; the store keeps a file's page size.
        const RawConnection create(file_);
        ASSERT_EQ(create.execute("PRAGMA page_size = 512; VACUUM"), SQLITE_OK);
    }
    const UnitRecord before = recordOf("KV-BEFORE");
    {
        const auto store = open();
        ASSERT_TRUE(store);
        ASSERT_EQ(store->append(before), AppendResult::Stored) << store->lastError();
    }  // the last connection folds the log back into the file

    disk.make(test::TinyFileSystem::Fault::Full);
    std::string error;
    auto store = SqliteStore::open(file_, error);
    if (store) {
        EXPECT_EQ(store->append(recordOf("KV-LOST")), AppendResult::Failed);
        error = store->lastError();
        store.reset();
    }
    // The reason names the cause, whichever step met the full disk.
    EXPECT_TRUE(error.find("full") != std::string::npos ||
                error.find(std::strerror(ENOSPC)) != std::string::npos)
        << error;

    fs::remove(disk.path() / ".filler");
    store = open();
    ASSERT_TRUE(store);
    const UnitRecord after = recordOf("KV-AFTER");
    EXPECT_EQ(store->append(after), AppendResult::Stored) << store->lastError();
    const auto back = store->history({.serialNumber = {}, .limit = 0});
    ASSERT_TRUE(back) << store->lastError();
    EXPECT_EQ(*back, (std::vector<UnitRecord>{before, after}));
}

TEST_F(SqliteStoreTest, TheOutboxHoldsEachServersRecordsUntilSent) {
    const auto store = open();
    ASSERT_TRUE(store);
    const UnitRecord own = recordOf("KV-OWN");
    const UnitRecord a1 = recordOf("KV-A1");
    const UnitRecord b1 = recordOf("KV-B1");
    const UnitRecord a2 = recordOf("KV-A2");
    ASSERT_EQ(store->append(own), AppendResult::Stored);
    for (const auto& [record, server] :
         {std::pair{a1, "postgresql://a/db"}, std::pair{b1, "postgresql://b/db"},
          std::pair{a2, "postgresql://a/db"}})
        ASSERT_EQ(store->keepFor(record, server), AppendResult::Stored) << store->lastError();

    auto waiting = store->waitingFor("postgresql://a/db");
    ASSERT_TRUE(waiting) << store->lastError();
    ASSERT_EQ(waiting->size(), 2u);
    EXPECT_EQ((*waiting)[0].record, a1);
    EXPECT_EQ((*waiting)[1].record, a2);

    EXPECT_TRUE(store->forget((*waiting)[0].seq)) << store->lastError();
    waiting = store->waitingFor("postgresql://a/db");
    ASSERT_TRUE(waiting);
    ASSERT_EQ(waiting->size(), 1u);
    EXPECT_EQ((*waiting)[0].record, a2);
    // The sent record has left the file; the others stay, outbox or not.
    const auto all = store->history({.serialNumber = {}, .limit = 0});
    ASSERT_TRUE(all);
    std::vector<std::string> serials;
    for (const UnitRecord& r : *all) serials.push_back(r.serialNumber);
    EXPECT_EQ(serials, (std::vector<std::string>{"KV-OWN", "KV-B1", "KV-A2"}));
}

}  // namespace
}  // namespace korvel
