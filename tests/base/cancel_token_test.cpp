// SPDX-License-Identifier: MIT
#include "base/cancel_token.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <thread>

namespace korvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Every pause of a download (the rate switch, the wait after opening the
// port) sleeps on the token: a stop ends it at once, from any thread, and
// the pause costs no processor time meanwhile.
TEST(CancelToken, StopEndsAPauseAtOnce) {
    CancelToken token;
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        token.cancel();
    });
    const auto start = Clock::now();
    const double cpu = threadCpuSeconds();
    EXPECT_THROW(token.sleepFor(std::chrono::hours(1)), DownloadCancelled);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_LT(threadCpuSeconds() - cpu, 0.05);
    stopper.join();

    // A stop that came first ends the next pause before it begins; reset
    // makes the token usable for the next download.
    EXPECT_THROW(token.sleepFor(1h), DownloadCancelled);
    EXPECT_THROW(token.check(), DownloadCancelled);
    token.reset();
    EXPECT_FALSE(token.cancelled());
    EXPECT_NO_THROW(token.check());
    const auto again = Clock::now();
    EXPECT_NO_THROW(token.sleepFor(50ms));
    EXPECT_GE(Clock::now() - again, 50ms);
}

}  // namespace
}  // namespace korvel
