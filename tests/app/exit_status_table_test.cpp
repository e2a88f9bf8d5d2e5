// SPDX-License-Identifier: MIT
// The exit statuses are told in four places: --help, the README and the two
// manual pages. All of them must say what the one table in the code says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_options.h"
#include "base/result_codes.h"

namespace korvel {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

std::string readSource(const std::string& relative) {
    std::ifstream in(std::filesystem::path(KORVEL_SOURCE_DIR) / relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The table as the code holds it; a manual page starts each meaning as a
// sentence, with a capital.
Rows codeTable(bool sentences = false) {
    Rows rows;
    for (const ExitStatusRow& row : kExitStatusTable) {
        std::string meaning(row.meaning);
        if (sentences)
            meaning[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(meaning[0])));
        rows.emplace_back(exitStatusLabel(row.status), meaning);
    }
    return rows;
}

Rows readmeTable() {
    const std::string readme = readSource("README.md");
    std::stringstream lines(readme.substr(readme.find("| exit status | meaning |")));
    std::string line;
    std::getline(lines, line);  // the head
    std::getline(lines, line);  // its rule
    Rows rows;
    while (std::getline(lines, line) && line.rfind("| ", 0) == 0) {
        const std::size_t bar = line.find(" | ", 2);
        rows.emplace_back(line.substr(2, bar - 2), line.substr(bar + 3, line.size() - bar - 5));
    }
    return rows;
}

// A manual page's EXIT STATUS entries: ".TP", ".B \"status\"", then the
// meaning up to the next request, as one sentence with its full stop.
Rows manualTable(const std::string& page) {
    const std::string text = readSource("man/" + page);
    const std::size_t begin = text.find(".SH EXIT STATUS");
    const std::size_t end = text.find("\n.SH", begin + 1);
    std::stringstream lines(text.substr(begin, end - begin));
    auto plain = [](std::string s) {
        for (std::size_t at = s.find("\\-"); at != std::string::npos; at = s.find("\\-", at))
            s.erase(at, 1);
        return s;
    };
    Rows rows;
    std::string line;
    while (std::getline(lines, line)) {
        if (line != ".TP") continue;
        std::getline(lines, line);
        EXPECT_EQ(line.rfind(".B \"", 0), 0u) << page << ": " << line;
        std::string status = plain(line.substr(4, line.size() - 5));
        std::string meaning;
        while (lines.peek() != '.' && std::getline(lines, line))
            meaning += (meaning.empty() ? "" : " ") + plain(line);
        EXPECT_EQ(meaning.back(), '.') << page << ": " << meaning;
        meaning.pop_back();
        rows.emplace_back(status, meaning);
    }
    return rows;
}

TEST(ExitStatusTable, ReadmeAndManualPagesSayWhatTheCodeSays) {
    EXPECT_EQ(readmeTable(), codeTable());
    EXPECT_EQ(manualTable("korvel-dl-cli.1"), codeTable(true));
    EXPECT_EQ(manualTable("korvel-dl.1"), codeTable(true));
}

// Shells print the status in decimal: codes above 9 are given both ways.
TEST(ExitStatusTable, CodesAboveNineAreShownInHexAndDecimal) {
    const std::pair<const char*, const char*> cases[] = {
        {"3", "3"},
        {"0x72", "0x72 (114)"},
        {"64", "0x40 (64)"},
        {"0x31-0x36", "0x31-0x36 (49-54)"},
        {"0x60, 0x62, 0x64, 0x65", "0x60, 0x62, 0x64, 0x65 (96, 98, 100, 101)"},
    };
    for (const auto& [status, label] : cases) EXPECT_EQ(exitStatusLabel(status), label);
}

TEST(ExitStatusTable, HelpShowsEveryRowWithinEightyColumns) {
    const std::string help = helpText(Program::Terminal);
    // Unwrapped, each row is its status, blanks, then the meaning's words.
    std::string flat;
    std::stringstream lines(help.substr(help.find("Exit status (")));
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_LT(line.size(), 80u) << line;
        const bool continued = line.rfind(std::string(13, ' '), 0) == 0;
        flat += (continued ? " " + line.substr(13) : "\n" + line);
    }
    for (const ExitStatusRow& row : kExitStatusTable) {
        std::string expected = "\n  " + exitStatusLabel(row.status);
        expected.resize(std::max<std::size_t>(expected.size() + 1, 14), ' ');
        EXPECT_NE(flat.find(expected + std::string(row.meaning) + "\n"), std::string::npos)
            << row.status;
    }
}

}  // namespace
}  // namespace korvel
