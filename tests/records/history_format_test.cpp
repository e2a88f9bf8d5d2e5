// SPDX-License-Identifier: MIT
#include "records/history_format.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "records/record_columns.h"

namespace korvel {
namespace {

// Checks how formatHistory renders unit records as a table, as JSON lines and as CSV. Two fixed
// records feed the tests, one complete and one that stopped early with most fields unset, and each
// call builds a fresh copy that a test may alter. The table is compared as literal text, while
// JSON and CSV are parsed back and held against recordColumns(), so their expected column names
// and order come from that list. An empty history is tried in each format too.
UnitRecord written() {
    UnitRecord r;
    r.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    r.startedAt = "2026-03-01T10:55:30.042Z";
    r.host = "station-7";
    r.port = "/dev/ttyUSB0";
    r.serialNumber = "KV-E2E-0001";
    r.hardwareVersion = 0x161;           // renewed
    r.hardwareVersionRead = 0xFFFFFFFF;  // erased
    r.updateCounterBefore = 7;
    r.updateCounterAfter = 8;
    r.prodBlock = {0x03, 0x7F, 0x13, 0x00};
    r.firmwarePath = "/srv/fw/fw.s3";
    r.statusText = "written";
    r.seconds = 83.25;
    return r;
}

// Serial number, hardware versions, counters and block stay unset here, which yields the dashes in
// the table and the nulls in JSON. The quotes and comma in the path and the line end in the status
// text force CSV to quote.
UnitRecord failedEarly() {
    UnitRecord r;
    r.id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    r.startedAt = "2026-03-01T11:02:00.000Z";
    r.host = "station-7";
    r.port = "COM3";
    r.firmwarePath = "fw \"new\", 2.s3";
    r.status = 0x30001;
    r.statusText = "failed: Error 0x00030001\nPlease contact customer support!";
    r.seconds = 1.5;
    return r;
}

// The cells of a CSV text, as a spreadsheet reads them (RFC 4180).
std::vector<std::vector<std::string>> readCsv(const std::string& text) {
    // One row with one empty cell exists from the start, so rows.back().back() is valid for the
    // first character.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Must come before the test for a closing quote: a doubled quote stands for one, so
            // "fw ""new"", 2.s3" reads as fw "new", 2.s3.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                rows.back().back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                // Commas and line ends inside quotes are data; the newline of a status text lands
                // here.
                rows.back().back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    // Three lines that each end in CRLF open four rows, the last holding one empty cell. Text
    // without the final CRLF would lose a real row here.
    rows.pop_back();  // after the last line end
    return rows;
}

// A column is as wide as its longest cell plus two spaces, with \x0A counting as four characters.
TEST(HistoryFormat, TableShowsWhatAPersonLooksFor) {
    // A line end in a text would break the table: it shows escaped.
    // Times as recorded; the hardware version in hex, as read and as written.
    EXPECT_EQ(
        formatHistory({written(), failedEarly()}, HistoryFormat::Table),
        "Started (UTC)             Serial       HW                   Counter  Firmware        "
        "Result                                                        Seconds  Host       Port\n"
        "2026-03-01T10:55:30.042Z  KV-E2E-0001  0xFFFFFFFF -> 0x161  7 -> 8   fw.s3           "
        "written                                                       83.2     station-7  "
        "/dev/ttyUSB0\n"
        "2026-03-01T11:02:00.000Z  -            -                    -        fw \"new\", 2.s3  "
        "failed: Error 0x00030001\\x0APlease contact customer support!  1.5      station-7  "
        "COM3\n");
    EXPECT_EQ(formatHistory({}, HistoryFormat::Table), "No records.\n");
}

TEST(HistoryFormat, JsonLinesCarryEveryColumnTyped) {
    const std::string text = formatHistory({written(), failedEarly()}, HistoryFormat::JsonLines);
    std::istringstream lines(text);
    std::vector<nlohmann::ordered_json> objects;
    // A raw newline inside a value would split its object here and make the parse throw.
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::ordered_json::parse(line));
    ASSERT_EQ(objects.size(), 2u);
    std::vector<std::string> keys;
    // ordered_json keeps the keys as written, so the comparison covers their order as well.
    for (const auto& [key, value] : objects[0].items()) keys.push_back(key);
    std::vector<std::string> names;
    for (const RecordColumn& c : recordColumns()) names.emplace_back(c.name);
    EXPECT_EQ(keys, names);

