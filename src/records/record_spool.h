// SPDX-License-Identifier: MIT
// Records for a PostgreSQL server that survive the server being away: a
// record that cannot be sent waits in the local SQLite file, and whatever
// waits for the server is sent the next time it answers.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "records/postgres_store.h"
#include "records/sqlite_store.h"

namespace korvel {

class SpooledStore final : public RecordStore {
  public:
    // Nothing is connected or opened before the first use.
    SpooledStore(std::string url, std::filesystem::path spoolFile);

    // To the server, after what waited for it; when it cannot take the
    // record, Kept in the local file (lastError() says why), and Failed only
    // when the local file cannot take it either.
    [[nodiscard]] AppendResult append(const UnitRecord& record) override;
    // From the server, after what waited for it has been sent.
    [[nodiscard]] std::optional<std::vector<UnitRecord>> history(
        const HistoryQuery& query) override;

    // Sends what waits for this server; how many records went, nullopt when
    // the server or the local file failed.
    std::optional<std::size_t> sendWaiting();

  private:
    PostgresStore* server();
    SqliteStore* spool();

    std::string url_;
    std::string name_;  // the URL without its password: the outbox's key
    std::filesystem::path spoolFile_;
    std::unique_ptr<PostgresStore> server_;
    std::unique_ptr<SqliteStore> spool_;
    std::string serverError_;  // why the connection failed
    bool connectTried_ = false;
};

}  // namespace korvel
