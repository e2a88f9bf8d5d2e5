// SPDX-License-Identifier: MIT
// The network line against a server that the test plays byte by byte: the
// line is not open before the server acknowledged its rate, 0xFF crosses
// doubled both ways, a purge drops what came before its acknowledgement,
// an unanswered DTR is said once, a stop ends a wait on a silent server,
// and a closed connection is a lost line. ser2net itself is met in the
// end-to-end tests.
#include "link/net_line.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "link/open_line.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using namespace telnet;

std::string wire(std::initializer_list<int> bytes) {
    std::string out;
    for (const int b : bytes) out += static_cast<char>(b);
    return out;
}

// The server's side of one connection on 127.0.0.1.
class Server {
  public:
    Server() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~Server() {
        hangUp();
        close(listener_);
    }
    std::string url(const std::string& scheme, const std::string& options = "") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + options;
    }
    void accept() {
        hangUp();
        fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    void send(const std::string& bytes) const {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What arrives until it ends with tail or the time is up.
    std::string readUntil(const std::string& tail, std::chrono::milliseconds limit = 5s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!(got_.size() >= tail.size() && got_.ends_with(tail))) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got_.append(buffer, static_cast<std::size_t>(n));
        }
        return std::exchange(got_, {});
    }
    void hangUp() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int listener_ = -1;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::string got_;
};

class NetLineTest : public ::testing::Test {
  protected:
    PortSetup setup(const std::string& url) {
        return {.name = url,
                .device = url,
                .stop = &stop,
                .log = {.message = [this](const std::string& m) { messages.push_back(m); },
                        .detail = [](const std::string&) {},
                        .openRefused = [](const std::string&, int) {}}};
    }
    std::size_t said(const std::string& piece) const {
        std::size_t n = 0;
        for (const std::string& m : messages) n += m.find(piece) != std::string::npos;
        return n;
    }

    CancelToken stop;
    std::vector<std::string> messages;
    Server server;
};

const std::string kRate38400 = TelnetCodec::setBaudRate(38400);

TEST_F(NetLineTest, Rfc2217SessionFromOpenToLoss) {
    auto opening = std::async(std::launch::async, [&] {
        return openLine(setup(server.url("rfc2217", "?timeout=5")), 38400);
    });
    server.accept();
    EXPECT_EQ(server.readUntil(TelnetCodec::openingOffers()), TelnetCodec::openingOffers());
    // Agreement split in the middle of a command.
    server.send(wire({kIac, kDo}));
    server.send(wire({kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary}));
    const std::string setupCommands = server.readUntil(kRate38400);
    EXPECT_TRUE(setupCommands.ends_with(kRate38400));
    EXPECT_NE(setupCommands.find(TelnetCodec::comPortCommand(kSetParity, {&kParityNone, 1})),
              std::string::npos);
    // Not open before the server said the rate is set.
    EXPECT_EQ(opening.wait_for(300ms), std::future_status::timeout);
    server.send(wire({kIac, kSb, kComPort, 101, 0, 0, 0x96, 0, kIac, kSe}));
    std::unique_ptr<Line> line = opening.get();
    ASSERT_TRUE(line->isOpen());

    // 0xFF both ways, a modem state notice inside the data, split anywhere.
    ASSERT_TRUE(
        line->write("\xFF"
                    "a\xFF",
                    3));
    EXPECT_EQ(server.readUntil(wire({0xFF, 0xFF, 'a', 0xFF, 0xFF})),
              wire({0xFF, 0xFF, 'a', 0xFF, 0xFF}));
    server.send(wire({'b', kIac}));
    server.send(wire({kIac, kIac, kSb, kComPort, 107, 0x30, kIac}));
    server.send(wire({kSe, 'c'}));
    char got[3] = {};
    EXPECT_EQ(line->read(got, 3, 2s), 3u);
    EXPECT_EQ(std::string(got, 3), wire({'b', 0xFF, 'c'}));

    // A rate switch: the call returns once the server acknowledged it.
    auto switching = std::async(std::launch::async, [&] { return line->setRate(192000); });
    EXPECT_EQ(server.readUntil(TelnetCodec::setBaudRate(192000)), TelnetCodec::setBaudRate(192000));
    EXPECT_EQ(switching.wait_for(300ms), std::future_status::timeout);
    server.send(wire({kIac, kSb, kComPort, 101, 0, 2, 0xEE, 0, kIac, kSe}));
    EXPECT_TRUE(switching.get());

    // What came before the purge's acknowledgement is gone, what follows it
    // is read.
    auto purging = std::async(std::launch::async, [&] { line->purge(); });
    const std::string purge = TelnetCodec::comPortCommand(kPurgeData, {&kPurgeBoth, 1});
    EXPECT_EQ(server.readUntil(purge), purge);
    server.send("stale" + wire({kIac, kSb, kComPort, 112, 3, kIac, kSe}));
    purging.get();
    server.send("y");
    EXPECT_EQ(line->read(got, 1, 2s), 1u);
    EXPECT_EQ(got[0], 'y');

    // No DTR acknowledgement: no such line, said once however often asked.
    EXPECT_EQ(line->raiseDtr(), DtrResult::NoSuchLine);
    EXPECT_EQ(line->raiseDtr(), DtrResult::NoSuchLine);
    EXPECT_EQ(said("did not acknowledge DTR"), 1u);
    const std::string dtr = TelnetCodec::comPortCommand(kSetControl, {&kControlDtrOn, 1});
    EXPECT_EQ(server.readUntil(dtr + dtr), dtr + dtr);

    // An orderly close; a reset (unread data at the close) is lost the same way.
    server.hangUp();
    try {
        line->read(got, 1, 2s);
        FAIL() << "read on a closed connection";
    } catch (const LineLost& lost) {
        EXPECT_EQ(lost.device(), server.url("rfc2217", "?timeout=5"));
        EXPECT_EQ(lost.error(), "connection closed by the server");
    }
    EXPECT_THROW(line->write("z", 1), LineLost);
}

