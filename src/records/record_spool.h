// SPDX-License-Identifier: MIT
// Records that survive their place being away: a record that a PostgreSQL
// server (not reached, a lock held too long) or a SQLite file (locked,
// read-only, full) cannot take waits in a local SQLite file, and whatever
// waits for that place is sent the next time it takes records.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "records/postgres_store.h"
#include "records/sqlite_store.h"

namespace korvel {

class SpooledStore final : public RecordStore {
  public:
    // Opens the place records belong in; nullptr and the reason when it
    // cannot.
    using Opener = std::function<std::unique_ptr<RecordStore>(std::string& error)>;

    // Nothing is connected or opened before the first use. name: the place
    // without its password, the outbox's key.
    SpooledStore(std::string name, Opener open, std::filesystem::path spoolFile);
    // The PostgreSQL server of the URL; a stop (when given) ends every wait
    // for it, and the record then waits locally.
    SpooledStore(const std::string& url, std::filesystem::path spoolFile,
                 const CancelToken* stop = nullptr);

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
    RecordStore* server();
    SqliteStore* spool();

    std::string name_;
    Opener open_;
    std::filesystem::path spoolFile_;
    std::unique_ptr<RecordStore> server_;
    std::unique_ptr<SqliteStore> spool_;
    std::string serverError_;  // why the connection failed
    bool connectTried_ = false;
};

}  // namespace korvel
