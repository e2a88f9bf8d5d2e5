// SPDX-License-Identifier: MIT
// The firmware settings editor on a terminal: the same eight pages as the
// window program's dialog, built by the same page logic, edited line by line.
#pragma once

#include "cli/terminal_ui.h"
#include "settings/param_block.h"

namespace korvel::cli {

// Edits the host-order block of one edit. Returns true when the user
// confirms with "ok", false for "cancel", end of input or Ctrl-C; the block
// then holds whatever building the pages wrote.
bool editSettingsOnTerminal(TerminalUi& ui, EditedBlock edited);

}  // namespace korvel::cli
