// SPDX-License-Identifier: MIT
// The columns of a unit record in one table: name, kind, the schema version
// that added it, and how its value is read from and put into a UnitRecord.
// The SQL of both stores, the migrations and the history formats are made
// from it, so a new field is one row here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "records/unit_record.h"

namespace korvel {

// The schema this program writes. Each version only adds columns (and, in
// the local file, tables), so an older program can still append to a newer
// database.
inline constexpr int kRecordSchemaVersion = 4;

enum class ColumnKind { Text, Integer, Real, Blob };

// A column's value; monostate is SQL NULL.
using FieldValue = std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>>;

struct RecordColumn {
    const char* name;
    ColumnKind kind;
    int since;  // the schema version that added the column
    FieldValue (*get)(const UnitRecord& record);
    void (*set)(UnitRecord& record, const FieldValue& value);
};

// Every column, in the order of the history's CSV and JSON output.
std::span<const RecordColumn> recordColumns();

// The columns that schema version `version` added.
std::vector<const RecordColumn*> columnsAddedIn(int version);

// "col1, col2, ..." of every column, for INSERT and SELECT.
std::string columnList();

// The value as text for a person or a CSV cell: numbers in decimal, a blob
// in lower-case hex, NULL as the empty text.
std::string fieldText(const FieldValue& value);

}  // namespace korvel
