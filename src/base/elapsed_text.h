// SPDX-License-Identifier: MIT
// How long a download took, as the status line and the summary say it.
#pragma once

#include <chrono>
#include <string>

namespace korvel {

// "58 s" below a minute, "1 min 05 s" from one minute on; whole seconds,
// rounded down.
std::string elapsedText(std::chrono::steady_clock::duration elapsed);
// The same for a number of seconds.
std::string elapsedText(double seconds);

}  // namespace korvel
