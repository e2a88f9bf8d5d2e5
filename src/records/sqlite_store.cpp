// SPDX-License-Identifier: MIT
#include "records/sqlite_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/private_path.h"
#include "records/record_columns.h"
#include "records/record_schema.h"

namespace korvel {
namespace {

// One prepared statement, finalized with its scope.
class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }

    bool bind(int index, const FieldValue& value) {
        const int rc = std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>)
                    return sqlite3_bind_null(stmt_, index);
                else if constexpr (std::is_same_v<T, int64_t>)
                    return sqlite3_bind_int64(stmt_, index, v);
                else if constexpr (std::is_same_v<T, double>)
                    return sqlite3_bind_double(stmt_, index, v);
                else if constexpr (std::is_same_v<T, std::string>)
                    return sqlite3_bind_text(stmt_, index, v.data(), static_cast<int>(v.size()),
                                             SQLITE_TRANSIENT);
                else
                    return sqlite3_bind_blob(stmt_, index, v.data(), static_cast<int>(v.size()),
                                             SQLITE_TRANSIENT);
            },
            value);
        return rc == SQLITE_OK;
    }

    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return sqlite3_step(stmt_); }

    FieldValue column(int index) const {
        switch (sqlite3_column_type(stmt_, index)) {
            case SQLITE_INTEGER:
                return static_cast<int64_t>(sqlite3_column_int64(stmt_, index));
            case SQLITE_FLOAT:
                return sqlite3_column_double(stmt_, index);
            case SQLITE_TEXT:
                return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index)),
                                   static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
            case SQLITE_BLOB: {
                const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, index));
                return std::vector<uint8_t>(
                    bytes, bytes + static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
            }
            default:
                return std::monostate{};
        }
    }

    // The columns from `first` on, in the column table's order.
    UnitRecord record(int first) const {
        UnitRecord r;
        int index = first;
        for (const RecordColumn& c : recordColumns()) c.set(r, column(index++));
        return r;
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// SQLite's message, and for a failure of the file system the system's reason
// ("disk I/O error (No space left on device)").
std::string describeError(sqlite3* db) {
    std::string text = sqlite3_errmsg(db);
    const int code = sqlite3_errcode(db);
    const int system = sqlite3_system_errno(db);
    if ((code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_CANTOPEN) && system != 0)
        text += std::string(" (") + std::strerror(system) + ")";
    return text;
}

}  // namespace

std::unique_ptr<SqliteStore> SqliteStore::open(const std::filesystem::path& path,
                                               std::string& error) {
    // Serial numbers and calibrations are this user's alone: a new file is
    // 0600 in 0700 directories (its log and index follow the file's mode).
    if (path.has_parent_path()) createPrivateDirectories(path.parent_path());
    createPrivateFile(path);
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<SqliteStore> store(new SqliteStore(db, path));
    if (rc != SQLITE_OK) {
        error = db ? describeError(db) : sqlite3_errstr(rc);
        return nullptr;
    }
    sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
    // Write-ahead logging: readers never wait for writers, and writers queue
    // on the busy timeout. It stays set in the file once set. Each commit
    // syncs the log, so a record outlives a power loss as well. A download
    // opens the file for one record: folding the log into the file on every
    // close would cost it three more syncs, so the log is folded only once it
    // has grown (see the destructor).
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Openers that meet on a file not yet in WAL mode can each hold a read
    // lock and want the other's gone: SQLite then answers busy at once
    // rather than wait (a deadlock for its busy handler). Every step below
    // can be taken again, so the whole set-up is retried within the timeout.
    const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
    while (!store->configure()) {
        if ((store->errorCode_ & 0xFF) != SQLITE_BUSY ||
            std::chrono::steady_clock::now() >= deadline) {
            error = store->error_;
            return nullptr;
        }
        // Apart from each other, so that the next attempts do not meet again.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + ::getpid() % 11));
    }
    return store;
}

bool SqliteStore::configure() {
    return execute("PRAGMA journal_mode = WAL") && execute("PRAGMA synchronous = FULL") &&
           execute("PRAGMA wal_autocheckpoint = 0") && execute("PRAGMA foreign_keys = ON") &&
           migrate();
}

SqliteStore::~SqliteStore() {
    foldLogWhenLong();
    sqlite3_close_v2(db_);
}

void SqliteStore::foldLogWhenLong() {
    // The first opener after all have closed reads the whole log back; a
    // short log keeps that quick. Another writer that holds the file is not
    // waited for: the next one to close folds it.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_.string() + "-wal", ec);
    if (ec || size <= kLongLog) return;
    sqlite3_busy_timeout(db_, 0);
    sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
}

