// SPDX-License-Identifier: MIT
// How a failure that ends what the user asked for reaches the user: a
// message box when a person runs the program; in batch mode, where no person
// is there to close a box, the run's outcome alone tells it.
#pragma once

#include <string_view>

#include "base/output.h"
#include "base/prompter.h"

namespace korvel {

struct Failure {
    std::string_view text;
    std::string_view caption;
    MessageIcon icon = MessageIcon::None;
    // False only for the boxes that have no owner window.
    bool ownedByMainWindow = true;
    // The failure in one line: the object, the cause and what to do about it.
    std::string_view line = {};
};

// Keeps line as the run's failure line unless an earlier failure gave one.
void noteProblem(Reporter& out, std::string_view line);

// Keeps the run's first failure line and shows the box outside batch mode.
void reportFailure(Reporter& out, const Failure& failure);

}  // namespace korvel
