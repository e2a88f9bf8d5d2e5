// SPDX-License-Identifier: MIT
// The client's side of a telnet stream that carries a serial line (RFC 854
// with RFC 2217's COM-PORT-OPTION), without a socket: bytes from the server
// go in, the line's data, the answers the negotiation owes and the server's
// COM-PORT replies come out. Commands and subnegotiations may be split
// anywhere across reads. 0xFF in the data is doubled on the wire both ways.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvel {

namespace telnet {
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kSuppressGoAhead = 3;
inline constexpr uint8_t kComPort = 44;

// COM-PORT-OPTION commands from the client; the server answers with the
// code plus kServerReply.
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kServerReply = 100;

inline constexpr uint8_t kParityNone = 1;
inline constexpr uint8_t kStopSizeOne = 1;
inline constexpr uint8_t kControlNoFlowControl = 1;
inline constexpr uint8_t kControlDtrOn = 8;
inline constexpr uint8_t kPurgeBoth = 3;
}  // namespace telnet

// A COM-PORT-OPTION subnegotiation from the server: its code (the client's
// command plus 100) and value, unescaped.
struct ComPortReply {
    uint8_t code = 0;
    std::vector<uint8_t> value;
};

class TelnetCodec {
  public:
    TelnetCodec();

    // The client's opening offers: BINARY both ways, SGA both ways, and
    // COM-PORT-OPTION from the client.
    static std::string openingOffers();
    // Data for the wire, every 0xFF doubled.
    static void encodeData(std::span<const uint8_t> data, std::string& wire);
    // A COM-PORT-OPTION command with its value escaped.
    static std::string comPortCommand(uint8_t command, std::span<const uint8_t> value);
    static std::string setBaudRate(uint32_t baud);

    // Takes bytes from the server: the line's data is appended to data,
    // answers owed to the server collect for takeAnswers(), COM-PORT
    // replies for takeReplies().
    void receive(std::span<const uint8_t> wire, std::vector<uint8_t>& data);
    std::string takeAnswers();
    std::vector<ComPortReply> takeReplies();

    // The server agreed to COM-PORT-OPTION (DO), or refused it (DONT).
    bool comPortAgreed() const { return local_[telnet::kComPort] == Option::Yes; }
    bool comPortRefused() const { return local_[telnet::kComPort] == Option::No; }

  private:
    enum class State { Data, Iac, Verb, Sub, SubIac };
    // One side of one option, after RFC 1143 without its queue: we never
    // change our mind while a request is open.
    enum class Option : uint8_t { No, WantYes, Yes };

    void afterIac(uint8_t b, std::vector<uint8_t>& data);
    void inSubnegotiation(uint8_t b);
    void command(uint8_t verb, uint8_t option);
    void endSubnegotiation();

    State state_ = State::Data;
    uint8_t verb_ = 0;
    std::vector<uint8_t> sub_;
    std::array<Option, 256> local_{};   // what we do (WILL)
    std::array<Option, 256> remote_{};  // what the server does (DO)
    std::string answers_;
    std::vector<ComPortReply> replies_;
};

}  // namespace korvel
