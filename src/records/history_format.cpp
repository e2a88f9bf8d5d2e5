// SPDX-License-Identifier: MIT
#include "records/history_format.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/output.h"
#include "base/receiver_text.h"
#include "records/record_columns.h"
#include "records/record_text.h"

namespace korvel {
namespace {

// Turns unit records into one string in the format asked for. formatHistory picks the writer: the
// table takes its cells from historyTableColumns, a selection of fields made readable, while JSON
// lines and CSV both walk recordColumns, so a column added there shows up in both without a change
// here. Each format treats odd text in its own way: the table passes cells through
// escapeReceiverText, CSV quotes them and disarms formulas, and JSON leaves escaping to the
// library.
std::string orDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// The first reading decides: without it the cell is "-", whatever the second holds. 41 and then 42
// give "41 -> 42", and 41 alone gives "41".
std::string counterText(const UnitRecord& r) {
    if (!r.updateCounterBefore) return "-";
    std::string text = std::to_string(*r.updateCounterBefore);
    if (r.updateCounterAfter) text += " -> " + std::to_string(*r.updateCounterAfter);
    return text;
}

// A CSV cell: quoted when it holds a separator, a quote or a line end.
std::string csvCell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote inside a quoted cell is written twice, so that a reader does not take it for the
        // cell's end: 5" becomes "5""".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// A text that a spreadsheet would take for a formula (=, +, -, @, or a tab
// or carriage return before one) is kept as text by a leading quote.
std::string spreadsheetText(const FieldValue& value) {
    std::string text = fieldText(value);
    // Only text values are checked. A number such as -5 starts with a minus as well, but has to
    // stay a number.
    if (std::holds_alternative<std::string>(value) && !text.empty() &&
        std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos)
        text.insert(0, 1, '\'');
    return text;
}

// Integers and doubles stay JSON numbers and NULL becomes null. What is left goes through
// fieldText, so a blob appears as a string of hex digits.
nlohmann::ordered_json jsonValue(const FieldValue& value) {
    if (const auto* i = std::get_if<int64_t>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (std::holds_alternative<std::monostate>(value)) return nullptr;
    return fieldText(value);
}

std::string table(const std::vector<UnitRecord>& records) {
    if (records.empty()) return "No records.\n";
    const auto& columns = historyTableColumns();
    std::vector<std::vector<std::string>> rows(1);
    for (const HistoryTableColumn& c : columns) rows[0].emplace_back(c.heading);
    for (const UnitRecord& r : records) {
        rows.emplace_back();
        // A file name or a receiver's text must not drive the terminal.
        for (const HistoryTableColumn& c : columns)
            rows.back().push_back(escapeReceiverText(c.text(r)));
    }
    // Widths count bytes and include the heading row, so a column is never narrower than its
    // heading.
    std::vector<std::size_t> widths(columns.size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The last cell gets no padding. For the others the width is the column's maximum, so
            // the subtraction cannot go below zero: a cell of 4 in a column of 6 is followed by 4
            // blanks.
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}

std::string jsonLines(const std::vector<UnitRecord>& records) {
    std::string text;
    for (const UnitRecord& r : records) {
        nlohmann::ordered_json line = nlohmann::ordered_json::object();
        for (const RecordColumn& c : recordColumns()) line[c.name] = jsonValue(c.get(r));
        // By default dump throws on text that is not valid UTF-8. The replace handler writes
        // U+FFFD instead, so one odd file name does not cost the whole output. The indent of -1
        // keeps each record on one line.
        text += line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }
    return text;
}

std::string csvLine(const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + csvCell(cells[i]);
    return line + "\r\n";
}

std::string csv(const std::vector<UnitRecord>& records) {
    std::vector<std::string> names;
    for (const RecordColumn& c : recordColumns()) names.emplace_back(c.name);
    std::string text = csvLine(names);
    for (const UnitRecord& r : records) {
        std::vector<std::string> cells;
        for (const RecordColumn& c : recordColumns()) cells.push_back(spreadsheetText(c.get(r)));
        text += csvLine(cells);
    }
    return text;
}

}  // namespace

const std::vector<HistoryTableColumn>& historyTableColumns() {
    static const std::vector<HistoryTableColumn> columns{
        {"Started (UTC)", [](const UnitRecord& r) { return orDash(r.startedAt); }},
        {"Serial", [](const UnitRecord& r) { return orDash(r.serialNumber); }},
        {"HW",
         [](const UnitRecord& r) {
             return orDash(hardwareVersionText(r.hardwareVersionRead, r.hardwareVersion));
         }},
        {"Counter", counterText},
        {"Firmware",
         [](const UnitRecord& r) {
             return orDash(std::filesystem::path(r.firmwarePath).filename().string());
         }},
        {"Result", [](const UnitRecord& r) { return orDash(r.statusText); }},
        {"Seconds", [](const UnitRecord& r) { return formatMessage("%.1f", r.seconds); }},
        {"Host", [](const UnitRecord& r) { return orDash(r.host); }},
        // Where a watching station flashed the unit, with the port.
        {"Port",
         [](const UnitRecord& r) {
             return r.slot.empty() ? orDash(r.port) : r.port + " (slot " + r.slot + ")";
         }},
    };
    return columns;
}

std::string formatHistory(const std::vector<UnitRecord>& records, HistoryFormat format) {
    switch (format) {
        case HistoryFormat::Table:
            return table(records);
        case HistoryFormat::JsonLines:
            return jsonLines(records);
        case HistoryFormat::Csv:
            return csv(records);
    }
    // Reached only by a value outside the enumeration.
    return {};
}

}  // namespace korvel
