// SPDX-License-Identifier: MIT
#include "link/telnet_codec.h"

#include <utility>

#include "base/byte_order.h"

namespace korvel {
namespace {

using namespace telnet;

// A subnegotiation longer than any COM-PORT reply is not ours to keep.
constexpr std::size_t kLongestSubnegotiation = 64;

// Read by command() for the server's DO and DONT. The COM-PORT option is missing from weAccept(),
// so a server's own WILL for it is answered with DONT.
bool weOffer(uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

bool weAccept(uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead;
}

void append(std::string& out, std::initializer_list<uint8_t> bytes) {
    for (const uint8_t b : bytes) out += static_cast<char>(b);
}

}  // namespace

TelnetCodec::TelnetCodec() {
    local_.fill(Option::No);
    remote_.fill(Option::No);
    // These entries must match openingOffers(): WantYes marks a request as open, so the server's
    // reply settles it without a further answer.
    for (const uint8_t option : {kBinary, kSuppressGoAhead, kComPort})
        local_[option] = Option::WantYes;
    for (const uint8_t option : {kBinary, kSuppressGoAhead}) remote_[option] = Option::WantYes;
}

std::string TelnetCodec::openingOffers() {
    std::string out;
    append(out, {kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kSuppressGoAhead, kIac, kDo,
                 kSuppressGoAhead, kIac, kWill, kComPort});
    return out;
}

// Appends to wire without clearing it, which lets comPortCommand() build its frame around the
// value. For example 01 FF 02 becomes 01 FF FF 02.
void TelnetCodec::encodeData(std::span<const uint8_t> data, std::string& wire) {
    wire.reserve(wire.size() + data.size());
    for (const uint8_t b : data) {
        wire += static_cast<char>(b);
        if (b == kIac) wire += static_cast<char>(kIac);
    }
}

std::string TelnetCodec::comPortCommand(uint8_t command, std::span<const uint8_t> value) {
    std::string out;
    // The framing IACs must stay single, so only the value goes through encodeData().
    append(out, {kIac, kSb, kComPort, command});
    encodeData(value, out);
    append(out, {kIac, kSe});
    return out;
}

std::string TelnetCodec::setBaudRate(uint32_t baud) {
    uint8_t value[4];
    writeBigEndian32(value, baud);
    return comPortCommand(kSetBaudRate, value);
}

// The parser state lives in members, so a command cut off at the end of one call resumes with the
// first byte of the next.
void TelnetCodec::receive(std::span<const uint8_t> wire, std::vector<uint8_t>& data) {
    for (const uint8_t b : wire) {
        switch (state_) {
            case State::Data:
                if (b == kIac)
                    state_ = State::Iac;
                else
                    data.push_back(b);
                break;
            case State::Iac:
                afterIac(b, data);
                break;
            case State::Verb:
                command(verb_, b);
                state_ = State::Data;
                break;
            case State::Sub:
            case State::SubIac:
                inSubnegotiation(b);
                break;
        }
    }
}

void TelnetCodec::afterIac(uint8_t b, std::vector<uint8_t>& data) {
    // Data is the default for every branch that does not pick another state, so an unhandled
    // command is dropped with its IAC.
    state_ = State::Data;
    if (b == kIac) {
        data.push_back(b);
    } else if (b >= kWill && b <= kDont) {
        // The range test relies on WILL, WONT, DO and DONT being the consecutive codes 251 to 254.
        // The option byte follows, possibly in a later call.
        verb_ = b;
        state_ = State::Verb;
    } else if (b == kSb) {
        sub_.clear();
        state_ = State::Sub;
    }
    // NOP, GA, a stray SE and the like carry nothing for a line.
}

void TelnetCodec::inSubnegotiation(uint8_t b) {
    if (state_ == State::Sub) {
        // Bytes past the length limit are dropped, but the search for the closing IAC goes on, so
        // the stream stays in step.
        if (b == kIac)
            state_ = State::SubIac;
        else if (sub_.size() < kLongestSubnegotiation)
            sub_.push_back(b);
        return;
    }
    if (b == kSe) {
        endSubnegotiation();
        state_ = State::Data;
        return;
    }
    // IAC IAC is a 0xFF of the value; anything else ends a broken
    // subnegotiation.
    if (b == kIac && sub_.size() < kLongestSubnegotiation) sub_.push_back(b);
    state_ = b == kIac ? State::Sub : State::Data;
}

void TelnetCodec::command(uint8_t verb, uint8_t option) {
    const bool positive = verb == kWill || verb == kDo;
    const bool aboutUs = verb == kDo || verb == kDont;
    // DO and DONT concern our side, WILL and WONT the server's.
    Option& state = aboutUs ? local_[option] : remote_[option];
    const bool wanted = aboutUs ? weOffer(option) : weAccept(option);
    const uint8_t yes = aboutUs ? kWill : kDo;
    const uint8_t no = aboutUs ? kWont : kDont;
    if (positive) {
        // Staying silent when nothing changes keeps the two ends from acknowledging each other
        // forever.
        if (state == Option::Yes) return;
        // An answer to our own offer needs none back.
        if (state == Option::No) append(answers_, {kIac, wanted ? yes : no, option});
        // An unwanted option stays at No: DO 1 is answered with WONT 1, and so is a repeat.
        state = wanted ? Option::Yes : Option::No;
    } else {
        if (state == Option::No) return;
        // Only an option in force is acknowledged when it is turned off; from WantYes this is the
        // server's refusal of our request and needs no answer.
        if (state == Option::Yes) append(answers_, {kIac, no, option});
        state = Option::No;
    }
}

void TelnetCodec::endSubnegotiation() {
    // The option and code bytes must both be present; the value may be empty.
    if (sub_.size() < 2 || sub_[0] != kComPort) return;
    replies_.push_back({.code = sub_[1], .value = {sub_.begin() + 2, sub_.end()}});
}

std::string TelnetCodec::takeAnswers() {
    return std::exchange(answers_, {});
}

std::vector<ComPortReply> TelnetCodec::takeReplies() {
    return std::exchange(replies_, {});
}

}  // namespace korvel
