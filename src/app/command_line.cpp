#include "app/command_line.h"

#include <cctype>

#include "app/ini_file.h"

namespace korvel {
namespace {

std::string limited(std::string_view token) {
    return std::string(token.substr(0, kMaxTextLength));
}

uint16_t tokenValue(std::string_view token) {
    return static_cast<uint16_t>(leadingInteger(token));
}

bool startsWithCom(std::string_view token) {
    return token.size() >= 3 && std::tolower(static_cast<unsigned char>(token[0])) == 'c' &&
           std::tolower(static_cast<unsigned char>(token[1])) == 'o' &&
           std::tolower(static_cast<unsigned char>(token[2])) == 'm';
}

}  // namespace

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
            tokens.push_back(limited(line.substr(i, end - i)));
            i = close == std::string_view::npos ? line.size() : close + 1;
        } else {
            const std::size_t blank = line.find(' ', i);
            const std::size_t end = blank == std::string_view::npos ? line.size() : blank;
            tokens.push_back(limited(line.substr(i, end - i)));
            i = end;
        }
    }
    return tokens;
}

bool isVersionCheckName(std::string_view name) {
    if (name.size() != 16 || name[6] != '-') return false;
    for (std::size_t i = 0; i <= 12; ++i)
        if (i != 6 && !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

void applyArguments(Context& ctx, const std::vector<std::string>& tokens) {
    AppSettings& s = ctx.settings;
    for (std::size_t index = 1; index < tokens.size() && index <= kMaxArguments; ++index) {
        const std::string token = limited(tokens[index]);
        switch (index) {
            case 1:
                s.firmware.set(token);
                ctx.autoStart = true;
                if (isVersionCheckName(token)) {
                    ctx.versionCheckMode = true;
                    ctx.batchMode = true;
                }
                break;
            case 2:
                // A device path stands as it is; a bare number names a COM port.
                if (startsWithCom(token) || token.find('/') != std::string::npos)
                    s.port.set(token);
                else
                    s.port.set(limited("COM" + token));
                break;
            case 3:
                s.adjustSettings = tokenValue(token);
                break;
            case 4:
                s.logFile = tokenValue(token);
                break;
            case 5:
                s.use56kDl = tokenValue(token);
                break;
            case 6:
                s.timeoutFactor = static_cast<uint16_t>(tokenValue(token) + 1);
                ctx.batchMode = true;
                break;
            default:
                break;
        }
    }
}

}  // namespace korvel
