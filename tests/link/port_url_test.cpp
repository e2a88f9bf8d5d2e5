// SPDX-License-Identifier: MIT
// Network port names: what each good name connects to, why each bad one is
// refused, and that credentials never survive into a name that is shown.
#include "link/port_url.h"

#include <gtest/gtest.h>

#include "app/command_line.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

TEST(PortUrl, GoodNames) {
    struct Case {
        const char* name;
        NetScheme scheme;
        const char* host;
        uint16_t port;
        bool ignoreSetControl;
        std::chrono::milliseconds timeout;
        const char* hostAndPort;
    };
    const Case cases[] = {
        {"rfc2217://fixture5.lan:4001", NetScheme::Rfc2217, "fixture5.lan", 4001, false, 5000ms,
         "fixture5.lan:4001"},
        {"socket://127.0.0.1:1", NetScheme::Socket, "127.0.0.1", 1, false, 5000ms, "127.0.0.1:1"},
        {"rfc2217://[::1]:65535?ign_set_control", NetScheme::Rfc2217, "::1", 65535, true, 5000ms,
         "[::1]:65535"},
        {"rfc2217://h:7?timeout=1&ign_set_control", NetScheme::Rfc2217, "h", 7, true, 1000ms,
         "h:7"},
        {"socket://h:7?timeout=0.25", NetScheme::Socket, "h", 7, false, 250ms, "h:7"},
        {"rfc2217://op:s3cret@[fe80::2]:4001", NetScheme::Rfc2217, "fe80::2", 4001, false, 5000ms,
         "[fe80::2]:4001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PortUrlParse parsed = parsePortUrl(c.name);
        ASSERT_TRUE(parsed.url) << parsed.error;
        EXPECT_EQ(parsed.url->scheme, c.scheme);
        EXPECT_EQ(parsed.url->host, c.host);
        EXPECT_EQ(parsed.url->port, c.port);
        EXPECT_EQ(parsed.url->ignoreSetControl, c.ignoreSetControl);
        EXPECT_EQ(parsed.url->timeout, c.timeout);
        EXPECT_EQ(parsed.url->hostAndPort(), c.hostAndPort);
        EXPECT_FALSE(portError(c.name)) << *portError(c.name);
    }
    const PortUrlParse withUser = parsePortUrl("rfc2217://op:s3cret@h:1");
    ASSERT_TRUE(withUser.url);
    EXPECT_EQ(withUser.url->user, "op");
    EXPECT_EQ(withUser.url->password, "s3cret");
}

// Each bad name is one usage line from the command line's check, naming
// what is wrong and never the password.
TEST(PortUrl, BadNamesAreOneClearError) {
    struct Case {
        const char* name;
        const char* error;
    };
    const Case cases[] = {
        {"rfc2217://host", "no TCP port after the host (HOST:PORT)"},
        {"rfc2217://host:", "no TCP port after the host (HOST:PORT)"},
        {"rfc2217://host:0", "TCP port \"0\" is not a number from 1 to 65535"},
        {"socket://host:65536", "TCP port \"65536\" is not a number from 1 to 65535"},
        {"socket://host:40x1", "TCP port \"40x1\" is not a number from 1 to 65535"},
        {"rfc2217://:4001", "no host (HOST:PORT)"},
        {"rfc2217://[]:4001", "no host (HOST:PORT)"},
        {"rfc2217://[::1:4001", "\"[\" without \"]\" around the IPv6 address"},
        {"rfc2217://::1:4001", "an IPv6 address goes in brackets ([::1]:PORT)"},
        {"rfc2217://fix ture:4001", "host \"fix ture\" is not a host name or address"},
        {"telnet://host:23", "unknown scheme \"telnet\" (rfc2217:// or socket://)"},
        {"rfc2217://host:4001?logging=debug",
         "unknown option \"logging=debug\" (ign_set_control, timeout=SECONDS)"},
        {"rfc2217://host:4001?timeout=0",
         "timeout=\"0\" is not a number of seconds from 0 to 3600"},
        {"rfc2217://host:4001?timeout=soon",
         "timeout=\"soon\" is not a number of seconds from 0 to 3600"},
        {"rfc2217://op:s3cret@host:4001?timeout=-1",
         "timeout=\"-1\" is not a number of seconds from 0 to 3600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PortUrlParse parsed = parsePortUrl(c.name);
        EXPECT_FALSE(parsed.url);
        EXPECT_EQ(parsed.error, c.error);
        const std::optional<std::string> usage = portError(c.name);
        ASSERT_TRUE(usage);
        EXPECT_EQ(*usage, "PORT '" + portNameShown(c.name) + "': " + c.error);
        EXPECT_EQ(usage->find("s3cret"), std::string::npos) << *usage;
    }
}

TEST(PortUrl, ShownWithoutCredentials) {
    struct Case {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        {"rfc2217://op:s3cret@fixture5.lan:4001", "rfc2217://fixture5.lan:4001"},
        {"socket://op@[::1]:4001?timeout=2", "socket://[::1]:4001?timeout=2"},
        // A password holding '@' still goes entirely.
        {"rfc2217://op:a@b@h:1?ign_set_control", "rfc2217://h:1?ign_set_control"},
        {"rfc2217://h:1", "rfc2217://h:1"},
        {"COM5", "COM5"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
    };
    for (const Case& c : cases) EXPECT_EQ(portNameShown(c.name), c.shown) << c.name;
}

}  // namespace
}  // namespace korvel
