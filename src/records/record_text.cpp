// SPDX-License-Identifier: MIT
#include "records/record_text.h"

#include "base/output.h"

namespace korvel {
namespace {

// Formats hardware versions as hex text, with an arrow between two that differ.
std::string hex(uint32_t value) {
    return formatMessage("0x%X", static_cast<unsigned>(value));
}

}  // namespace

std::string hardwareVersionText(std::optional<uint32_t> read, std::optional<uint32_t> written) {
    if (read && written && *read != *written) return hex(*read) + " -> " + hex(*written);
    // Reached when both agree or at most one is known; a version of 0 still counts as known.
    if (const std::optional<uint32_t> known = read ? read : written) return hex(*known);
    return {};
}

}  // namespace korvel
