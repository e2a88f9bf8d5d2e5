// SPDX-License-Identifier: MIT
#include "cli/result_text.h"

#include <charconv>
#include <string_view>

#include "base/result_codes.h"

namespace korvel::cli {
namespace {

// Finds an exit status in the table and returns a short form of its meaning. resultText() takes
// the first row for which holds() is true, so row order decides if two overlap. numberOf() reads
// each bound, as hexadecimal after "0x" and else as decimal, and gives -1 when there are no
// digits.
int numberOf(std::string_view text) {
    int value = -1;
    const int base = text.rfind("0x", 0) == 0 ? 16 : 10;
    if (base == 16) text.remove_prefix(2);
    std::from_chars(text.data(), text.data() + text.size(), value, base);
    return value;
}

// The table writes a status as "3", "0x31-0x36" or "0x60, 0x62, 0x64".
bool holds(std::string_view statuses, int exitCode) {
    while (!statuses.empty()) {
        const std::size_t comma = statuses.find(',');
        std::string_view item = statuses.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        const std::size_t dash = item.find('-');
        const int low = numberOf(item.substr(0, dash));
        // A lone number is a range of one: "3" gives 3 to 3, while "0x31-0x36" gives 49 to 54.
        const int high = dash == std::string_view::npos ? low : numberOf(item.substr(dash + 1));
        if (exitCode >= low && exitCode <= high) return true;
        statuses =
            comma == std::string_view::npos ? std::string_view{} : statuses.substr(comma + 1);
    }
    return false;
}

std::string shortened(std::string_view meaning) {
    meaning = meaning.substr(0, meaning.find_first_of(":;"));
    std::string text(meaning);
    // The cut above may have taken the ')' away; the rest of the text then goes, so "bad (a; b)"
    // becomes "bad".
    if (const std::size_t open = text.find(" ("); open != std::string::npos) {
        const std::size_t close = text.find(')', open);
        text.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    }
    return text;
}

}  // namespace

std::string resultText(int exitCode) {
    for (const ExitStatusRow& row : kExitStatusTable)
        if (holds(row.status, exitCode)) return shortened(row.meaning);
    return "failed with exit status " + std::to_string(exitCode);
}

}  // namespace korvel::cli
