// SPDX-License-Identifier: MIT
// A settings file with private-profile semantics: "[section]" headers and
// "key=value" lines, names compared without regard to case, every line that
// this program does not write kept as it stands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvel {

// The longest text a setting holds (a port, a firmware path).
inline constexpr std::size_t kMaxTextLength = 255;

class IniFile {
  public:
    // A missing or unreadable file gives an empty store.
    static IniFile load(const std::filesystem::path& path);
    static IniFile parse(std::string_view text);

    // The value as it stands in the file (blanks around it removed), cut to
    // 255 characters, or the default when the section or key is absent.
    std::string getString(std::string_view section, std::string_view key,
                          std::string_view defaultValue) const;
    // The decimal number at the start of the value (optional sign), 0 when
    // the value holds none, the default when the key is absent.
    long getInt(std::string_view section, std::string_view key, long defaultValue) const;
    std::optional<std::string> get(std::string_view section, std::string_view key) const;

    // Replaces the key's value in place, or adds it at the end of its
    // section, or adds the section at the end of the file.
    void set(std::string_view section, std::string_view key, std::string_view value);

    std::string text() const;
    // Writes a temporary file beside the target, syncs it and renames it over
    // the target, so a crash never leaves a torn file. Creates the directory.
    // A target that is a symbolic link keeps the link: the file it names is
    // replaced. On failure the old file stays whole and *error says why.
    [[nodiscard]] bool save(const std::filesystem::path& path,
                            std::error_code* error = nullptr) const;

  private:
    struct Line {
        std::string raw;      // the line as read, for lines we do not own
        std::string section;  // the section this line belongs to
        std::string key;      // empty unless the line is key=value
        std::string value;
    };
    std::optional<std::size_t> find(std::string_view section, std::string_view key) const;

    std::vector<Line> lines_;
};

// Parses a number the way the profile functions do: optional blanks, an
// optional sign, decimal digits; 0 when there are none.
long leadingInteger(std::string_view text);

}  // namespace korvel
