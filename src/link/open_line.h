// SPDX-License-Identifier: MIT
// The one place that makes a line for a port: a serial server's URL opens
// a network line, anything else the tty it names.
#pragma once

#include <memory>

#include "link/line.h"

namespace korvel {

// Opens setup.device at the rate. On failure logs why and returns a closed
// line.
std::unique_ptr<Line> openLine(const PortSetup& setup, long baud);

}  // namespace korvel
