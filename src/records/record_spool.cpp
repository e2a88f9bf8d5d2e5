// SPDX-License-Identifier: MIT
#include "records/record_spool.h"

#include "records/records_target.h"

namespace korvel {

// Puts records into a main store opened through open_ and falls back to a local SQLite file when
// that store fails. append and history first call sendWaiting, which moves older records out of
// the local file. Both stores are opened on first use, and serverError_ keeps the reason for a
// failed connection apart from error_, which later steps overwrite.
SpooledStore::SpooledStore(std::string name, Opener open, std::filesystem::path spoolFile)
    : name_(std::move(name)), open_(std::move(open)), spoolFile_(std::move(spoolFile)) {}

// The outbox key has no password, so records still match after the password changes. stop is kept
// as a bare pointer until the first connection and must still be alive then.
SpooledStore::SpooledStore(const std::string& url, std::filesystem::path spoolFile,
                           const CancelToken* stop)
    : SpooledStore(
          withoutPassword(url),
          [url, stop](std::string& error) -> std::unique_ptr<RecordStore> {
              return PostgresStore::open(url, error, stop);
          },
          std::move(spoolFile)) {}

RecordStore* SpooledStore::server() {
    if (!connectTried_) {
        // Set before the attempt, so a failed connection is not tried again by this object.
        connectTried_ = true;
        server_ = open_(serverError_);
    }
    return server_.get();
}

SqliteStore* SpooledStore::spool() {
    if (!spool_) {
        std::string why;
        spool_ = SqliteStore::open(spoolFile_, why);
        if (!spool_) error_ = spoolFile_.string() + ": " + why;
    }
    return spool_.get();
}

std::optional<std::size_t> SpooledStore::sendWaiting() {
    RecordStore* to = server();
    if (!to) {
        error_ = serverError_;
        return std::nullopt;
    }
    // Nothing ever waited while there is no local file; none is made for it.
    std::error_code ec;
    if (!spool_ && !std::filesystem::exists(spoolFile_, ec)) return 0;
    SqliteStore* from = spool();
    if (!from) return std::nullopt;
    const auto waiting = from->waitingFor(name_);
    if (!waiting) {
        error_ = from->lastError();
        return std::nullopt;
    }
    std::size_t sent = 0;
    for (const SqliteStore::Waiting& w : *waiting) {
        // A record that reached the server is stored there once, even when
        // another run sends it too before this one forgets it.
        if (to->append(w.record) != AppendResult::Stored) {
            error_ = to->lastError();
            return std::nullopt;
        }
        // Forgotten only after the server has stored it; the other order could lose the record. If
        // the second of three fails, the first is gone from the file, two still wait and the
        // result is nullopt.
        if (!from->forget(w.seq)) {
            error_ = from->lastError();
            return std::nullopt;
        }
        ++sent;
    }
    return sent;
}

AppendResult SpooledStore::append(const UnitRecord& record) {
    error_.clear();
    std::string why;
    if (RecordStore* to = server()) {
        // The older records first; those that cannot go now wait on.
        (void)sendWaiting();
        if (to->append(record) == AppendResult::Stored) {
            error_.clear();
            return AppendResult::Stored;
        }
        why = to->lastError();
    } else {
        why = serverError_;
    }
    SqliteStore* local = spool();
    if (local && local->keepFor(record, name_) == AppendResult::Stored) {
        // sendWaiting may have changed error_, so the server's own reason is put back.
        error_ = why;
        return AppendResult::Kept;
    }
    // Without a local store, error_ already holds the file's path and reason from spool().
    error_ = why + "; " + (local ? spoolFile_.string() + ": " + local->lastError() : error_);
    return AppendResult::Failed;
}

std::optional<std::vector<UnitRecord>> SpooledStore::history(const HistoryQuery& query) {
    error_.clear();
    RecordStore* from = server();
    if (!from) {
        error_ = serverError_;
        return std::nullopt;
    }
    (void)sendWaiting();
    auto records = from->history(query);
    // Also drops an error left by sendWaiting, which does not stop the reading.
    error_ = records ? std::string() : from->lastError();
    return records;
}

}  // namespace korvel
