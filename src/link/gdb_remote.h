// SPDX-License-Identifier: MIT
// One GDB remote packet exchange with the receiver's boot monitor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/output.h"
#include "link/line.h"

namespace korvel {

// The outcome of one exchange. The failures are negative, the kinds of
// success positive.
enum class GdbResult : int {
    BadChecksum = -3,  // a reply arrived with a wrong checksum; "-" was sent back
    Mismatch = -2,     // the reply differs from the expected text, now held in *expected
    Refused = -1,      // the monitor answered the packet with "-"
    Acked = 1,         // "+" and no reply wanted
    Matched = 2,       // the reply equals the expected text
    Replied = 3,       // a reply was received and acknowledged; nothing was expected
};

[[nodiscard]] constexpr bool gdbFailed(GdbResult result) {
    return static_cast<int>(result) < 0;
}

// The packet's checksum: the sum of its text's bytes, modulo 256.
uint8_t packetChecksum(std::string_view text);
// "$text#cs" with the checksum as two lower-case hex digits.
std::string framePacket(std::string_view text);

// Sends "$text#cs", waits for the acknowledgement and, unless noReply, reads,
// checks and acknowledges the reply and compares it with *expected when
// given. Every read waits for all its bytes, as long as the monitor stays
// silent (the watchdog, a stop or a lost line ends it).
[[nodiscard]] GdbResult SendGDB(Reporter& out, Line& port, std::string_view text,
                                std::string* expected, bool noReply);

}  // namespace korvel
