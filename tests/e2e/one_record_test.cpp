// SPDX-License-Identifier: MIT
// One run reads the same in every view. The manual page lists the record's
// fields with their types; the column table, the result event of --json and
// --history --json and --csv follow that list, and a download onto a
// receiver whose production block reads erased (the case where the hardware
// version read and the one written differ) tells each shared fact alike in
// the result and receiver events, the history as JSON, CSV and table, and a
// station's plain lines and table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "records/record_columns.h"
#include "sim/sample_firmware.h"
#include "support/cli_process.h"
#include "support/download_scenario.h"
#include "support/temp_dir.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

struct ManualField {
    std::string name;
    std::string type;  // text, integer, real, bytes
    bool inResult = false;
    friend bool operator==(const ManualField&, const ManualField&) = default;
};

// The fields of UNIT RECORDS in the manual page: ".TP", then
// '.BR name " (type)"' or '.BR name " (type, result)"'.
std::vector<ManualField> manualFields() {
    std::ifstream in(fs::path(KORVEL_SOURCE_DIR) / "man" / "korvel-dl-cli.1");
    std::stringstream page;
    page << in.rdbuf();
    const std::string text = page.str();
    const std::size_t begin = text.find(".SH UNIT RECORDS");
    const std::size_t end = text.find("\n.SH", begin + 1);
    std::istringstream lines(text.substr(begin, end - begin));
    const std::regex entry(R"re(^\.BR ([a-z0-9_]+) " \(([a-z]+)(, result)?\)"$)re");
    std::vector<ManualField> fields;
    std::string line;
    for (std::string previous; std::getline(lines, line); previous = line) {
        std::smatch m;
        if (previous == ".TP" && std::regex_match(line, m, entry))
            fields.push_back({m[1], m[2], m[3].matched});
    }
    return fields;
}

const char* typeOf(ColumnKind kind) {
    switch (kind) {
        case ColumnKind::Text:
            return "text";
        case ColumnKind::Integer:
            return "integer";
        case ColumnKind::Real:
            return "real";
        case ColumnKind::Blob:
            return "bytes";
    }
    return "";
}

// The JSON value has the type the manual gives the field.
bool hasType(const json& value, const std::string& type) {
    if (type == "text") return value.is_string();
    if (type == "integer") return value.is_null() || value.is_number_integer();
    if (type == "real") return value.is_number();
    if (type == "bytes") return value.is_null() || value.is_string();
    return false;
}

// The fields a result event has beside the record's.
const std::set<std::string> kEventOnly{"event", "time", "status_hex", "result", "flash_touched"};

// The measured fields: each view measures its own run, so they agree in
// form, not in value.
const std::set<std::string> kMeasured{"started_at", "ended_at", "seconds"};

bool isUtcTime(const json& value) {
    static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    return value.is_string() && std::regex_match(value.get<std::string>(), form);
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<json> events(const std::string& out, const std::string& name) {
    std::vector<json> found;
    for (const std::string& line : linesOf(out)) {
        json event = json::parse(line, nullptr, false);
        if (event.is_object() && event["event"] == name) found.push_back(std::move(event));
    }
    return found;
}

// A table's row as heading -> cell: headings are parted by two blanks or
// more, and a cell lies under its heading up to the next one.
std::map<std::string, std::string> tableRow(const std::string& text, const std::string& heading,
                                            const std::string& rowStart) {
    const std::vector<std::string> lines = linesOf(text);
    std::map<std::string, std::string> row;
    const auto head = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.rfind(heading, 0) == 0; });
    if (head == lines.end()) return row;
    const auto line = std::find_if(head + 1, lines.end(),
                                   [&](const std::string& l) { return l.rfind(rowStart, 0) == 0; });
    if (line == lines.end()) return row;
    std::vector<std::pair<std::string, std::size_t>> columns;
    const std::regex cell(R"(\S+( \S+)*)");
    for (auto it = std::sregex_iterator(head->begin(), head->end(), cell);
         it != std::sregex_iterator(); ++it)
        columns.emplace_back(it->str(), static_cast<std::size_t>(it->position()));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::size_t from = columns[i].second;
        const std::size_t to = i + 1 < columns.size() ? columns[i + 1].second : std::string::npos;
        std::string value = from < line->size() ? line->substr(from, to - from) : "";
        while (!value.empty() && value.back() == ' ') value.pop_back();
        row[columns[i].first] = value;
    }
    return row;
}

