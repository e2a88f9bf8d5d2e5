// SPDX-License-Identifier: MIT
#include "records/record_schema.h"

#include "records/record_columns.h"

namespace korvel {
namespace {

// Builds the SQL text for both dialects from the column table and runs none of it. schemaSteps
// gives the statements that lift a database from the version before to the one asked for; they
// must run in rising order, as later ones alter the table that version 1 creates. insertStatement
// and historyStatement leave placeholders that the caller fills in the same order.
const char* typeName(SqlDialect dialect, ColumnKind kind) {
    const bool pg = dialect == SqlDialect::Postgres;
    switch (kind) {
        case ColumnKind::Text:
            return "TEXT";
        case ColumnKind::Integer:
            return pg ? "BIGINT" : "INTEGER";
        case ColumnKind::Real:
            return pg ? "DOUBLE PRECISION" : "REAL";
        case ColumnKind::Blob:
            return pg ? "BYTEA" : "BLOB";
    }
    return "TEXT";
}

// PostgreSQL numbers its parameters, as in "$2", while a plain "?" counts by its position in the
// statement.
std::string placeholder(SqlDialect dialect, int number) {
    return dialect == SqlDialect::Postgres ? "$" + std::to_string(number) : "?";
}

}  // namespace

std::vector<std::string> schemaSteps(SqlDialect dialect, int version) {
    std::vector<std::string> steps;
    if (version == 1) {
        std::string create = "CREATE TABLE unit_records (seq ";
        create += dialect == SqlDialect::Postgres ? "BIGSERIAL PRIMARY KEY"
                                                  : "INTEGER PRIMARY KEY AUTOINCREMENT";
        // Only the columns of version 1 go in here, even for a new database; the others follow
        // through ALTER TABLE.
        for (const RecordColumn* c : columnsAddedIn(1))
            create += std::string(", ") + c->name + " " + typeName(dialect, c->kind);
        steps.push_back(create + ")");
        steps.emplace_back(
            "CREATE UNIQUE INDEX unit_records_record_id ON unit_records (record_id)");
        steps.emplace_back(
            "CREATE INDEX unit_records_serial ON unit_records (serial_number, started_at)");
        return steps;
    }
    for (const RecordColumn* c : columnsAddedIn(version))
        steps.push_back(std::string("ALTER TABLE unit_records ADD COLUMN ") + c->name + " " +
                        typeName(dialect, c->kind));
    if (version == 2 && dialect == SqlDialect::Sqlite)
        steps.emplace_back(
            "CREATE TABLE outbox (seq INTEGER PRIMARY KEY REFERENCES unit_records (seq) "
            "ON DELETE CASCADE, server TEXT NOT NULL)");
    return steps;
}

std::string insertStatement(SqlDialect dialect) {
    std::string values;
    const int count = static_cast<int>(recordColumns().size());
    for (int i = 1; i <= count; ++i) {
        if (i > 1) values += ", ";
        values += placeholder(dialect, i);
    }
    return "INSERT INTO unit_records (" + columnList() + ") VALUES (" + values +
           ") ON CONFLICT (record_id) DO NOTHING";
}

std::string historyStatement(SqlDialect dialect, bool oneSerial, bool limited) {
    std::string inner = "SELECT seq, " + columnList() + " FROM unit_records";
    if (oneSerial) inner += " WHERE serial_number = " + placeholder(dialect, 1);
    // Newest first, so that the limit keeps the latest records; the outer query then restores
    // rising order. With starts 1, 2, 3 and a limit of 2, this picks 3 and 2, and the result reads
    // 2, 3. seq settles equal start times.
    inner += " ORDER BY started_at DESC, seq DESC";
    if (limited) inner += " LIMIT " + placeholder(dialect, oneSerial ? 2 : 1);
    return "SELECT " + columnList() + " FROM (" + inner + ") AS newest ORDER BY started_at, seq";
}

}  // namespace korvel
