// SPDX-License-Identifier: MIT
#include "base/receiver_text.h"

#include "base/hex_text.h"

namespace korvel {

std::string escapeReceiverText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            // Doubled, so that a text holding "\xFF" and one holding the
            // byte 0xFF never read alike.
            shown += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            shown += "\\x";
            shown += kHexDigitsUpper[byte >> 4];
            shown += kHexDigitsUpper[byte & 0x0F];
        }
    }
    return shown;
}

}  // namespace korvel
