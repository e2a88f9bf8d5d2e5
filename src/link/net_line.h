// SPDX-License-Identifier: MIT
// The line on a serial port that a server on the network offers: RFC 2217
// (the rate, framing, DTR and purges asked of the server, which
// acknowledges them) or raw TCP (the server fixes the line). A refused or
// unreachable server is a port that cannot be opened; a connection reset
// or closed during the run is a lost line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/line.h"
#include "link/port_url.h"
#include "link/telnet_codec.h"

namespace korvel {

// How long a server may take to acknowledge DTR before we take it to have
// none, as a pseudo-terminal has none.
inline constexpr std::chrono::milliseconds kDtrAnswerWait{250};

class NetLine final : public Line {
  public:
    NetLine(const PortSetup& setup, PortUrl url);
    ~NetLine() override;

    bool isOpen() const override { return fd_ >= 0; }
    const std::string& portName() const override { return setup_.name; }
    // The URL without credentials.
    const std::string& devicePath() const override { return shownUrl_; }
    const std::string& lostError() const override { return lostError_; }
    std::size_t read(void* buffer, std::size_t count, ReadTimeout timeout) override;
    bool write(const void* data, std::size_t count) override;
    // RFC 2217: the server switches and acknowledges before the next byte
    // goes. Raw TCP: refused, logged, the line closed.
    bool setRate(long baud) override;
    void purge() override;
    // NoSuchLine when the server does not acknowledge (ser2net in front of
    // a pseudo-terminal), logged once.
    DtrResult raiseDtr() override;
    void close() override;

  private:
    friend std::unique_ptr<NetLine> openNetLine(const PortSetup& setup, long baud);

    bool open(long baud);
    // The connected socket, or -1 with the cause logged.
    int connectSocket();
    bool negotiate(long baud);
    // Logs why the open failed and closes.
    bool openFailed(long baud, const std::string& cause);
    // Waits for the server's bytes until the deadline and takes them in:
    // false when the deadline passed first.
    bool receive(const ReadDeadline& deadline);
    // The server's reply to a COM-PORT command, before the deadline.
    std::optional<ComPortReply> awaitReply(uint8_t command, const ReadDeadline& deadline);
    bool sendRate(long baud, const ReadDeadline& deadline);
    void send(const std::string& wire);
    [[noreturn]] void lose(const std::string& error);
    void throwIfLost() const;
    bool telnet() const { return url_.scheme == NetScheme::Rfc2217; }

    int fd_ = -1;
    PortSetup setup_;
    PortUrl url_;
    std::string shownUrl_;
    std::string lostError_;
    std::string connectError_;  // why the last connection failed
    TelnetCodec codec_;
    std::vector<uint8_t> inbox_;  // the line's data, not yet read
    std::vector<ComPortReply> replies_;
    bool dtrUnansweredSaid_ = false;
    bool wrote_ = false;  // the line carried data: a close lets it reach the port
};

// Connects to the server that setup.device names and sets the line up at
// the rate. On failure (a bad URL too) logs why and returns a closed line.
std::unique_ptr<NetLine> openNetLine(const PortSetup& setup, long baud);

}  // namespace korvel
