// SPDX-License-Identifier: MIT
// The simulated boot monitor over a real pty: acknowledgements, replies,
// run-length encoding, RAM writes and reads, and starting the loader.
#include "sim/boot_monitor.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "sim/loader_image.h"
#include "sim/simulator.h"
#include "sim_client.h"

namespace korvel::kvsim {
namespace {

using test::expandRunLength;
using test::gdbExchange;
using test::SimClient;

// Each test gets a fresh simulator and a client connected to its device, so registers and RAM
// start from the same state whatever ran before.
class MonitorTest : public ::testing::Test {
  protected:
    // The simulator has to start first, because the client opens the device path it provides.
    void SetUp() override {
        sim_.start();
        ASSERT_TRUE(client_.open(sim_.devicePath(), 38400));
    }
    // The reply text of a well-acknowledged exchange, run-length expanded.
    std::string ask(const std::string& packet) {
        const auto reply = gdbExchange(client_, packet);
        EXPECT_TRUE(reply && reply->ack == '+' && reply->checksumOk) << packet;
        // With no reply this gives an empty string, which is also the proper answer to an unknown
        // query, so the check above is what tells the two apart.
        return reply ? expandRunLength(reply->text) : "";
    }
    // Sends the image as memory writes of at most 192 bytes, each as two hex digits; 500 bytes
    // would go as 192, 192 and 116. A failed write ends this function but not the test that called
    // it.
    void uploadLoader(std::vector<uint8_t> image) {
        for (std::size_t at = 0; at < image.size(); at += 192) {
            const std::size_t n = std::min<std::size_t>(192, image.size() - at);
            char head[32];
            std::snprintf(head, sizeof head,
                          "M%08X,%zx:", static_cast<unsigned>(kLoaderAddress + at), n);
            std::string packet = head;
            for (std::size_t i = 0; i < n; ++i) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", image[at + i]);
                packet += hex;
            }
            ASSERT_EQ(ask(packet), "OK");
        }
    }

    // Declared before the client so that it is destroyed after it, and the client never outlives
    // the device it has open.
    Simulator sim_;
    SimClient client_;
};

TEST_F(MonitorTest, AnswersTheProbePackets) {
    client_.write('+');  // a lone acknowledgement is ignored
    EXPECT_EQ(ask("Hc-1"), "OK");
    EXPECT_EQ(ask("qOffsets"), "Text=0;Data=0;Bss=0");
    EXPECT_EQ(ask("?"), "S05");
    EXPECT_EQ(ask("Hg0"), "OK");
    const auto registers = gdbExchange(client_, "g");
    ASSERT_TRUE(registers && registers->checksumOk);
    EXPECT_NE(registers->text.find('*'), std::string::npos);  // the zero registers are compressed
    // 28 registers of 8 hex digits each, 224 characters once the runs are expanded.
    EXPECT_EQ(expandRunLength(registers->text).size(), 28u * 8);
    EXPECT_EQ(ask("m8000788,2").size(), 4u);
    EXPECT_EQ(ask("qSupported"), "");  // unknown queries get the empty reply
}

TEST_F(MonitorTest, RefusesAPacketWithAWrongChecksum) {
    // The checksum is the sum of the packet's characters, here 0x3f for the question mark, so 00
    // cannot match.
    client_.write("$?#00");
    EXPECT_EQ(client_.readThrough("+-"), "-");
    EXPECT_EQ(ask("?"), "S05");  // and goes on with the next one
}

// The addresses are hex. The first write fills the last eight bytes of RAM, and 901fffc plus 8
// would end four bytes beyond them, hence E01.
TEST_F(MonitorTest, RegistersAndRamRoundTrip) {
    const std::string registers(28 * 8, '7');
    EXPECT_EQ(ask("G" + registers), "OK");
    EXPECT_EQ(ask("g"), registers);
    EXPECT_EQ(ask("M901fff8,8:0011223344556677"), "OK");
    EXPECT_EQ(ask("m901fff8,8"), "0011223344556677");
    EXPECT_EQ(ask("m901fffc,4"), "44556677");
    EXPECT_EQ(ask("M901fffc,8:0011223344556677"), "E01");  // runs past the RAM
    EXPECT_EQ(ask("M9000000,4:00112233"), "OK");
    EXPECT_EQ(ask("M9000000,4:001122"), "E02");  // length and data disagree
    EXPECT_EQ(ask("m7000000,4"), "E01");
    // 0x400 is 1024 bytes and would need 2048 digits, while the 0x80 bytes read next need 256.
    EXPECT_EQ(ask("m9000000,400"), "E01");  // more than a reply holds
    EXPECT_EQ(ask("m9000100,80"), std::string(256, '0'));
    // Looks into the simulator's own RAM: offset 0x1fff9 is the second byte of the write to
    // 901fff8.
    EXPECT_EQ(sim_.ram()[0x1fff9], 0x11);
}

TEST_F(MonitorTest, ContinueStartsTheUploadedLoader) {
    uploadLoader(makeLoaderImage());
    // The last argument says not to wait for a reply packet: continue is acknowledged, and the
    // next byte already comes from the loader as its prompt.
    const auto ack = gdbExchange(client_, "c", false);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->ack, '+');
    EXPECT_EQ(client_.read(1), "%");
    EXPECT_EQ(sim_.program(), Program::Loader);
    client_.write("O");
    EXPECT_EQ(client_.read(2), "Y%");
}

// One flipped bit in the last byte spoils the image, yet the upload succeeds because each packet
// carries a checksum of the bytes it holds. Continue is acknowledged too, so silence is the sole
// sign of failure.
TEST_F(MonitorTest, ContinueWithoutAnIntactLoaderFallsSilent) {
    auto image = makeLoaderImage();
    image.back() ^= 1;
    uploadLoader(image);
    const auto ack = gdbExchange(client_, "c", false);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->ack, '+');
    // Sends a monitor packet and a loader command, so that neither program could be running
    // unnoticed.
    client_.write(test::gdbPacket("?") + "O");
    // Waits until the simulator has received the last byte; otherwise the silence checked next
    // might just mean that nothing had arrived yet.
    ASSERT_TRUE(sim_.waitUntil([&] { return sim_.bytesFromTool().ends_with("O"); }));
    EXPECT_EQ(client_.drain(std::chrono::milliseconds(200)), "");
    EXPECT_EQ(sim_.program(), Program::Silent);
}

}  // namespace
}  // namespace korvel::kvsim
