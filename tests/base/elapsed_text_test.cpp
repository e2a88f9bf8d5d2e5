// SPDX-License-Identifier: MIT
#include "base/elapsed_text.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

using namespace std::chrono_literals;

// Checks how a duration is worded, with fractions of a second cut off rather than rounded: 59999
// ms is still 59 s. Minutes run on past an hour, so 3725 s gives 62 min 05 s, and a negative time
// reads as 0 s.
TEST(ElapsedText, SecondsBelowAMinuteMinutesAndPaddedSecondsFromThereOn) {
    struct Case {
        std::chrono::steady_clock::duration elapsed;
        const char* text;
    };
    const Case cases[] = {
        {0ms, "0 s"},           {999ms, "0 s"},         {58s, "58 s"},
        {59999ms, "59 s"},      {60s, "1 min 00 s"},    {65s, "1 min 05 s"},
        {3599s, "59 min 59 s"}, {3725s, "62 min 05 s"}, {-3s, "0 s"},
    };
    for (const Case& c : cases) EXPECT_EQ(elapsedText(c.elapsed), c.text);
}

}  // namespace
}  // namespace korvel
