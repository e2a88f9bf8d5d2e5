// SPDX-License-Identifier: MIT
// The server-to-client telnet stream of a network line on arbitrary bytes:
// taken whole or in the pieces the input's first bytes choose, it gives the
// same data, answers and COM-PORT replies; the data never outgrows the
// stream, and every answer is one well-formed option command.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "link/telnet_codec.h"

using namespace korvel;

namespace {

struct Taken {
    std::vector<uint8_t> data;
    std::string answers;
    std::vector<ComPortReply> replies;
    bool agreed = false;
    bool refused = false;
};

Taken take(std::span<const uint8_t> stream, std::span<const uint8_t> pieces) {
    TelnetCodec codec;
    Taken taken;
    std::size_t at = 0;
    std::size_t next = 0;
    while (at < stream.size()) {
        const std::size_t n = next < pieces.size()
                                  ? std::min<std::size_t>(pieces[next++] % 8, stream.size() - at)
                                  : stream.size() - at;
        codec.receive(stream.subspan(at, n), taken.data);
        at += n;
        taken.answers += codec.takeAnswers();
        for (ComPortReply& reply : codec.takeReplies()) taken.replies.push_back(std::move(reply));
    }
    taken.agreed = codec.comPortAgreed();
    taken.refused = codec.comPortRefused();
    return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0 || size > fuzz::kMaxLineBytes) return 0;
    // The first byte says how many of the next bytes choose the pieces.
    const std::size_t pieceCount = std::min<std::size_t>(data[0], size - 1);
    const std::span<const uint8_t> pieces(data + 1, pieceCount);
    const std::span<const uint8_t> stream(data + 1 + pieceCount, size - 1 - pieceCount);

    const Taken whole = take(stream, {});
    const Taken split = take(stream, pieces);
    KORVEL_FUZZ_CHECK(whole.data == split.data);
    KORVEL_FUZZ_CHECK(whole.answers == split.answers);
    KORVEL_FUZZ_CHECK(whole.replies.size() == split.replies.size());
    for (std::size_t i = 0; i < whole.replies.size(); ++i) {
        KORVEL_FUZZ_CHECK(whole.replies[i].code == split.replies[i].code);
        KORVEL_FUZZ_CHECK(whole.replies[i].value == split.replies[i].value);
    }
    KORVEL_FUZZ_CHECK(whole.agreed == split.agreed && whole.refused == split.refused);
    KORVEL_FUZZ_CHECK(!(whole.agreed && whole.refused));

    KORVEL_FUZZ_CHECK(whole.data.size() <= stream.size());
    // Each answer is IAC, a verb and an option: one per request at most.
    KORVEL_FUZZ_CHECK(whole.answers.size() % 3 == 0);
    KORVEL_FUZZ_CHECK(whole.answers.size() <= stream.size());
    for (std::size_t i = 0; i < whole.answers.size(); i += 3) {
        const auto verb = static_cast<uint8_t>(whole.answers[i + 1]);
        KORVEL_FUZZ_CHECK(static_cast<uint8_t>(whole.answers[i]) == telnet::kIac);
        KORVEL_FUZZ_CHECK(verb >= telnet::kWill && verb <= telnet::kDont);
    }
    return 0;
}
