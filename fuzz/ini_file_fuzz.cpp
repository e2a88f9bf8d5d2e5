// SPDX-License-Identifier: MIT
// The settings file parser on arbitrary text: reading the program's own keys
// and names taken from the text, writing values back, and the text it saves.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "base/ini_file.h"
#include "fuzz_support.h"

using namespace korvel;

namespace {

// Names that the file's syntax cannot misread: no blanks at either end, no
// brackets, '=' or ';', no line ends.
bool plainName(const std::string& name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.';
    });
}

std::string flipCase(std::string name) {
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
    }
    return name;
}

std::string lowered(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Section and key names as they stand in the text: every "[name]" and every
// "name=" at a line's start.
void namesInText(std::string_view text, std::vector<std::pair<std::string, std::string>>& out) {
    std::string section;
    while (!text.empty() && out.size() < 16) {
        const std::size_t end = text.find('\n');
        const std::string_view raw = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (raw.size() >= 2 && raw.front() == '[') {
            const std::size_t close = raw.find(']');
            if (close != std::string_view::npos)
                section = std::string(trimmed(raw.substr(1, close - 1)));
        } else if (const std::size_t eq = raw.find('='); eq != std::string_view::npos && eq > 0) {
            out.emplace_back(section, std::string(trimmed(raw.substr(0, eq))));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    IniFile ini = IniFile::parse(text);

    std::vector<std::pair<std::string, std::string>> names = {
        {"korvel-dl", "Port"},
        {"korvel-dl", "Clockoffset"},
        {"korvel-dl", "Firmware"},
        {"korvel-dl", "Timeoutfactor"},
        {"Hardwaretest", "Selftest0"},
        {"Baudrate", "FDL"},
        {"Ports", "COM1"},
    };
    namesInText(text, names);

    for (const auto& [section, key] : names) {
        const std::string value = ini.getString(section, key, "default");
        KORVEL_FUZZ_CHECK(value.size() <= kMaxTextLength);
        (void)ini.getInt(section, key, -1);
        (void)ini.get(flipCase(section), flipCase(key));
        (void)leadingInteger(value);
    }

    // Written values read back the same, before and after a save and reload,
    // whatever else the file holds.
    const std::array<std::string, 4> values{"42", "/dev/ttyUSB0", "a=b;c [d]", "-2147483648"};
    std::vector<std::pair<std::pair<std::string, std::string>, std::string>> written;
    std::size_t n = 0;
    for (const auto& [section, key] : names) {
        if (!plainName(section) || !plainName(key)) continue;
        const std::string& value = values[n++ % values.size()];
        ini.set(n % 2 ? flipCase(section) : section, key, value);
        written.push_back({{section, key}, value});
    }
    // A later write of the same name replaces an earlier one.
    std::reverse(written.begin(), written.end());
    const IniFile reloaded = IniFile::parse(ini.text());
    std::vector<std::pair<std::string, std::string>> checked;
    for (const auto& [name, value] : written) {
        // Names are the same without regard to case.
        const std::pair<std::string, std::string> same{lowered(name.first), lowered(name.second)};
        if (std::find(checked.begin(), checked.end(), same) != checked.end()) continue;
        checked.push_back(same);
        KORVEL_FUZZ_CHECK(ini.get(name.first, name.second) == value);
        KORVEL_FUZZ_CHECK(reloaded.get(name.first, name.second) == value);
    }
    return 0;
}
