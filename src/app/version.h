// The program's name and version texts as the log and the About box show them.
#pragma once

namespace korvel {

inline constexpr const char* kProgramTitle = "Korvel Firmware Download";
inline constexpr const char* kVersionText = "1.4.3";
inline constexpr const char* kBuiltText = "Feb 26 2002 10:48:06";

}  // namespace korvel
