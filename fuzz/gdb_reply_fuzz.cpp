// SPDX-License-Identifier: MIT
// SendGDB against a boot monitor that answers with the fuzz bytes: the
// acknowledgement, the reply packet with run-length encoding, the checksum.
//
// Input: one mode byte, then the bytes the monitor sends.
//   bit 0: no reply wanted; bit 1: compare with an expected text;
//   bits 2-3: which expected text ("OK", "", 511 characters, "E01").
#include <array>
#include <string>

#include "fuzz_support.h"
#include "link/gdb_remote.h"

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // A well-formed end that finishes whichever step SendGDB is in: an ack,
    // a packet start, a '#' that ends the text even after a '*' took the
    // first one as its count, and two checksum characters.
    constexpr std::string_view kEnd = "+$##00";
    if (size < 1 || size - 1 + kEnd.size() > fuzz::kMaxLineBytes) return 0;
    static fuzz::QuietContext quiet;
    Context& ctx = quiet.ctx;

    const uint8_t mode = data[0];
    const bool noReply = (mode & 1) != 0;
    const bool compare = (mode & 2) != 0;
    const std::array<std::string, 4> texts{"OK", "", std::string(511, '0'), "E01"};
    const std::string original = texts[(mode >> 2) & 3];
    std::string expected = original;

    fuzz::FakeLine line(ctx);
    line.send(fuzz::asText(data + 1, size - 1));
    line.send(kEnd);
    const GdbResult result =
        SendGDB(ctx.reporter, line.port(), "m8000788,2", compare ? &expected : nullptr, noReply);

    if (noReply) {
        KORVEL_FUZZ_CHECK(result == GdbResult::Acked || result == GdbResult::Refused);
    } else if (!compare) {
        KORVEL_FUZZ_CHECK(result == GdbResult::Replied || result == GdbResult::Refused ||
                          result == GdbResult::BadChecksum);
    } else {
        KORVEL_FUZZ_CHECK(result == GdbResult::Matched || result == GdbResult::Mismatch ||
                          result == GdbResult::Refused || result == GdbResult::BadChecksum);
    }
    // The reply handed back never exceeds the monitor's packet storage.
    if (result == GdbResult::Mismatch) KORVEL_FUZZ_CHECK(expected.size() <= 511);
    if (result != GdbResult::Mismatch) KORVEL_FUZZ_CHECK(expected == original);
    return 0;
}