// A CSV line without quoted cells, which this run's values never need.
std::vector<std::string> csvCells(const std::string& line) {
    std::vector<std::string> cells(1);
    for (const char c : line) {
        if (c == ',')
            cells.emplace_back();
        else
            cells.back() += c;
    }
    return cells;
}

TEST(RecordFields, TheManualListsEveryColumnInOrderWithItsType) {
    std::vector<ManualField> fromCode;
    for (const RecordColumn& c : recordColumns()) fromCode.push_back({c.name, typeOf(c.kind)});
    std::vector<ManualField> manual = manualFields();
    for (ManualField& f : manual) f.inResult = false;
    EXPECT_EQ(manual, fromCode);
}

class OneRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvsim::writeSampleFirmware((dir_ / "fw.s3").string()));
        writeSettings(dir_, "");
    }

    // A download onto a receiver whose production block reads erased.
    CliProcess::Result onErasedReceiver(const std::string& link,
                                        const std::vector<std::string>& arguments) {
        kvsim::SimOptions options = receiverInService(dir_ / link);
        options.prodBlock = std::vector<uint8_t>(64, 0xFF);
        kvsim::Simulator sim(options);
        sim.start();
        std::vector<std::string> words = arguments;
        for (std::string& word : words)
            if (word == "PORT") word = options.linkPath;
        CliProcess cli(dir_, words);
        CliProcess::Result result = cli.wait();
        sim.stop();
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        return result;
    }

    CliProcess::Result run(const std::vector<std::string>& arguments) const {
        CliProcess cli(dir_, arguments, "history");
        CliProcess::Result result = cli.wait();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result;
    }

    TempDir tmp_;
    const fs::path dir_ = tmp_.path();
};

