// SPDX-License-Identifier: MIT
// A record's facts as a person reads them, the same in the history table,
// the window's History dialog and a station's lines and table. Programs get
// numbers (JSON, CSV); people get hardware versions in hex, as the
// receiver's documents write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// The hardware version as read and as written: "0x123" when both agree or
// only one is known, "0xFFFFFFFF -> 0x161" when writing changed it, empty
// when neither is known.
std::string hardwareVersionText(std::optional<uint32_t> read, std::optional<uint32_t> written);

}  // namespace korvel
