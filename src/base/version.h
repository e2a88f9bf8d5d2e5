// SPDX-License-Identifier: MIT
// The program's name and version texts as the log and --version show them.
#pragma once

#include "base/build_info.h"

namespace korvel {

inline constexpr const char* kProgramTitle = "Korvel Firmware Download";

}  // namespace korvel