TEST_F(OneRecord, EveryViewTellsTheRunAlike) {
    const std::string port = (dir_ / "tty").string();
    const CliProcess::Result download =
        onErasedReceiver("tty", {"fw.s3", "--port", "PORT", "--batch", "--faster", "--json"});
    const std::vector<json> results = events(download.out, "result");
    const std::vector<json> receivers = events(download.out, "receiver");
    ASSERT_EQ(results.size(), 1u) << download.out;
    ASSERT_EQ(receivers.size(), 1u) << download.out;
    // Copies: a field a view lacks reads as null and fails below.
    json result = results[0];
    json receiver = receivers[0];

    const std::vector<std::string> history = linesOf(run({"--history", "--json"}).out);
    ASSERT_EQ(history.size(), 1u);
    json record = json::parse(history[0]);
    const std::vector<std::string> csv = linesOf(run({"--history", "--csv"}).out);
    ASSERT_EQ(csv.size(), 2u);
    const std::vector<std::string> csvNames = csvCells(csv[0]);
    const std::vector<std::string> csvValues = csvCells(csv[1]);

    // The manual's list is the schema of each view.
    const std::vector<ManualField> fields = manualFields();
    std::vector<std::string> recordKeys;
    for (const auto& [key, value] : record.items()) recordKeys.push_back(key);
    std::vector<std::string> names;
    std::set<std::string> resultKeys = kEventOnly;
    for (const ManualField& f : fields) {
        names.push_back(f.name);
        if (f.inResult) resultKeys.insert(f.name);
    }
    EXPECT_EQ(recordKeys, names);
    EXPECT_EQ(csvNames, names);
    std::set<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.insert(key);
    EXPECT_EQ(keys, resultKeys);

    ASSERT_EQ(csvValues.size(), fields.size()) << csv[1];
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const ManualField& f = fields[i];
        const json stored = record[f.name];
        SCOPED_TRACE(f.name + ": " + stored.dump());
        EXPECT_TRUE(hasType(stored, f.type));
        // A CSV cell is the same value; numbers in decimal.
        if (stored.is_null()) {
            EXPECT_EQ(csvValues[i], "");
        } else if (stored.is_number_float()) {
            EXPECT_DOUBLE_EQ(std::stod(csvValues[i]), stored.get<double>());
        } else if (stored.is_number()) {
            EXPECT_EQ(csvValues[i], stored.dump());
        } else {
            EXPECT_EQ(csvValues[i], stored.get<std::string>());
        }
        if (!f.inResult) continue;
        EXPECT_TRUE(hasType(result[f.name], f.type)) << result[f.name];
        if (kMeasured.count(f.name) == 0) {
            EXPECT_EQ(result[f.name], stored);
        }
    }
    for (json* view : {&result, &record})
        for (const char* name : {"started_at", "ended_at"}) EXPECT_TRUE(isUtcTime((*view)[name]));
    EXPECT_GT(result["seconds"].get<double>(), 0);
    EXPECT_GT(record["seconds"].get<double>(), 0);

    // What the receiver held and what it holds now.
    EXPECT_EQ(record["serial_number"], "");
    EXPECT_EQ(record["hardware_version_read"], 0xFFFFFFFFu);
    EXPECT_EQ(record["hardware_version"], 0x161);
    EXPECT_EQ(record["update_counter_before"], 0xFFFF);
    EXPECT_EQ(record["update_counter_after"], 1);
    EXPECT_EQ(record["firmware_path"], (fs::canonical(dir_) / "fw.s3").string());
    EXPECT_EQ(record["port"], port);
    EXPECT_EQ(record["bytes_sent"], kvsim::kSampleFirmwareSize);
    EXPECT_EQ(record["sectors_written"], 11);
    EXPECT_EQ(record["status"], 0);
    EXPECT_EQ(record["status_text"], "written");
    EXPECT_EQ(record["exit_status"], 0);
    EXPECT_EQ(result["port"], port);
    // The receiver event comes as the block is read: what was read then is
    // what the record keeps; what is written is not known yet or the same.
    for (const char* name :
         {"serial_number", "hardware_version_read", "update_counter_before", "prod_block"})
        EXPECT_EQ(receiver[name], record[name]) << name;
    for (const char* name : {"hardware_version", "update_counter_after"})
        EXPECT_TRUE(receiver[name].is_null() || receiver[name] == record[name]) << name;

    // A person reads the hardware version in hex, as read and as written.
    const std::string hardware = hex(record["hardware_version_read"].get<uint32_t>()) + " -> " +
                                 hex(record["hardware_version"].get<uint32_t>());
    EXPECT_EQ(hardware, "0xFFFFFFFF -> 0x161");
    const std::string table = run({"--history"}).out;
    const auto row = tableRow(table, "Started (UTC)", record["started_at"].get<std::string>());
    EXPECT_EQ(row.at("HW"), hardware) << table;
    EXPECT_EQ(row.at("Serial"), "-") << table;
    EXPECT_EQ(row.at("Counter"), "65535 -> 1") << table;
    EXPECT_EQ(row.at("Result"), record["status_text"]) << table;

    // A station's run of the same kind: its lines and table, and its record.
    const std::string stationPort = (dir_ / "tty2").string();
    const CliProcess::Result station =
        onErasedReceiver("tty2", {"--station", "-p", "PORT", "--batch", "--faster", "fw.s3"});
    const std::vector<std::string> both = linesOf(run({"--history", "--json"}).out);
    ASSERT_EQ(both.size(), 2u);
    json second = json::parse(both[1]);
    // Apart from what names this run and its port, the same facts.
    const std::set<std::string> ownToTheRun{"record_id", "port", "port_by_id"};
    for (const ManualField& f : fields) {
        if (kMeasured.count(f.name) == 0 && ownToTheRun.count(f.name) == 0) {
            EXPECT_EQ(second[f.name], record[f.name]) << f.name;
        }
    }
    EXPECT_EQ(second["port"], stationPort);
    const auto stationRow = tableRow(station.out, "PORT", stationPort + " ");
    EXPECT_EQ(stationRow.at("SERIAL"), "") << station.out;
    EXPECT_EQ(stationRow.at("HARDWARE"), hardware) << station.out;
    EXPECT_EQ(stationRow.at("EXIT"), std::to_string(second["exit_status"].get<int>()));
    EXPECT_EQ(stationRow.at("SKIPPED"), std::to_string(second["sectors_skipped"].get<int>()));
    // The plain line comes as the block is read: the version read at least.
    const std::string said = stationPort + ": receiver, hardware " +
                             hex(second["hardware_version_read"].get<uint32_t>());
    const std::vector<std::string> lines = linesOf(station.out);
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.rfind(said, 0) == 0; });
    ASSERT_NE(line, lines.end()) << station.out;
    EXPECT_TRUE(*line == said || *line == said + " -> 0x161") << *line;
}

}  // namespace
}  // namespace korvel::test
