// SPDX-License-Identifier: MIT
#include "base/ini_file.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "base/atomic_file.h"

namespace korvel {
namespace {

// Keeps an INI file as a list of lines, each with its raw text, its section and, for an entry, its
// key and value. Lookups compare section and key without regard to case, while saving joins the
// raw texts, so comments, blank lines and unknown entries survive a load and save. A change
// therefore has to update the raw text together with the value.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

// Never fails: " -12abc" gives -12, and text without leading digits gives 0.
long leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');  // wraps like the C library
    // Negated before the conversion: the most negative value has no positive
    // counterpart in long.
    return static_cast<long>(negative ? 0ul - value : value);
}

IniFile IniFile::parse(std::string_view text) {
    IniFile ini;
    std::string section;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // Text that ends in a newline leaves nothing behind it, so no extra blank line is added.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Files with CRLF line ends are accepted; they are saved with plain newlines.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        // Takes the section in force so far; a header line replaces it below with its own name.
        Line line{std::string(raw), section, {}, {}};
        const std::string_view body = trim(raw);
        if (body.size() >= 2 && body.front() == '[') {
            const std::size_t close = body.find(']');
            // For "[Slots]" the bracket is at 6, so 5 characters from index 1 are the name.
            // Without a closing bracket the rest of the line is the name.
            section = std::string(trim(
                body.substr(1, close == std::string_view::npos ? body.size() - 1 : close - 1)));
            line.section = section;
        } else if (!body.empty() && body.front() != ';' &&
                   body.find('=') != std::string_view::npos) {
            // The first '=' splits the line, so a value may itself contain '='.
            const std::size_t eq = body.find('=');
            line.key = std::string(trim(body.substr(0, eq)));
            line.value = std::string(trim(body.substr(eq + 1)));
        }
        ini.lines_.push_back(std::move(line));
    }
    return ini;
}

IniFile IniFile::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened counts as an empty one, so callers fall back to their defaults.
    if (!in) return {};
    std::ostringstream content;
    content << in.rdbuf();
    return parse(content.str());
}

// The first match wins when a key occurs twice, for reading and for changing alike. Lines without
// a key, such as headers and comments, never match.
std::optional<std::size_t> IniFile::find(std::string_view section, std::string_view key) const {
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (!lines_[i].key.empty() && sameName(lines_[i].section, section) &&
            sameName(lines_[i].key, key))
            return i;
    return std::nullopt;
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
    const auto i = find(section, key);
    if (!i) return std::nullopt;
    return lines_[*i].value;
}

std::string IniFile::getString(std::string_view section, std::string_view key,
                               std::string_view defaultValue) const {
    std::string value = get(section, key).value_or(std::string(defaultValue));
    // The limit holds for the default value too.
    if (value.size() > kMaxTextLength) value.resize(kMaxTextLength);
    return value;
}

long IniFile::getInt(std::string_view section, std::string_view key, long defaultValue) const {
    const auto value = get(section, key);
    return value ? leadingInteger(*value) : defaultValue;
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    // An existing entry stays in its place and keeps the file's spelling of the key; spaces around
    // its '=' go.
    if (const auto i = find(section, key)) {
        Line& line = lines_[*i];
        line.value = std::string(value);
        line.raw = line.key + "=" + line.value;
        return;
    }
    Line line{std::string(key) + "=" + std::string(value), std::string(section), std::string(key),
              std::string(value)};
    // After the last line of the section, or a new section at the end.
    std::optional<std::size_t> last;
    // Blank lines don't count, so a new key lands above the gap before the next section. The
    // header does count, so a section without entries gets its first key right below it.
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (sameName(lines_[i].section, section) && !trim(lines_[i].raw).empty()) last = i;
    if (last) {
        // Takes the spelling the file already uses, which may differ in case from the caller's.
        line.section = lines_[*last].section;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*last) + 1, std::move(line));
        return;
    }
    lines_.push_back(Line{"[" + std::string(section) + "]", std::string(section), {}, {}});
    lines_.push_back(std::move(line));
}

std::string IniFile::text() const {
    std::string out;
    for (const Line& line : lines_) out += line.raw + "\n";
    return out;
}

bool IniFile::save(const std::filesystem::path& path, std::error_code* error) const {
    return writeFileAtomically(path, text(), error);
}

}  // namespace korvel
