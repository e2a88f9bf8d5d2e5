// SPDX-License-Identifier: MIT
#include "image/file_lookalike.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace korvel {
namespace {

// Names a file's kind from one line by tests in a fixed order: binary, empty, colon record,
// S-record, and plain text when none fits. The results are string literals, so callers must not
// free them.
bool allHex(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// Bytes from 0x80 up pass, so UTF-8 text is not taken for binary; an empty line passes too.
bool printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 || c == '\t' || c == '\r' || u >= 0x80;
    });
}

struct SRecordKind {
    char type;
    const char* name;
};

constexpr std::array kSRecordKinds{
    SRecordKind{'1', "S19 records (16-bit addresses)"},
    SRecordKind{'2', "S28 records (24-bit addresses)"},
};

}  // namespace

const char* fileLookalike(std::string_view firstLine, bool binary) {
    if (binary || !printable(firstLine)) return "binary data";
    if (firstLine.empty()) return "an empty file";
    const std::string_view trimmed = firstLine.substr(0, firstLine.find_first_of(" \t\r"));
    // The shortest such record, :00000001FF, has 11 characters.
    if (trimmed.size() >= 11 && trimmed[0] == ':' && allHex(trimmed.substr(1))) return "Intel HEX";
    if (trimmed.size() >= 4 && trimmed[0] == 'S' && allHex(trimmed.substr(1))) {
        for (const SRecordKind& kind : kSRecordKinds)
            if (trimmed[1] == kind.type) return kind.name;
        // Types outside the table end here, such as S9030000FC.
        return "S-records without data";
    }
    return "plain text";
}

}  // namespace korvel
