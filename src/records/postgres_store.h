// SPDX-License-Identifier: MIT
// Unit records on a PostgreSQL server, through libpq: the schema of the
// local file with the server's types, its version in the table
// unit_records_schema, brought forward under an advisory lock so that a
// line of stations migrates once. Credentials come from the URL, ~/.pgpass
// or the PG* environment, as libpq reads them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/record_store.h"

struct pg_conn;

namespace korvel {

class PostgresStore final : public RecordStore {
  public:
    // Bounds on a server that does not answer: the connection, and a
    // network that stops carrying replies. The URL may set others.
    static constexpr int kConnectTimeoutSeconds = 5;
    static constexpr int kReplyTimeoutMs = 10000;

    // Connects and brings the schema up to date. nullptr and the reason (one
    // line, without the password) on failure.
    static std::unique_ptr<PostgresStore> open(const std::string& url, std::string& error);
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    [[nodiscard]] AppendResult append(const UnitRecord& record) override;
    [[nodiscard]] std::optional<std::vector<UnitRecord>> history(
        const HistoryQuery& query) override;

    // The schema version the server has now; -1 when it cannot be read.
    int schemaVersion();

  private:
    explicit PostgresStore(pg_conn* conn) : conn_(conn) {}
    bool migrate();
    bool execute(const std::string& sql);

    pg_conn* conn_;
};

}  // namespace korvel
