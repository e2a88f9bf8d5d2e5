// SPDX-License-Identifier: MIT
// Unit records in a local SQLite file. Write-ahead logging and a busy
// timeout let a station's parallel children append to one file at once;
// the schema's version lives in the file (user_version) and is brought
// forward on opening. The same file keeps the records that wait for a
// server (the outbox).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/record_store.h"

struct sqlite3;

namespace korvel {

class SqliteStore final : public RecordStore {
  public:
    // How long a writer waits for another one before it gives up.
    static constexpr std::chrono::milliseconds kBusyTimeout{5000};
    // The write-ahead log is folded into the file once it is longer.
    static constexpr std::uintmax_t kLongLog = 256 * 1024;

    // Opens the file, creating it and its directory, and brings its schema
    // up to date. nullptr and the reason on failure.
    static std::unique_ptr<SqliteStore> open(const std::filesystem::path& path, std::string& error);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    [[nodiscard]] AppendResult append(const UnitRecord& record) override;
    [[nodiscard]] std::optional<std::vector<UnitRecord>> history(
        const HistoryQuery& query) override;

    // The record, appended and marked as waiting for the server (named
    // without its password). Stored or Failed.
    [[nodiscard]] AppendResult keepFor(const UnitRecord& record, const std::string& server);
    struct Waiting {
        int64_t seq;
        UnitRecord record;
    };
    // The records that wait for the server, oldest first.
    [[nodiscard]] std::optional<std::vector<Waiting>> waitingFor(const std::string& server);
    // A record the server now has leaves the local file.
    [[nodiscard]] bool forget(int64_t seq);

    // The schema version the file has now.
    int schemaVersion();
    const std::filesystem::path& path() const { return path_; }

  private:
    SqliteStore(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}
    // Journal mode, pragmas and schema; false with the reason noted.
    bool configure();
    bool migrate();
    void foldLogWhenLong();
    bool execute(const std::string& sql);
    std::optional<int64_t> insert(const UnitRecord& record);
    // Note the database's reason for lastError().
    bool failed();
    std::nullopt_t noResult();
    // Ends the open transaction after a failure, keeping its reason; false.
    bool rollback();

    sqlite3* db_;
    std::filesystem::path path_;
    int errorCode_ = 0;  // of the last failure
};

}  // namespace korvel
