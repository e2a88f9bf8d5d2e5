// SPDX-License-Identifier: MIT
#include "link/port_url.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace korvel {
namespace {

constexpr std::string_view kSchemeEnd = "://";
constexpr double kLongestTimeoutSeconds = 3600;

// The authority of a URL: what lies between "://" and the options.
struct UrlParts {
    std::string_view scheme;
    std::string_view authority;
    std::string_view options;  // after '?'
    bool hasOptions = false;
};

UrlParts splitUrl(std::string_view name) {
    const std::size_t schemeEnd = name.find(kSchemeEnd);
    UrlParts parts;
    parts.scheme = name.substr(0, schemeEnd);
    std::string_view rest = name.substr(schemeEnd + kSchemeEnd.size());
    const std::size_t question = rest.find('?');
    parts.authority = rest.substr(0, question);
    // Tells a bare trailing '?' from no '?' at all, so that portNameShown can put it back.
    parts.hasOptions = question != std::string_view::npos;
    if (parts.hasOptions) parts.options = rest.substr(question + 1);
    return parts;
}

// Like the other parse helpers, returns the error text, or nullopt on success with the result
// stored in url. The match is case-sensitive.
std::optional<std::string> parseScheme(std::string_view scheme, PortUrl& url) {
    if (scheme == "rfc2217")
        url.scheme = NetScheme::Rfc2217;
    else if (scheme == "socket")
        url.scheme = NetScheme::Socket;
    else
        return "unknown scheme \"" + std::string(scheme) + "\" (rfc2217:// or socket://)";
    return std::nullopt;
}

std::optional<std::string> parsePort(std::string_view digits, PortUrl& url) {
    if (digits.empty()) return "no TCP port after the host (HOST:PORT)";
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character that is no digit, so "4000x" is caught by the end
    // check. The range test on the wider type rejects 70000 before the cast to 16 bits could cut
    // it down.
    if (ec != std::errc() || end != digits.data() + digits.size() || value < 1 || value > 65535)
        return "TCP port \"" + std::string(digits) + "\" is not a number from 1 to 65535";
    url.port = static_cast<uint16_t>(value);
    return std::nullopt;
}

// HOST:PORT after any user:password@, the host an IPv6 literal in brackets
// or a name or IPv4 address without ':'.
std::optional<std::string> parseAuthority(std::string_view authority, PortUrl& url) {
    // The last '@' ends the credentials and their first ':' ends the user, so a password may
    // contain both characters: "u:p@a:b@host:4000" gives user "u", password "p@a:b" and
    // "host:4000". Without a ':' the whole text is the user and the password stays unset.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = authority.substr(0, at);
        const std::size_t colon = credentials.find(':');
        url.user = std::string(credentials.substr(0, colon));
        if (colon != std::string_view::npos) url.password = credentials.substr(colon + 1);
        authority = authority.substr(at + 1);
    }
    std::string_view host;
    std::string_view rest;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return "\"[\" without \"]\" around the IPv6 address";
        host = authority.substr(1, close - 1);
        // In both branches rest keeps its leading ':', so one check below covers them; "[::1]4000"
        // fails there.
        rest = authority.substr(close + 1);
    } else {
        const std::size_t colon = authority.find(':');
        // First and last ':' differ only when there are several. With none, both are npos, and the
        // missing port is reported further down.
        if (colon != authority.rfind(':')) return "an IPv6 address goes in brackets ([::1]:PORT)";
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    }
    if (host.empty()) return "no host (HOST:PORT)";
    // Also applies to the text inside brackets. A path after the port, as in "host:4000/x", gets
    // past this and fails in parsePort instead.
    if (host.find_first_of(" \t/[]") != std::string_view::npos)
        return "host \"" + std::string(host) + "\" is not a host name or address";
    if (rest.empty() || rest.front() != ':') return "no TCP port after the host (HOST:PORT)";
    url.host = std::string(host);
    return parsePort(rest.substr(1), url);
}

std::optional<std::string> parseTimeout(std::string_view text, PortUrl& url) {
    double seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // from_chars accepts "inf" and "nan". A NaN would slip through both range comparisons, which
    // are false for it, so isfinite has to rule it out.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > kLongestTimeoutSeconds)
        return "timeout=\"" + std::string(text) + "\" is not a number of seconds from 0 to 3600";
    // Rounding up keeps a tiny positive value from becoming a zero time-out: 0.0004 s is 0.4 ms
    // and becomes 1 ms.
    url.timeout = std::chrono::milliseconds(std::lround(std::ceil(seconds * 1000)));
    return std::nullopt;
}

// Options joined by '&': ign_set_control, timeout=SECONDS.
std::optional<std::string> parseOptions(std::string_view options, PortUrl& url) {
    // Each pass cuts off the text before the next '&'. A trailing '&' is accepted, but "a&&b"
    // yields an empty option in the middle, which is reported as unknown. If timeout= is repeated,
    // the last one counts.
    while (!options.empty()) {
        const std::size_t amp = options.find('&');
        const std::string_view option = options.substr(0, amp);
        options = amp == std::string_view::npos ? std::string_view{} : options.substr(amp + 1);
        if (option == "ign_set_control") {
            url.ignoreSetControl = true;
        } else if (option.substr(0, 8) == "timeout=") {
            if (auto error = parseTimeout(option.substr(8), url)) return error;
        } else {
            return "unknown option \"" + std::string(option) +
                   "\" (ign_set_control, timeout=SECONDS)";
        }
    }
    return std::nullopt;
}

}  // namespace

std::string PortUrl::hostAndPort() const {
    // parseAuthority stores an IPv6 host without brackets; they go back on here to set its colons
    // apart from the port's: "::1" and 4000 give "[::1]:4000".
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool isPortUrl(std::string_view name) {
    return name.find(kSchemeEnd) != std::string_view::npos;
}

PortUrlParse parsePortUrl(std::string_view name) {
    PortUrl url;
    const UrlParts parts = splitUrl(name);
    // The first error ends the parse: later steps are skipped and the partly filled url is
    // dropped, so the result holds either a URL or an error text.
    std::optional<std::string> error = parseScheme(parts.scheme, url);
    if (!error) error = parseAuthority(parts.authority, url);
    if (!error) error = parseOptions(parts.options, url);
    if (error) return {.url = std::nullopt, .error = *error};
    return {.url = std::move(url), .error = {}};
}

std::string portNameShown(std::string_view name) {
    if (!isPortUrl(name)) return std::string(name);
    const UrlParts parts = splitUrl(name);
    const std::size_t at = parts.authority.rfind('@');
    if (at == std::string_view::npos) return std::string(name);
    std::string shown(parts.scheme);
    shown += kSchemeEnd;
    shown += parts.authority.substr(at + 1);
    if (parts.hasOptions) {
        shown += '?';
        shown += parts.options;
    }
    return shown;
}

}  // namespace korvel