    EXPECT_EQ(objects[0]["serial_number"], "KV-E2E-0001");
    EXPECT_EQ(objects[0]["hardware_version"], 0x161);
    EXPECT_EQ(objects[0]["hardware_version_read"], 0xFFFFFFFF);
    // Two lowercase hex digits per byte, leading zeros kept.
    EXPECT_EQ(objects[0]["prod_block"], "037f1300");
    EXPECT_EQ(objects[0]["seconds"], 83.25);
    EXPECT_EQ(objects[0]["faster"], 0);
    EXPECT_TRUE(objects[1]["hardware_version"].is_null());
    EXPECT_TRUE(objects[1]["prod_block"].is_null());
    EXPECT_EQ(objects[1]["status"], 0x30001);
    EXPECT_EQ(objects[1]["status_text"], failedEarly().statusText);
    EXPECT_EQ(objects[1]["firmware_path"], "fw \"new\", 2.s3");
    EXPECT_EQ(formatHistory({}, HistoryFormat::JsonLines), "");
}

TEST(HistoryFormat, JsonLinesSurviveBytesThatAreNoText) {
    UnitRecord r = written();
    r.firmwarePath = "/srv/fw/\xff\xfe.s3";
    const std::string text = formatHistory({r}, HistoryFormat::JsonLines);
    const auto object = nlohmann::json::parse(text);
    // Each of the two invalid bytes becomes its own U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(object["firmware_path"], "/srv/fw/\xEF\xBF\xBD\xEF\xBF\xBD.s3");
}

TEST(HistoryFormat, CsvReadsBackCellForCell) {
    const std::string text = formatHistory({written(), failedEarly()}, HistoryFormat::Csv);
    const auto rows = readCsv(text);
    // Fatal on mismatch, because the loops below index rows 0 to 2.
    ASSERT_EQ(rows.size(), 3u);
    const std::size_t columns = recordColumns().size();
    for (const auto& row : rows) EXPECT_EQ(row.size(), columns);
    for (std::size_t i = 0; i < columns; ++i) {
        EXPECT_EQ(rows[0][i], recordColumns()[i].name);
        EXPECT_EQ(rows[1][i], fieldText(recordColumns()[i].get(written())));
        EXPECT_EQ(rows[2][i], fieldText(recordColumns()[i].get(failedEarly())));
    }
    // CSV is data: a spreadsheet computes with the numbers, so they stay decimal.
    const auto at = [&](const char* name) {
        // Finds the cell by its header, so these checks don't depend on column order.
        for (std::size_t i = 0; i < columns; ++i)
            if (rows[0][i] == name) return rows[1][i];
        return std::string("no column");
    };
    // 0x161 is 256 + 96 + 1 = 353.
    EXPECT_EQ(at("hardware_version"), "353");
    EXPECT_EQ(at("hardware_version_read"), "4294967295");
    // Without records the header line remains, unlike in the other two formats.
    EXPECT_EQ(formatHistory({}, HistoryFormat::Csv), text.substr(0, text.find("\r\n") + 2));
}

// A leading =, +, -, @, tab or carriage return gets an apostrophe in front; the carriage return
// also needs quotes. The plain serial number shows that other cells stay unchanged.
TEST(HistoryFormat, CsvCellsThatASpreadsheetWouldRunStayText) {
    const struct {
        const char* serial;
        const char* cell;
    } rows[] = {
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"+1+2", "'+1+2"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "\"'\r=1\""},
        {"KV-0001", "KV-0001"},
    };
    for (const auto& row : rows) {
        UnitRecord r = written();
        r.serialNumber = row.serial;
        const std::string text = formatHistory({r}, HistoryFormat::Csv);
        const std::string line = text.substr(text.find("\r\n") + 2);
        // The commas on both sides make the whole cell match, not just part of it.
        EXPECT_NE(line.find("," + std::string(row.cell) + ","), std::string::npos)
            << row.serial << ": " << line;
    }
}

}  // namespace
}  // namespace korvel