bool SqliteStore::failed() {
    error_ = describeError(db_);
    errorCode_ = sqlite3_extended_errcode(db_);
    return false;
}

bool SqliteStore::rollback() {
    // The failure that led here is the reason to report, not the rollback's.
    const std::string why = error_;
    const int code = errorCode_;
    execute("ROLLBACK");
    error_ = why;
    errorCode_ = code;
    return false;
}

std::nullopt_t SqliteStore::noResult() {
    failed();
    return std::nullopt;
}

bool SqliteStore::execute(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return failed();
    return true;
}

int SqliteStore::schemaVersion() {
    Statement read(db_, "PRAGMA user_version");
    if (!read || read.step() != SQLITE_ROW) return -1;
    return static_cast<int>(std::get<int64_t>(read.column(0)));
}

bool SqliteStore::migrate() {
    const int version = schemaVersion();
    if (version < 0) return failed();
    if (version >= kRecordSchemaVersion) return true;
    // One writer migrates; the others find it done once they get the lock.
    if (!execute("BEGIN IMMEDIATE")) return false;
    bool ok = true;
    for (int next = schemaVersion() + 1; ok && next <= kRecordSchemaVersion; ++next)
        for (const std::string& step : schemaSteps(SqlDialect::Sqlite, next))
            if (ok && !execute(step)) ok = false;
    if (ok && execute("PRAGMA user_version = " + std::to_string(kRecordSchemaVersion)) &&
        execute("COMMIT"))
        return true;
    return rollback();
}

std::optional<int64_t> SqliteStore::insert(const UnitRecord& record) {
    Statement insert(db_, insertStatement(SqlDialect::Sqlite));
    if (!insert) return noResult();
    int index = 1;
    for (const RecordColumn& c : recordColumns())
        if (!insert.bind(index++, c.get(record))) return noResult();
    if (insert.step() != SQLITE_DONE) return noResult();
    Statement find(db_, "SELECT seq FROM unit_records WHERE record_id = ?");
    if (!find || !find.bind(1, record.id) || find.step() != SQLITE_ROW) return noResult();
    return std::get<int64_t>(find.column(0));
}

AppendResult SqliteStore::append(const UnitRecord& record) {
    error_.clear();
    return insert(record) ? AppendResult::Stored : AppendResult::Failed;
}

AppendResult SqliteStore::keepFor(const UnitRecord& record, const std::string& server) {
    error_.clear();
    if (!execute("BEGIN IMMEDIATE")) return AppendResult::Failed;
    const std::optional<int64_t> seq = insert(record);
    bool ok = seq.has_value();
    if (ok) {
        Statement mark(db_, "INSERT OR IGNORE INTO outbox (seq, server) VALUES (?, ?)");
        ok = mark && mark.bind(1, *seq) && mark.bind(2, server) && mark.step() == SQLITE_DONE;
        if (!ok) failed();
    }
    if (ok && execute("COMMIT")) return AppendResult::Stored;
    rollback();
    return AppendResult::Failed;
}

std::optional<std::vector<SqliteStore::Waiting>> SqliteStore::waitingFor(
    const std::string& server) {
    error_.clear();
    Statement select(db_, "SELECT unit_records.seq, " + columnList() +
                              " FROM outbox JOIN unit_records ON unit_records.seq = outbox.seq"
                              " WHERE outbox.server = ? ORDER BY unit_records.seq");
    if (!select || !select.bind(1, server)) return noResult();
    std::vector<Waiting> waiting;
    int rc;
    while ((rc = select.step()) == SQLITE_ROW)
        waiting.push_back({std::get<int64_t>(select.column(0)), select.record(1)});
    if (rc != SQLITE_DONE) return noResult();
    return waiting;
}

bool SqliteStore::forget(int64_t seq) {
    error_.clear();
    Statement remove(db_, "DELETE FROM unit_records WHERE seq = ?");
    return (remove && remove.bind(1, seq) && remove.step() == SQLITE_DONE) || failed();
}

std::optional<std::vector<UnitRecord>> SqliteStore::history(const HistoryQuery& query) {
    error_.clear();
    const bool oneSerial = !query.serialNumber.empty();
    const bool limited = query.limit > 0;
    Statement select(db_, historyStatement(SqlDialect::Sqlite, oneSerial, limited));
    int index = 1;
    if (!select || (oneSerial && !select.bind(index++, query.serialNumber)) ||
        (limited && !select.bind(index, static_cast<int64_t>(query.limit))))
        return noResult();
    std::vector<UnitRecord> records;
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) records.push_back(select.record(0));
    if (rc != SQLITE_DONE) return noResult();
    return records;
}

}  // namespace korvel