// The server keeps the rate on a raw TCP port: data as it is, the switch
// refused and said, no DTR line.
TEST_F(NetLineTest, RawTcpCarriesBytesAsTheyAreAndRefusesARateSwitch) {
    auto opening = std::async(std::launch::async,
                              [&] { return openLine(setup(server.url("socket")), 38400); });
    server.accept();
    std::unique_ptr<Line> line = opening.get();
    ASSERT_TRUE(line->isOpen());
    ASSERT_TRUE(line->write("\xFF", 1));
    EXPECT_EQ(server.readUntil("\xFF"), "\xFF");
    server.send("\xFF\xFF");
    char got[2] = {};
    EXPECT_EQ(line->read(got, 2, 2s), 2u);
    EXPECT_EQ(std::string(got, 2), "\xFF\xFF");
    EXPECT_EQ(line->raiseDtr(), DtrResult::NoSuchLine);
    EXPECT_FALSE(line->setRate(57600));
    EXPECT_FALSE(line->isOpen());
    EXPECT_EQ(said("cannot switch to 57600 Baud"), 1u);
}

// A server that accepts and never negotiates: a stop ends the wait at
// once; without one the time-out does, as a port that cannot be opened.
TEST_F(NetLineTest, SilentServerEndsByStopOrTimeout) {
    auto opening = std::async(std::launch::async,
                              [&] { return openLine(setup(server.url("rfc2217")), 38400); });
    server.accept();
    EXPECT_EQ(opening.wait_for(200ms), std::future_status::timeout);
    stop.cancel();
    EXPECT_THROW(opening.get(), DownloadCancelled);

    stop.reset();
    auto timed = std::async(std::launch::async, [&] {
        return openLine(setup(server.url("rfc2217", "?timeout=0.2")), 38400);
    });
    server.accept();
    EXPECT_FALSE(timed.get()->isOpen());
    const std::string hostAndPort = server.url("rfc2217").substr(10);
    EXPECT_EQ(said("  " + hostAndPort + ": no answer to the telnet negotiation within 0.2 s\n"),
              1u);
}

}  // namespace
}  // namespace korvel
