// SPDX-License-Identifier: MIT
// The telnet side of a network line without a socket: the same server
// stream taken whole, byte by byte and in random pieces gives the same
// data, answers and replies; 0xFF survives both ways; the negotiation
// answers each request once and never loops.
#include "link/telnet_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace korvel {
namespace {

using namespace telnet;

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (const int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

std::string text(const std::vector<uint8_t>& v) {
    return {v.begin(), v.end()};
}

struct Taken {
    std::vector<uint8_t> data;
    std::string answers;
    std::vector<std::pair<int, std::vector<uint8_t>>> replies;
    bool agreed = false;
};

// Feeds the stream in pieces of the given sizes (the rest in one).
Taken feed(const std::vector<uint8_t>& stream, const std::vector<std::size_t>& pieces) {
    TelnetCodec codec;
    Taken taken;
    std::size_t at = 0;
    auto take = [&](std::size_t n) {
        codec.receive(std::span(stream).subspan(at, n), taken.data);
        at += n;
        taken.answers += codec.takeAnswers();
        for (ComPortReply& r : codec.takeReplies()) taken.replies.emplace_back(r.code, r.value);
    };
    for (const std::size_t n : pieces) take(std::min(n, stream.size() - at));
    take(stream.size() - at);
    taken.agreed = codec.comPortAgreed();
    return taken;
}

// What ser2net sends at the start and in a download: its own offers, the
// answers to ours, rate and purge replies, data full of 0xFF, a modem state
// notice in the middle of the data.
const std::vector<uint8_t> kServerStream = [] {
    std::vector<uint8_t> s = bytes({kIac, kDo, kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary,
                                    kIac, kWill, kSuppressGoAhead, kIac, kDo, kSuppressGoAhead,
                                    // the server also offers ECHO, which we refuse
                                    kIac, kWill, 1, 'a', kIac, kIac, 'b'});
    const std::vector<uint8_t> rate =
        bytes({kIac, kSb, kComPort, 101, 0x00, 0x02, 0xEE, 0x00, kIac, kSe});
    s.insert(s.end(), rate.begin(), rate.end());
    const std::vector<uint8_t> more =
        bytes({kIac, kIac, kIac, kIac, 0x00,          kIac, kSb,  kComPort, 107,
               0x30, kIac, kSe,  kIac, 241 /* NOP */, 'c',  kIac, kSb,      kComPort,
               101,  0x00, kIac, kIac, 0x00,          0x00, kIac, kSe});
    s.insert(s.end(), more.begin(), more.end());
    return s;
}();

TEST(TelnetCodec, ServerStreamInAnyPiecesGivesTheSameResult) {
    const Taken whole = feed(kServerStream, {});
    EXPECT_EQ(text(whole.data), text(bytes({'a', 0xFF, 'b', 0xFF, 0xFF, 0x00, 'c'})));
    // Our offers were taken; only the unasked ECHO gets an answer.
    EXPECT_EQ(whole.answers, text(bytes({kIac, kDont, 1})));
    EXPECT_TRUE(whole.agreed);
    ASSERT_EQ(whole.replies.size(), 3u);
    EXPECT_EQ(whole.replies[0].first, 101);
    EXPECT_EQ(whole.replies[0].second, bytes({0x00, 0x02, 0xEE, 0x00}));  // 192000
    EXPECT_EQ(whole.replies[1].first, 107);
    EXPECT_EQ(whole.replies[2].second, bytes({0x00, 0xFF, 0x00, 0x00}));

    const std::vector<std::size_t> oneByOne(kServerStream.size(), 1);
    std::mt19937 random(2217);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::size_t> pieces;
        if (round == 0) pieces = oneByOne;
        for (std::size_t left = kServerStream.size(); round > 0 && left > 0;) {
            const std::size_t n = std::min<std::size_t>(left, random() % 5);
            pieces.push_back(n);
            left -= n;
        }
        const Taken split = feed(kServerStream, pieces);
        EXPECT_EQ(split.data, whole.data) << "round " << round;
        EXPECT_EQ(split.answers, whole.answers) << "round " << round;
        EXPECT_EQ(split.replies, whole.replies) << "round " << round;
    }
}

// A server that takes the initiative is answered once; a repeated request
// or a refusal of our own offer is not answered again, so two peers that
// disagree cannot loop.
TEST(TelnetCodec, NegotiationAnswersOnceAndNeverLoops) {
    struct Case {
        const char* name;
        std::vector<uint8_t> server;
        std::vector<uint8_t> answers;
        bool agreed;
        bool refused;
    };
    const Case cases[] = {
        {"agreement to our offers needs no answer",
         bytes({kIac, kDo, kComPort, kIac, kDo, kComPort, kIac, kWill, kBinary}),
         {},
         true,
         false},
        {"refused COM-PORT",
         bytes({kIac, kDont, kComPort, kIac, kDont, kComPort}),
         {},
         false,
         true},
        {"an option we do not do", bytes({kIac, kDo, 24, kIac, kDo, 24}),
         bytes({kIac, kWont, 24, kIac, kWont, 24}), false, false},
        {"switched off after agreement",
         bytes({kIac, kDo, kComPort, kIac, kDont, kComPort, kIac, kDont, kComPort}),
         bytes({kIac, kWont, kComPort}), false, true},
        {"switched on again after that",
         bytes({kIac, kWont, kBinary, kIac, kWill, kBinary, kIac, kWill, kBinary}),
         bytes({kIac, kDo, kBinary}), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Taken taken = feed(c.server, {});
        EXPECT_EQ(taken.answers, text(c.answers));
        EXPECT_TRUE(taken.data.empty());
        TelnetCodec codec;
        std::vector<uint8_t> data;
        codec.receive(c.server, data);
        EXPECT_EQ(codec.comPortAgreed(), c.agreed);
        EXPECT_EQ(codec.comPortRefused(), c.refused);
    }
}

TEST(TelnetCodec, ClientSideDoublesEveryFF) {
    std::string wire;
    TelnetCodec::encodeData(bytes({0xFF, 'x', 0xFF, 0xFF}), wire);
    EXPECT_EQ(wire, text(bytes({0xFF, 0xFF, 'x', 0xFF, 0xFF, 0xFF, 0xFF})));
    // A rate whose bytes hold 0xFF is escaped inside the subnegotiation.
    EXPECT_EQ(TelnetCodec::setBaudRate(0x0001FFFF),
              text(bytes({kIac, kSb, kComPort, kSetBaudRate, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                          kIac, kSe})));
    // What the client sends decodes to itself on a peer's codec.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    std::string round;
    TelnetCodec::encodeData(all, round);
    const Taken back = feed({round.begin(), round.end()}, {});
    EXPECT_EQ(back.data, all);
}

}  // namespace
}  // namespace korvel
