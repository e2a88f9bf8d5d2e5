// SPDX-License-Identifier: MIT
// What a run's exit status means, in a few words for a station's table and
// the JSON result: the row of the exit-status table that holds the status,
// up to its first ':' or ';' and without a part in parentheses.
#pragma once

#include <string>

namespace korvel::cli {

std::string resultText(int exitCode);

}  // namespace korvel::cli
