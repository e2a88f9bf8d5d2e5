// SPDX-License-Identifier: MIT
#include "app/slot_names.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>

namespace korvel {

namespace {

bool digitAt(const std::string& name, std::size_t i) {
    return i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]));
}

// Whether a part ends before name[i]. A '.' between digits belongs to a
// number: a USB port path ("2.3", a hub's port 3 on port 2) or a PCI
// function ("14.0") is one part.
bool separatorAt(const std::string& name, std::size_t i) {
    switch (name[i]) {
        case '-':
        case ':':
        case '_':
            return true;
        case '.':
            return !(i > 0 && digitAt(name, i - 1) && digitAt(name, i + 1));
        default:
            return false;
    }
}

// How much all names share at their start, cut back to just after a separator.
std::size_t sharedPrefix(const std::vector<std::string>& names) {
    std::size_t length = names.front().size();
    for (const std::string& name : names) {
        const auto [a, b] = std::mismatch(
            names.front().begin(), names.front().begin() + static_cast<std::ptrdiff_t>(length),
            name.begin(), name.end());
        length = static_cast<std::size_t>(a - names.front().begin());
    }
    auto cutHere = [&](std::size_t end) {
        return std::all_of(names.begin(), names.end(),
                           [&](const std::string& name) { return separatorAt(name, end - 1); });
    };
    while (length > 0 && !cutHere(length)) --length;
    return length;
}

// How much all names share at their end behind the first `from` characters,
// cut back to start at a separator.
std::size_t sharedSuffix(const std::vector<std::string>& names, std::size_t from) {
    std::size_t length = names.front().size() - from;
    for (const std::string& name : names) {
        std::size_t same = 0;
        while (same < length && same < name.size() - from &&
               names.front()[names.front().size() - 1 - same] == name[name.size() - 1 - same])
            ++same;
        length = same;
    }
    auto cutHere = [&](std::size_t size) {
        return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
            return separatorAt(name, name.size() - size);
        });
    };
    while (length > 0 && !cutHere(length)) --length;
    return length;
}

}  // namespace

std::vector<std::string> distinguishingParts(const std::vector<std::string>& names) {
    if (names.size() < 2) return names;
    const std::size_t prefix = sharedPrefix(names);
    const std::size_t suffix = sharedSuffix(names, prefix);
    std::vector<std::string> parts;
    parts.reserve(names.size());
    for (const std::string& name : names) {
        const std::size_t length = name.size() - prefix - suffix;
        parts.push_back(length == 0 ? name : name.substr(prefix, length));
    }
    return parts;
}

std::string slotLabel(const IniFile& settings, const std::string& linkName,
                      const std::string& shortName) {
    // The file's values come without the blanks around them.
    const std::optional<std::string> label = settings.get("Slots", linkName);
    return label && !label->empty() ? *label : shortName;
}

}  // namespace korvel
