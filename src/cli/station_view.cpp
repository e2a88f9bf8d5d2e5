// SPDX-License-Identifier: MIT
#include "cli/station_view.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

#include "base/elapsed_text.h"
#include "base/output.h"
#include "records/record_text.h"

namespace korvel::cli {
namespace {

constexpr std::size_t kSerialWidth = 12;
constexpr std::size_t kStageWidth = 13;  // "Erase & Write"

// Pads with spaces but never cuts: a text longer than width comes back whole and pushes the rest
// of its line to the right.
std::string padded(std::string_view text, std::size_t width) {
    std::string cell(text);
    if (cell.size() < width) cell.resize(width, ' ');
    return cell;
}

// The result as the station tells it: the child's words, which attempt
// brought it, and whether a failed receiver holds part of the new firmware.
std::string resultCell(const PortRun& run) {
    std::string text = run.result;
    if (run.attempts > 1) text += formatMessage(" (attempt %d)", run.attempts);
    // A run without an exit code counts as 0 here, so "partly written" appears only once a nonzero
    // status is known.
    if (run.flashTouched && run.exitCode.value_or(0) != 0) text += ", partly written";
    return text;
}

}  // namespace

std::string exitStatusText(int exitCode) {
    // Stage 1 to 7 with a detail; 64 is the bad command line.
    if (exitCode >= 0x10 && exitCode < 0x80 && exitCode != 64)
        return formatMessage("0x%02X", exitCode);
    return std::to_string(exitCode);
}

std::string liveLine(const PortRun& run, std::size_t portWidth, std::size_t width) {
    std::string line =
        padded(run.shownName(), portWidth) + "  " + padded(run.serialNumber, kSerialWidth);
    // An exit code marks the run as finished: its result and total time then take the place of
    // stage, percentage, rate and time left.
    if (run.exitCode) {
        line += "  " + resultCell(run) + "  exit " + exitStatusText(*run.exitCode) + "  " +
                elapsedText(run.seconds);
    } else {
        // Until a stage is known the cell says "starting", padded like a stage name so that the
        // percentages stay in one column.
        line += "  " + padded(run.stage.empty() ? "starting" : run.stage, kStageWidth) +
                formatMessage("  %3d%%", run.percent);
        if (run.rate) line += formatMessage("  %5.1f kB/s", *run.rate / 1000);
        if (run.secondsLeft) line += "  " + elapsedText(*run.secondsLeft) + " left";
    }
    // redrawLines counts one terminal row a line; a line that wrapped would make it move up too
    // few rows and leave old text behind.
    if (line.size() > width) line.resize(width);
    return line;
}

std::string idleSlotLine(const PortRun& run, std::string_view state, std::size_t nameWidth,
                         std::size_t width) {
    std::string line = padded(run.shownName(), nameWidth) + "  " + std::string(state);
    // The slot's previous result stays readable beside its state; a run that has no exit code adds
    // nothing.
    if (run.exitCode) line += " (last: " + resultCell(run) + ")";
    if (line.size() > width) line.resize(width);
    return line;
}

std::string redrawLines(const std::vector<std::string>& lines, std::size_t shownBefore) {
    std::string text;
    // Moves the cursor up over the rows drawn last time, so shownBefore must be their number and
    // nothing may be printed in between. The check matters on the first draw: terminals take a
    // count of 0 as 1.
    if (shownBefore > 0) text += formatMessage("\033[%zuA", shownBefore);
    // Each row is erased before it is written, or a shorter line would keep the tail of the longer
    // one it replaces.
    for (const std::string& line : lines) text += "\r\033[K" + line + "\n";
    return text;
}

// Turns one child event into a line of plain output, or into an empty string when there is nothing
// to tell. previousPercent is the percentage before this event; the caller has to keep it.
std::string eventLine(std::string_view port, const EventJson& event, int previousPercent) {
    const auto text = [&](const char* key) { return field<std::string>(event, key, ""); };
    const std::string name = text("event");
    std::string said;
    if (name == "start") {
        said = "started";
    } else if (name == "stage") {
        said = text("stage");
    } else if (name == "receiver") {
        said = "receiver";
        if (const std::string serial = text("serial_number"); !serial.empty()) said += " " + serial;
        const std::string hardware =
            hardwareVersionText(optionalField<uint32_t>(event, "hardware_version_read"),
                                optionalField<uint32_t>(event, "hardware_version"));
        if (!hardware.empty()) said += ", hardware " + hardware;
    } else if (name == "progress") {
        // The percentage of the stages before counts other things.
        const int percent = field(event, "percent", 0);
        // Speaks only when a quarter is crossed: from 24 to 52 the quarters go from 0 to 2 and the
        // line says "50%", from 52 to 74 both are 2 and nothing is said.
        if (field(event, "writing", false) && percent / 25 > previousPercent / 25)
            said = formatMessage("%d%%", percent / 25 * 25);
    } else if (name == "message") {
        said = "[" + text("caption") + "] " + text("text");
    } else if (name == "prompt_refused") {
        said = "no one to answer: " + text("caption");
    }
    // Unknown events and progress within the same quarter end here, without even a port name or
    // line break.
    if (said.empty()) return said;
    // A message may span several lines; joined into one, all of it stays behind its port's name.
    std::replace(said.begin(), said.end(), '\n', ' ');
    return std::string(port) + ": " + said + "\n";
}

std::string endLine(const PortRun& run) {
    std::string line = run.shownName();
    if (!run.serialNumber.empty()) line += " (" + run.serialNumber + ")";
    // A run that has no exit code shows as "exit -1".
    return line + ": " + resultCell(run) + ", exit " + exitStatusText(run.exitCode.value_or(-1)) +
           ", " + elapsedText(run.seconds) + "\n";
}

std::string summaryTable(const std::vector<PortRun>& runs) {
    using Row = std::array<std::string, 7>;
    // The headings are an ordinary row, so the widths below allow for them as well as for the
    // cells.
    std::vector<Row> rows{{"PORT", "SERIAL", "HARDWARE", "RESULT", "EXIT", "TIME", "SKIPPED"}};
    for (const PortRun& run : runs)
        rows.push_back({run.port, run.serialNumber,
                        hardwareVersionText(run.hardwareVersionRead, run.hardwareVersionWritten),
                        resultCell(run), exitStatusText(run.exitCode.value_or(-1)),
                        elapsedText(run.seconds), std::to_string(run.sectorsSkipped)});
    // Every row has to be measured before the first is written, since one long cell in the last
    // run widens its column for all.
    std::array<std::size_t, 7> width{};
    for (const Row& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    std::string table;
    for (const Row& row : rows) {
        std::string line;
        // The last column gets width 0, which padded leaves as it is, so lines don't end in
        // spaces.
        for (std::size_t i = 0; i < row.size(); ++i)
            line += (i ? "  " : "") + padded(row[i], i + 1 < row.size() ? width[i] : 0);
        table += line + "\n";
    }
    return table;
}

std::string shellCommand(const std::vector<std::string>& words) {
    std::string command;
    for (const std::string& word : words) {
        if (!command.empty()) command += ' ';
        // An empty word isn't plain: it has to become '' or the shell would drop the argument. The
        // character is taken as unsigned because isalnum is undefined for negative values.
        const bool plain =
            !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
                return std::isalnum(c) ||
                       std::string_view("_@%+=:,./-").find(static_cast<char>(c)) !=
                           std::string_view::npos;
            });
        if (plain) {
            command += word;
            continue;
        }
        command += '\'';
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        for (const char c : word) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += '\'';
    }
    return command;
}

}  // namespace korvel::cli
