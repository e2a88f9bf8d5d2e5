// SPDX-License-Identifier: MIT
// The hardware version as a person reads it in every table and line: hex as
// the receiver's documents write it, both values only when writing changed
// the one read.
#include "records/record_text.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(RecordText, HardwareVersionAsReadAndAsWritten) {
    struct Case {
        std::optional<uint32_t> read;
        std::optional<uint32_t> written;
        const char* text;
    };
    const Case cases[] = {
        {0x123, 0x123, "0x123"},
        {0xFFFFFFFF, 0x161, "0xFFFFFFFF -> 0x161"},  // an erased block renewed
        {0xFFFFFFFF, std::nullopt, "0xFFFFFFFF"},    // read, then the run failed
        {std::nullopt, 0xCC6, "0xCC6"},              // a record older than the read column
        {std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(hardwareVersionText(c.read, c.written), c.text);
}

}  // namespace
}  // namespace korvel
