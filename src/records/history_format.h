// SPDX-License-Identifier: MIT
// Unit records as --history prints them: a table for a person, JSON lines
// for a program, CSV for a spreadsheet. JSON and CSV carry every column
// under its database name, numbers as numbers (a spreadsheet computes with
// them); the table the few a person looks for, hardware versions in hex
// (record_text.h) and times as recorded.
#pragma once

#include <string>
#include <vector>

#include "records/unit_record.h"

namespace korvel {

enum class HistoryFormat { Table, JsonLines, Csv };

// The table's columns: heading and the text of one record.
struct HistoryTableColumn {
    const char* heading;
    std::string (*text)(const UnitRecord& record);
};
const std::vector<HistoryTableColumn>& historyTableColumns();

// The whole output, each line ending in "\n" (CSV: "\r\n", as spreadsheets
// expect). A table of no records says so in one line; JSON lines of no
// records are empty; CSV always has its heading line.
std::string formatHistory(const std::vector<UnitRecord>& records, HistoryFormat format);

}  // namespace korvel
