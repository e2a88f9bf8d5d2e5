// SPDX-License-Identifier: MIT
// What a station shows of its ports: one live line a port on a terminal,
// plain event lines otherwise, the table at the end and the command that
// runs the failed ports again. Texts only; the station writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/port_run.h"

namespace korvel::cli {

// An exit status as the help lists it: a failed download's stage and
// detail in hex ("0x51"), the others in decimal.
std::string exitStatusText(int exitCode);

// The line of a port while it runs or once it has ended, cut to width:
// port, serial number, stage, percent, rate and time left, or the result.
std::string liveLine(const PortRun& run, std::size_t portWidth, std::size_t width);

// The line of a slot with no download to show: its name and state word,
// with the last unit's result while the slot keeps it.
std::string idleSlotLine(const PortRun& run, std::string_view state, std::size_t nameWidth,
                         std::size_t width);

// Redraws the block of live lines in place: the cursor goes up over the
// shownBefore lines drawn last time, each line is cleared and written.
std::string redrawLines(const std::vector<std::string>& lines, std::size_t shownBefore);

// The plain line that an event of a port's child is worth, "PORT: ...", or
// empty. previousPercent: the port's percent before this event; the writing
// of the flash is told at each quarter.
std::string eventLine(std::string_view port, const EventJson& event, int previousPercent);

// The line when a port's child has ended: its result, exit status and time.
std::string endLine(const PortRun& run);

// PORT SERIAL HARDWARE RESULT EXIT TIME SKIPPED, one row a port.
std::string summaryTable(const std::vector<PortRun>& runs);

// The words as a shell command line, each quoted where the shell would
// otherwise split or expand it.
std::string shellCommand(const std::vector<std::string>& words);

}  // namespace korvel::cli
