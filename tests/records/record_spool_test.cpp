// SPDX-License-Identifier: MIT
// Records for a server that goes away: each run of a station in turn
// appends through its own store; while the server is down the records wait
// in the local file, and the first run that reaches it again sends them,
// oldest first, before its own.
#include "records/record_spool.h"

#include <gtest/gtest.h>

#include <fstream>

#include "records/records_target.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

UnitRecord recordOf(const std::string& serial, int minute) {
    UnitRecord r;
    r.id = newRecordId();
    r.serialNumber = serial;
    r.startedAt = "2026-03-01T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) +
                  ":00.000Z";
    return r;
}

std::vector<std::string> serialsOf(const std::vector<UnitRecord>& records) {
    std::vector<std::string> serials;
    for (const UnitRecord& r : records) serials.push_back(r.serialNumber);
    return serials;
}

class RecordSpoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!cluster_.unavailable().empty()) GTEST_SKIP() << cluster_.unavailable();
        url_ = cluster_.freshDatabase();
    }

    // One download's recording: a store of its own, as each run has.
    AppendResult record(const UnitRecord& r, std::string* why = nullptr) {
        SpooledStore store(url_, spool_);
        const AppendResult result = store.append(r);
        if (why) *why = store.lastError();
        return result;
    }

    std::size_t waiting(const std::string& server) {
        std::string error;
        const auto local = SqliteStore::open(spool_, error);
        if (!local) return 0;
        const auto list = local->waitingFor(server);
        return list ? list->size() : 0;
    }

    test::PgCluster cluster_;
    test::TempDir tmp_;
    const fs::path spool_ = tmp_ / "units.sqlite";
    std::string url_;
};

TEST_F(RecordSpoolTest, ServerGoneInTheMiddleOfAStationRun) {
    EXPECT_EQ(record(recordOf("KV-1", 1)), AppendResult::Stored);
    cluster_.stop();
    std::string why;
    EXPECT_EQ(record(recordOf("KV-2", 2), &why), AppendResult::Kept);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(record(recordOf("KV-3", 3)), AppendResult::Kept);
    EXPECT_EQ(waiting(withoutPassword(url_)), 2u);

    cluster_.start();
    EXPECT_EQ(record(recordOf("KV-4", 4)), AppendResult::Stored);
    EXPECT_EQ(waiting(withoutPassword(url_)), 0u);
    SpooledStore reader(url_, spool_);
    const auto all = reader.history({.serialNumber = {}, .limit = 0});
    ASSERT_TRUE(all) << reader.lastError();
    EXPECT_EQ(serialsOf(*all), (std::vector<std::string>{"KV-1", "KV-2", "KV-3", "KV-4"}));
}

TEST_F(RecordSpoolTest, HistorySendsWhatWaitedFirst) {
    cluster_.stop();
    EXPECT_EQ(record(recordOf("KV-1", 1)), AppendResult::Kept);
    SpooledStore offline(url_, spool_);
    EXPECT_FALSE(offline.history({}));
    EXPECT_FALSE(offline.lastError().empty());

    cluster_.start();
    SpooledStore online(url_, spool_);
    const auto all = online.history({});
    ASSERT_TRUE(all) << online.lastError();
    EXPECT_EQ(serialsOf(*all), std::vector<std::string>{"KV-1"});
    EXPECT_EQ(waiting(withoutPassword(url_)), 0u);
}

TEST_F(RecordSpoolTest, ThePasswordNeverReachesTheLocalFile) {
    // A server that is not there, named with a password: the record waits
    // under the URL without it.
    const std::string url =
        "postgresql://korvel:s3cret-pw@/records?host=" + (tmp_ / "nowhere").string() +
        "&password=s3cret-pw";
    SpooledStore store(url, spool_);
    EXPECT_EQ(store.append(recordOf("KV-1", 1)), AppendResult::Kept);
    EXPECT_EQ(store.lastError().find("s3cret"), std::string::npos) << store.lastError();
    EXPECT_EQ(waiting("postgresql://korvel@/records?host=" + (tmp_ / "nowhere").string()), 1u);
    for (const char* file : {"units.sqlite", "units.sqlite-wal"}) {
        std::ifstream in(tmp_ / file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << file;
    }
}

TEST_F(RecordSpoolTest, ARecordNobodyCanTakeFails) {
    cluster_.stop();
    // The local file's place is a directory: the record has nowhere to go.
    fs::create_directories(spool_);
    std::string why;
    EXPECT_EQ(record(recordOf("KV-1", 1), &why), AppendResult::Failed);
    EXPECT_NE(why.find(spool_.string()), std::string::npos) << why;
}

}  // namespace
}  // namespace korvel
