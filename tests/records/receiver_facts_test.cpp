// SPDX-License-Identifier: MIT
// What a download learns about its receiver for the record: the production
// block as read, and as renewed for the new firmware.
#include <gtest/gtest.h>

#include "download/prod_block.h"
#include "sim/sim_options.h"
#include "support/download_scenario.h"
#include "support/logged_context.h"

namespace korvel {
namespace {

using Block = std::array<uint8_t, kProdBlockSize>;

Block blockOf(const std::string& hex) {
    const auto bytes = kvsim::parseHexBytes(hex);
    Block block;
    block.fill(0xFF);
    std::copy(bytes->begin(), bytes->end(), block.begin());
    return block;
}

using ReceiverFactsTest = test::LoggedContext;

TEST_F(ReceiverFactsTest, TheBlockAsReadAndAsRenewed) {
    struct Case {
        const char* name;
        Block block;
        std::string serialRead;  // the serial number the read block names
        uint32_t hardwareRead;
        uint16_t counterRead;
        std::string serialAfter;
        uint32_t hardwareAfter;
        uint16_t counterAfter;
    };
    const Case cases[] = {
        {"InService", blockOf(test::kProdBlock), "KV-E2E-0001", 0x123, 7, "KV-E2E-0001", 0x123, 8},
        // An erased block names nobody; renewed, it is a new unit's.
        {"Erased", blockOf(""), "", 0xFFFFFFFF, 0xFFFF, "", 0x161, 1},
        // A serial number is kept as it can be shown, never as raw bytes.
        {"SerialWithAnEscape",
         blockOf("03 7F 13 00 00 00 00 00 00 00 01 23 00 00 00 07 4B 1B 5D 00"), "K\\x1B]", 0x123,
         7, "K\\x1B]", 0x123, 8},
        // The old block word: the marker is invalid, the counter starts again.
        {"OldBlockWord", blockOf("DF 02 A0 05 00 00 00 00 00 00 01 23 00 00 00 07 4B 56 00"), "",
         0x123, 7, "", 0x123, 2},
    };
    for (const Case& c : cases) {
        ctx_.reporter.facts.clear();
        ctx_.settings.clockOffset = 96000;  // the legacy readout, for a block without a clock
        Block block = c.block;
        noteProdBlockRead(ctx_, block);
        ReceiverFacts read = ctx_.reporter.facts.receiver();
        EXPECT_EQ(read.prodBlock, std::vector<uint8_t>(c.block.begin(), c.block.end())) << c.name;
        EXPECT_EQ(read.serialNumber, c.serialRead) << c.name;
        EXPECT_EQ(read.hardwareVersionRead, c.hardwareRead) << c.name;
        EXPECT_FALSE(read.hardwareVersionWritten) << c.name;
        EXPECT_EQ(read.updateCounterBefore, c.counterRead) << c.name;
        EXPECT_FALSE(read.updateCounterAfter) << c.name;

        processProdBlock(ctx_, block, 96000);
        const ReceiverFacts after = ctx_.reporter.facts.receiver();
        // The bytes stay as read; the rest is what the new firmware carries.
        EXPECT_EQ(after.prodBlock, read.prodBlock) << c.name;
        EXPECT_EQ(after.serialNumber, c.serialAfter) << c.name;
        EXPECT_EQ(after.hardwareVersionRead, c.hardwareRead) << c.name;
        EXPECT_EQ(after.hardwareVersionWritten, c.hardwareAfter) << c.name;
        EXPECT_EQ(after.updateCounterBefore, c.counterRead) << c.name;
        EXPECT_EQ(after.updateCounterAfter, c.counterAfter) << c.name;
        EXPECT_EQ(after.clock, ProdBlock::decode(block).clock) << c.name;
    }
}

}  // namespace
}  // namespace korvel
