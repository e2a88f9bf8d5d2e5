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

#include "base/cancel_token.h"
#include "records/record_store.h"

struct pg_conn;
struct pg_result;

namespace korvel {

class PostgresStore final : public RecordStore {
  public:
    // Bounds on a server that does not answer: the connection, and a
    // network that stops carrying replies. The URL may set others.
    static constexpr int kConnectTimeoutSeconds = 5;
    static constexpr int kReplyTimeoutMs = 10000;
    // A table or row lock that another session holds, and any statement,
    // end the wait after this long: the record then waits locally, and the
    // download's end is never held up for long by the server.
    static constexpr int kLockTimeoutMs = 2000;
    static constexpr int kStatementTimeoutMs = 4000;

    // Connects and brings the schema up to date. nullptr and the reason (one
    // line, without the password) on failure. A stop (when given) ends
    // every wait for the server at once, as a failure.
    static std::unique_ptr<PostgresStore> open(const std::string& url, std::string& error,
                                               const CancelToken* stop = nullptr);
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    [[nodiscard]] AppendResult append(const UnitRecord& record) override;
    [[nodiscard]] std::optional<std::vector<UnitRecord>> history(
        const HistoryQuery& query) override;

    // The schema version the server has now; -1 when it cannot be read.
    int schemaVersion();

  private:
    PostgresStore(pg_conn* conn, const CancelToken* stop) : conn_(conn), stop_(stop) {}
    bool migrate();
    bool execute(const std::string& sql);
    // The result of a statement sent: waits for the server or a stop; a
    // stopped wait cancels the statement and comes back null.
    pg_result* awaitResult(bool sent);
    void noteError();

    pg_conn* conn_;
    const CancelToken* stop_;
    bool stopped_ = false;  // a stop ended a wait: the store takes no more
};

}  // namespace korvel
