// SPDX-License-Identifier: MIT
// Where the records of a run go: the local SQLite file (by default
// $XDG_DATA_HOME/korvel-dl/units.sqlite, or "sqlite:PATH") or a PostgreSQL
// server ("postgresql://..." or "postgres://..."), as --records and the
// settings key Records name it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel_token.h"
#include "records/record_store.h"

namespace korvel {

struct RecordsTarget {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    // The local file: where the records are kept, or where a server's
    // records wait while it cannot be reached (the default file).
    std::filesystem::path file;
    std::string url;  // Postgres, with its password if it has one
};

// $XDG_DATA_HOME/korvel-dl/units.sqlite, by default under ~/.local/share.
std::filesystem::path defaultRecordsPath();

// The target a text names; an empty text is the default file. nullopt and
// one line saying what is accepted when the text names none.
std::optional<RecordsTarget> parseRecordsTarget(std::string_view text, std::string& error);

// The URL with its password taken out (user:secret@ and password=...), so
// that it can be logged and stored.
std::string withoutPassword(std::string_view url);

// How the target is named in the log: the file's path, or the URL without
// its password.
std::string describeTarget(const RecordsTarget& target);

// Where a record waits while its place cannot take it: for a server the
// local file, for a file a spool of its own under the state directory.
std::filesystem::path waitingFile(const RecordsTarget& target);

// Opens the store: the file or the server, with waitingFile as the place
// where records wait while it cannot take them. A place that cannot be
// reached is not a failure here: its records are kept locally. nullptr and
// the reason when the file cannot be opened.
// A stop (when given) ends every wait for a server.
std::unique_ptr<RecordStore> openRecordStore(const RecordsTarget& target, std::string& error,
                                             const CancelToken* stop = nullptr);

// Opens the store and appends the record: stored, kept to wait, or failed;
// error says why it waits or failed.
AppendResult appendRecord(const RecordsTarget& target, const UnitRecord& record, std::string& error,
                          const CancelToken* stop = nullptr);

}  // namespace korvel
