// SPDX-License-Identifier: MIT
#include "records/postgres_store.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "records/record_columns.h"
#include "records/record_schema.h"

namespace korvel {
namespace {

// Any number the stations agree on: the lock that one migration holds.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7243250931)";

// The first line of a libpq message, without "ERROR:  " and the line end.
std::string firstLine(const char* message) {
    std::string text = message ? message : "";
    if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    // libpq puts the severity before the message: "ERROR:  relation is missing" becomes "relation
    // is missing".
    for (const char* prefix : {"ERROR:  ", "FATAL:  "})
        if (text.rfind(prefix, 0) == 0) text.erase(0, std::string(prefix).size());
    return text.empty() ? "no answer from the server" : text;
}

// Owns one PGresult and clears it once; copies are forbidden because two owners would clear it
// twice. Null is a valid content: libpq reports it as a fatal error and PQclear ignores it, so a
// statement that was stopped or not sent simply reads as not ok.
class Result {
  public:
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { PQclear(result_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    bool ok() const {
        const ExecStatusType status = PQresultStatus(result_);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    int rows() const { return PQntuples(result_); }

    FieldValue value(int row, int column, ColumnKind kind) const {
        // NULL has to be tested first, as PQgetvalue gives an empty string for it, which would
        // look like an empty text.
        if (PQgetisnull(result_, row, column)) return std::monostate{};
        const char* text = PQgetvalue(result_, row, column);
        switch (kind) {
            case ColumnKind::Text:
                return std::string(text,
                                   static_cast<std::size_t>(PQgetlength(result_, row, column)));
            case ColumnKind::Integer:
                return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
            case ColumnKind::Real:
                return std::strtod(text, nullptr);
            case ColumnKind::Blob: {
                std::size_t size = 0;
                // libpq allocates the decoded bytes, so they are copied into the vector and then
                // released with PQfreemem. A null pointer, when decoding fails, gives an empty
                // blob.
                unsigned char* bytes =
                    PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
                std::vector<uint8_t> blob(bytes, bytes + (bytes ? size : 0));
                PQfreemem(bytes);
                return blob;
            }
        }
        return std::monostate{};
    }

    // Relies on the SELECT naming its columns in the order of recordColumns, as columnList does.
    // In another order values would land in the wrong fields.
    UnitRecord record(int row) const {
        UnitRecord r;
        int column = 0;
        for (const RecordColumn& c : recordColumns()) c.set(r, value(row, column++, c.kind));
        return r;
    }

  private:
    PGresult* result_;
};

// Parameters in text form; a NULL stays a null pointer.
class Parameters {
  public:
    void add(const FieldValue& value) {
        isNull_.push_back(std::holds_alternative<std::monostate>(value));
        texts_.push_back(std::holds_alternative<std::vector<uint8_t>>(value)
                             ? "\\x" + fieldText(value)  // bytea's hex input form
                             : fieldText(value));
    }
    // Sends the statement; its result is awaited apart.
    bool send(PGconn* conn, const std::string& sql) {
        std::vector<const char*> values;
        // The pointers are collected only now that all texts are in place: adding another one
        // could move the strings and leave earlier pointers dangling.
        for (std::size_t i = 0; i < texts_.size(); ++i)
            values.push_back(isNull_[i] ? nullptr : texts_[i].c_str());
        // Without parameter types the server infers them from the columns. The last 0 asks for
        // results as text, the form that Result::value parses.
        return PQsendQueryParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0) == 1;
    }

  private:
    std::vector<std::string> texts_;
    std::vector<bool> isNull_;
};

enum class Wait { Ready, Stopped, TimedOut };

// Waits until the server's socket is ready for events, a stop comes or the
// deadline (when given) passes.
Wait waitForServer(PGconn* conn, const CancelToken* stop, short events,
                   std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        // The socket is asked for on each pass and not kept by the caller, since libpq may switch
        // to another one while it connects.
        pollfd fds[2] = {{PQsocket(conn), events, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
        int timeout = -1;
        if (deadline) {
            // The time left is worked out anew on each pass, so a signal that interrupts poll does
            // not restart the full wait. A rest under one millisecond is cut to 0 and counts as
            // timed out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Wait::TimedOut;
            timeout = static_cast<int>(left.count());
        }
        const int n = ::poll(fds, stop ? 2 : 1, timeout);
        // Checked before poll's own result, so a stop wins over data that arrives at the same
        // moment.
        if (stop && stop->cancelled()) return Wait::Stopped;
        if (n > 0) return Wait::Ready;
        if (n < 0 && errno != EINTR) return Wait::Ready;  // libpq reports the socket's fault
    }
}

// Connects without blocking, so that a stop ends the wait at once; the
// deadline stands in for connect_timeout, which only a blocking connect
// keeps. An error when it failed.
std::optional<std::string> connect(PGconn* conn, const CancelToken* stop) {
    if (!conn) return "out of memory";
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(PostgresStore::kConnectTimeoutSeconds);
    // libpq wants the first wait to be for writing, as if PQconnectPoll had just asked for it.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (PQstatus(conn) != CONNECTION_BAD && state != PGRES_POLLING_OK &&
           state != PGRES_POLLING_FAILED) {
        const Wait wait =
            waitForServer(conn, stop, state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
        if (wait == Wait::Stopped) return "the wait for the server was stopped";
        if (wait == Wait::TimedOut) return "timeout expired";
        state = PQconnectPoll(conn);
    }
    if (PQstatus(conn) == CONNECTION_OK) return std::nullopt;
    return firstLine(PQerrorMessage(conn));
}

// The server drops the statement too: a record left waiting locally must
// not arrive there as well once a lock goes.
void cancelStatement(PGconn* conn) {
    // The cancel request travels over a connection of its own, since this one is busy with the
    // statement. Its outcome is not used: the caller gives up the statement either way.
    if (PGcancel* cancel = PQgetCancel(conn)) {
        char why[256];
        PQcancel(cancel, why, sizeof why);
        PQfreeCancel(cancel);
    }
}

}  // namespace

std::unique_ptr<PostgresStore> PostgresStore::open(const std::string& url, std::string& error,
                                                   const CancelToken* stop) {
    // The URL comes last: what it sets itself overrides these.
    const std::string connectTimeout = std::to_string(kConnectTimeoutSeconds);
    const std::string replyTimeout = std::to_string(kReplyTimeoutMs);
    // Both bounds are session settings in milliseconds, handed over as the connection starts, so
    // they hold for the migration's statements too.
    const std::string bounds = "-c lock_timeout=" + std::to_string(kLockTimeoutMs) +
                               " -c statement_timeout=" + std::to_string(kStatementTimeoutMs);
    // Two parallel arrays: each value belongs to the keyword at the same index, and the null
    // keyword ends the list.
    const char* keywords[] = {"connect_timeout",  "tcp_user_timeout", "options",
                              "application_name", "dbname",           nullptr};
    const char* values[] = {connectTimeout.c_str(),
                            replyTimeout.c_str(),
                            bounds.c_str(),
                            "korvel-dl",
                            url.c_str(),
                            nullptr};
    // The 1 lets libpq expand dbname as a whole connection string or URL, not as a bare database
    // name.
    PGconn* conn = PQconnectStartParams(keywords, values, 1);
    // From here the store owns the connection, so the early returns below close it through the
    // destructor. It also keeps the stop pointer: the token must outlive the store.
    std::unique_ptr<PostgresStore> store(new PostgresStore(conn, stop));
    if (const auto why = connect(conn, stop)) {
        error = *why;
        return nullptr;
    }
    if (!store->migrate()) {
        error = store->error_;
        return nullptr;
    }
    return store;
}

PostgresStore::~PostgresStore() {
    PQfinish(conn_);
}

PGresult* PostgresStore::awaitResult(bool sent) {
    // Once stopped, the connection still holds the statement the stop cut
    // short: nothing more is waited for on it.
    if (stopped_ || !sent) return nullptr;
    // The last result is the statement's.
    PGresult* last = nullptr;
    // Reads on until PQgetResult gives null, because libpq accepts no new statement before that.
    // It waits only while PQisBusy says that PQgetResult would block. No deadline is passed, so
    // the end of a long wait rests on the limits that open set for the session and the network, or
    // on a stop.
    for (;;) {
        while (PQisBusy(conn_)) {
            if (waitForServer(conn_, stop_, POLLIN, std::nullopt) == Wait::Stopped) {
                cancelStatement(conn_);
                // Makes later calls return null at once and lets noteError name the stop as the
                // reason.
                stopped_ = true;
                PQclear(last);
                return nullptr;
            }
            // A failed read ends the waiting and leaves it to PQgetResult to report the fault.
            if (PQconsumeInput(conn_) == 0) break;
        }
        PGresult* next = PQgetResult(conn_);
        if (!next) return last;
        PQclear(last);
        last = next;
    }
}

void PostgresStore::noteError() {
    error_ = stopped_ ? "the wait for the server was stopped" : firstLine(PQerrorMessage(conn_));
}

bool PostgresStore::execute(const std::string& sql) {
    const Result result(awaitResult(PQsendQuery(conn_, sql.c_str()) == 1));
    if (result.ok()) return true;
    noteError();
    return false;
}

int PostgresStore::schemaVersion() {
    // max over an empty table is NULL, which coalesce turns into 0. So 0 means that no version is
    // recorded yet, while -1 means that the query failed.
    const Result result(awaitResult(
        PQsendQuery(conn_, "SELECT coalesce(max(version), 0) FROM unit_records_schema") == 1));
    if (!result.ok() || result.rows() != 1) {
        noteError();
        return -1;
    }
    return static_cast<int>(std::get<int64_t>(result.value(0, 0, ColumnKind::Integer)));
}

bool PostgresStore::migrate() {
    // A read outside a transaction: a missing table only fails the read.
    if (schemaVersion() >= kRecordSchemaVersion) return true;
    // The lock lasts until the transaction ends, and the version is read again once it is held. If
    // two stations both find no table, the second waits here, then reads the version the first one
    // committed, has no step left to run and only commits.
    bool ok = execute("BEGIN") && execute(kMigrationLock) &&
              execute("CREATE TABLE IF NOT EXISTS unit_records_schema (version INTEGER NOT NULL)");
    const int version = ok ? schemaVersion() : -1;
    ok = ok && version >= 0;
    // Goes version by version: a server at 2 gets the steps of 3 and then those of 4.
    for (int next = version + 1; ok && next <= kRecordSchemaVersion; ++next)
        for (const std::string& step : schemaSteps(SqlDialect::Postgres, next))
            if (ok && !execute(step)) ok = false;
    if (ok && version < kRecordSchemaVersion)
        ok = execute("DELETE FROM unit_records_schema") &&
             execute("INSERT INTO unit_records_schema VALUES (" +
                     std::to_string(kRecordSchemaVersion) + ")");
    if (ok && execute("COMMIT")) return true;
    // The reason is kept aside because a failing ROLLBACK would overwrite it.
    const std::string why = error_;
    execute("ROLLBACK");
    error_ = why;
    return false;
}

// The parameters follow recordColumns, as the placeholders of insertStatement do. A record whose
// record_id is already there counts as Stored too: the statement then succeeds without adding a
// row, so sending a record again does no harm.
AppendResult PostgresStore::append(const UnitRecord& record) {
    error_.clear();
    Parameters parameters;
    for (const RecordColumn& c : recordColumns()) parameters.add(c.get(record));
    const Result result(awaitResult(parameters.send(conn_, insertStatement(SqlDialect::Postgres))));
    if (result.ok()) return AppendResult::Stored;
    noteError();
    return AppendResult::Failed;
}

std::optional<std::vector<UnitRecord>> PostgresStore::history(const HistoryQuery& query) {
    error_.clear();
    const bool oneSerial = !query.serialNumber.empty();
    const bool limited = query.limit > 0;
    Parameters parameters;
    // The serial number has to come before the limit: historyStatement gives it $1 and the limit
    // $2, or $1 to the limit when it stands alone.
    if (oneSerial) parameters.add(query.serialNumber);
    if (limited) parameters.add(static_cast<int64_t>(query.limit));
    const Result result(awaitResult(
        parameters.send(conn_, historyStatement(SqlDialect::Postgres, oneSerial, limited))));
    if (!result.ok()) {
        noteError();
        return std::nullopt;
    }
    std::vector<UnitRecord> records;
    records.reserve(static_cast<std::size_t>(result.rows()));
    for (int row = 0; row < result.rows(); ++row) records.push_back(result.record(row));
    return records;
}

}  // namespace korvel
