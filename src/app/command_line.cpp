// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "base/ini_file.h"
#include "link/port_url.h"

namespace korvel {
namespace {

std::string limited(std::string_view token) {
    return std::string(token.substr(0, kMaxTextLength));
}

// An empty text is no number. The cast matters because isdigit is undefined for negative char
// values.
bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// A whole decimal number up to maximum; anything else is refused rather than
// read as the number at its start.
std::optional<unsigned> wholeNumber(std::string_view text, unsigned maximum) {
    // Signs, blanks and trailing letters end here; a number too large for unsigned is caught by ec
    // below, and 70000 against a maximum of 65535 by the last comparison.
    if (!isDigits(text)) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > maximum)
        return std::nullopt;
    return value;
}

// Slot 0 stands for the program name, so a token's index is also the index of its name.
constexpr std::array<const char*, kMaxArguments + 1> kArgumentNames{
    "", "FIRMWARE", "PORT", "ADJUST", "LOGFILE", "FASTER", "TIMEOUT"};
constexpr unsigned kMaxFlag = 0xFFFF;
constexpr unsigned kMaxTimeout = 0xFFFE;  // the factor is the value plus one

std::string inQuotes(std::string_view token) {
    return "'" + std::string(token) + "'";
}

}  // namespace

// Quotes count only at the start of a token: "a b"c gives the two tokens a b and c, while a"b c"
// splits at the blank into a"b and c". A pair of quotes with nothing between them gives an empty
// token, and an unclosed quote runs to the end of the line.
std::vector<std::string> tokenizeCommandLine(std::string_view line) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        if (line[i] == '"' || line[i] == '\'') {
            const char quote = line[i++];
            const std::size_t close = line.find(quote, i);
            const std::size_t end = close == std::string_view::npos ? line.size() : close;
            tokens.emplace_back(line.substr(i, end - i));
            i = close == std::string_view::npos ? line.size() : close + 1;
        } else {
            const std::size_t blank = line.find(' ', i);
            const std::size_t end = blank == std::string_view::npos ? line.size() : blank;
            tokens.emplace_back(line.substr(i, end - i));
            i = end;
        }
    }
    return tokens;
}

std::optional<std::string> positionalError(const std::vector<std::string>& tokens,
                                           bool optionsEnded) {
    // Token 0 is the program name, so seven tokens are still fine and tokens[7] is the first one
    // too many.
    if (tokens.size() > kMaxArguments + 1)
        return "too many arguments: " + inQuotes(tokens[kMaxArguments + 1]) +
               " after TIMEOUT (at most six: FIRMWARE PORT ADJUST LOGFILE FASTER TIMEOUT)";
    // Reports the first faulty argument only. An empty FIRMWARE passes, and a command line with no
    // arguments never enters the loop.
    for (std::size_t index = 1; index < tokens.size(); ++index) {
        const std::string& token = tokens[index];
        const std::string name = kArgumentNames[index];
        switch (index) {
            case 1:
                if (!optionsEnded && !token.empty() && token.front() == '-')
                    return "FIRMWARE " + inQuotes(token) + " starts with '-'; write ./" + token +
                           " for a file of that name";
                if (token.size() > kMaxTextLength)
                    return "FIRMWARE is longer than 255 characters: " + inQuotes(token);
                break;
            case 2:
                if (auto error = portError(token)) return error;
                break;
            default:
                // ADJUST, LOGFILE, FASTER and TIMEOUT arrive here. An empty token is refused,
                // since it has no digits.
                if (!wholeNumber(token, index == 6 ? kMaxTimeout : kMaxFlag))
                    return name + " must be a whole number from 0 to " +
                           std::to_string(index == 6 ? kMaxTimeout : kMaxFlag) + ", not " +
                           inQuotes(token);
                break;
        }
    }
    return std::nullopt;
}

std::optional<std::string> portError(std::string_view word) {
    if (word.empty()) return "PORT is empty";
    // The length is taken after the conversion, because a number gains "COM": 253 digits would
    // make a setting of 256 characters.
    if (portArgument(word).size() > kMaxTextLength)
        return "PORT is longer than 255 characters: " + inQuotes(word);
    // A number beyond 65535 gives nothing and is folded into 0, so "0" and "70000" are refused by
    // the same test.
    if (isDigits(word) && wholeNumber(word, kMaxFlag).value_or(0) == 0)
        return "PORT " + inQuotes(word) + " is not a port number from 1 on";
    if (isPortUrl(word)) {
        if (const PortUrlParse parsed = parsePortUrl(word); !parsed.url)
            return "PORT " + inQuotes(portNameShown(word)) + ": " + parsed.error;
    }
    return std::nullopt;
}

// Digits are kept as typed, so "2" becomes "COM2" and "02" becomes "COM02".
std::string portArgument(std::string_view word) {
    if (isDigits(word)) return "COM" + std::string(word);
    return std::string(word);
}

// Tests the whole text, so a name with a directory before it does not match. In "123456-123456.s3"
// positions 0 to 5 and 7 to 12 must be digits and position 6 the dash; the last three characters
// are free.
bool isVersionCheckName(std::string_view name) {
    if (name.size() != 16 || name[6] != '-') return false;
    for (std::size_t i = 0; i <= 12; ++i)
        if (i != 6 && !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// An argument that is not given leaves its setting as it was, so the settings file has to be read
// before this is called.
void applyArguments(Context& ctx, const std::vector<std::string>& tokens) {
    AppSettings& s = ctx.settings;
    for (std::size_t index = 1; index < tokens.size() && index <= kMaxArguments; ++index) {
        const std::string token = limited(tokens[index]);
        const auto value = static_cast<uint16_t>(leadingInteger(token));
        switch (index) {
            case 1:
                s.firmware.set(token);
                ctx.options.autoStart = true;
                if (isVersionCheckName(token)) {
                    ctx.options.versionCheckMode = true;
                    ctx.options.batchMode = true;
                }
                break;
            case 2:
                // Cut a second time, because the "COM" prefix can push a number past the limit
                // again.
                s.port.set(limited(portArgument(token)));
                break;
            case 3:
                s.adjustSettings = value;
                break;
            case 4:
                s.logFile = value;
                break;
            case 5:
                s.use56kDl = value;
                break;
            case 6:
                // TIMEOUT 0 gives factor 1. The largest value accepted, 65534, gives 65535; one
                // more would wrap the 16-bit factor to 0.
                s.timeoutFactor = static_cast<uint16_t>(value + 1);
                ctx.options.batchMode = true;
                break;
            default:
                break;
        }
    }
}

}  // namespace korvel
