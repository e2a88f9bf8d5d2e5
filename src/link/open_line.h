// SPDX-License-Identifier: MIT
// The one place that makes a line for a port: a serial server's URL opens
// a network line, anything else the tty it names.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "link/line.h"

namespace korvel {

// Opens setup.device at the rate. On failure logs why and returns a closed
// line.
std::unique_ptr<Line> openLine(const PortSetup& setup, long baud);

// The longest that opening the device and raising DTR may wait: for a
// serial server its time-out for the connection and again for the
// negotiation, then the wait for DTR; none for a tty.
std::chrono::milliseconds longestOpen(const std::string& device);

}  // namespace korvel
