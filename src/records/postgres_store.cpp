// SPDX-License-Identifier: MIT
#include "records/postgres_store.h"

#include <libpq-fe.h>

#include <cstdlib>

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
    for (const char* prefix : {"ERROR:  ", "FATAL:  "})
        if (text.rfind(prefix, 0) == 0) text.erase(0, std::string(prefix).size());
    return text.empty() ? "no answer from the server" : text;
}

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
                unsigned char* bytes =
                    PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
                std::vector<uint8_t> blob(bytes, bytes + (bytes ? size : 0));
                PQfreemem(bytes);
                return blob;
            }
        }
        return std::monostate{};
    }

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
    PGresult* run(PGconn* conn, const std::string& sql) {
        std::vector<const char*> values;
        for (std::size_t i = 0; i < texts_.size(); ++i)
            values.push_back(isNull_[i] ? nullptr : texts_[i].c_str());
        return PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                            values.data(), nullptr, nullptr, 0);
    }

  private:
    std::vector<std::string> texts_;
    std::vector<bool> isNull_;
};

}  // namespace

std::unique_ptr<PostgresStore> PostgresStore::open(const std::string& url, std::string& error) {
    // The URL comes last: what it sets itself overrides these.
    const std::string connectTimeout = std::to_string(kConnectTimeoutSeconds);
    const std::string replyTimeout = std::to_string(kReplyTimeoutMs);
    const char* keywords[] = {"connect_timeout", "tcp_user_timeout", "application_name", "dbname",
                              nullptr};
    const char* values[] = {connectTimeout.c_str(), replyTimeout.c_str(), "korvel-dl", url.c_str(),
                            nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    std::unique_ptr<PostgresStore> store(new PostgresStore(conn));
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        error = conn ? firstLine(PQerrorMessage(conn)) : "out of memory";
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

bool PostgresStore::execute(const std::string& sql) {
    const Result result(PQexec(conn_, sql.c_str()));
    if (result.ok()) return true;
    error_ = firstLine(PQerrorMessage(conn_));
    return false;
}

int PostgresStore::schemaVersion() {
    const Result result(PQexec(conn_, "SELECT coalesce(max(version), 0) FROM unit_records_schema"));
    if (!result.ok() || result.rows() != 1) {
        error_ = firstLine(PQerrorMessage(conn_));
        return -1;
    }
    return static_cast<int>(std::get<int64_t>(result.value(0, 0, ColumnKind::Integer)));
}

bool PostgresStore::migrate() {
    // A read outside a transaction: a missing table only fails the read.
    if (schemaVersion() >= kRecordSchemaVersion) return true;
    bool ok = execute("BEGIN") && execute(kMigrationLock) &&
              execute("CREATE TABLE IF NOT EXISTS unit_records_schema (version INTEGER NOT NULL)");
    const int version = ok ? schemaVersion() : -1;
    ok = ok && version >= 0;
    for (int next = version + 1; ok && next <= kRecordSchemaVersion; ++next)
        for (const std::string& step : schemaSteps(SqlDialect::Postgres, next))
            if (ok && !execute(step)) ok = false;
    if (ok && version < kRecordSchemaVersion)
        ok = execute("DELETE FROM unit_records_schema") &&
             execute("INSERT INTO unit_records_schema VALUES (" +
                     std::to_string(kRecordSchemaVersion) + ")");
    if (ok && execute("COMMIT")) return true;
    const std::string why = error_;
    execute("ROLLBACK");
    error_ = why;
    return false;
}

AppendResult PostgresStore::append(const UnitRecord& record) {
    error_.clear();
    Parameters parameters;
    for (const RecordColumn& c : recordColumns()) parameters.add(c.get(record));
    const Result result(parameters.run(conn_, insertStatement(SqlDialect::Postgres)));
    if (result.ok()) return AppendResult::Stored;
    error_ = firstLine(PQerrorMessage(conn_));
    return AppendResult::Failed;
}

std::optional<std::vector<UnitRecord>> PostgresStore::history(const HistoryQuery& query) {
    error_.clear();
    const bool oneSerial = !query.serialNumber.empty();
    const bool limited = query.limit > 0;
    Parameters parameters;
    if (oneSerial) parameters.add(query.serialNumber);
    if (limited) parameters.add(static_cast<int64_t>(query.limit));
    const Result result(
        parameters.run(conn_, historyStatement(SqlDialect::Postgres, oneSerial, limited)));
    if (!result.ok()) {
        error_ = firstLine(PQerrorMessage(conn_));
        return std::nullopt;
    }
    std::vector<UnitRecord> records;
    records.reserve(static_cast<std::size_t>(result.rows()));
    for (int row = 0; row < result.rows(); ++row) records.push_back(result.record(row));
    return records;
}

}  // namespace korvel
