// SPDX-License-Identifier: MIT
// The SQL that builds the records schema, one version at a time, for both
// stores: made from the column table, with each database's own types.
#pragma once

#include <string>
#include <vector>

namespace korvel {

enum class SqlDialect { Sqlite, Postgres };

// The statements that take a database from schema version `version` - 1 to
// `version` (1 creates the table). The local SQLite file also gets the
// outbox of records that wait for a server.
std::vector<std::string> schemaSteps(SqlDialect dialect, int version);

// "INSERT INTO unit_records (...) VALUES (...)" with one placeholder per
// column ("?" or "$n"); a record already there (same record_id) is left as
// it is.
std::string insertStatement(SqlDialect dialect);

// The select of the history: every column, oldest first; of one serial
// number (the first placeholder) or of all; when limited, the newest so many
// (the next placeholder).
std::string historyStatement(SqlDialect dialect, bool oneSerial, bool limited);

}  // namespace korvel
