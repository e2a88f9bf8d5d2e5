// SPDX-License-Identifier: MIT
// The one way a moment is written for a person or a program: UTC, ISO 8601
// with milliseconds. Events, records, history and station views all use it,
// so a time read in one can be compared with one read in another.
#pragma once

#include <chrono>
#include <string>

namespace korvel {

// "2026-03-01T10:55:30.042Z"; sorts as text.
std::string utcTimeText(std::chrono::system_clock::time_point at);

}  // namespace korvel
