// SPDX-License-Identifier: MIT
// Output that bypasses stdio, to a terminal, a pipe or a file: text written
// whole (what a closed pipe or a hung-up terminal does not take is dropped),
// and what the terminal on a descriptor can show.
#pragma once

#include <string_view>

namespace korvel::cli {

void writeAll(int fd, std::string_view text);

// The columns of the terminal on fd; 80 when it is none or says less than 20.
int terminalWidth(int fd);
// The rows of the terminal on fd; 24 when it is none or says none.
int terminalHeight(int fd);

// A terminal that can redraw a line: not a pipe or file, and not one that
// TERM says cannot move the cursor.
bool takesControlSequences(int fd);

}  // namespace korvel::cli
