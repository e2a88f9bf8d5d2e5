// SPDX-License-Identifier: MIT
// The few words a station's table gives an exit status: each comes from the
// exit-status table's row that holds the status, single, range or list.
#include "cli/result_text.h"

#include <gtest/gtest.h>

namespace korvel::cli {
namespace {

struct Row {
    int exitCode;
    const char* text;
};

const Row kRows[] = {
    {0, "success"},
    {2, "success, but the RTC oscillator is uncalibrated"},
    {3, "the watchdog expired or the line was lost"},
    {4, "the port could not be opened"},
    {6, "a question needed a person and none was there"},
    {0x10, "the port did not open"},
    {0x31, "the boot monitor did not answer probe 1-6"},
    {0x36, "the boot monitor did not answer probe 1-6"},
    {0x51, "a flash block's checksum did not match"},
    {0x60, "the production block exchange failed"},
    {0x65, "the production block exchange failed"},
    {0x72, "the firmware image could not be prepared"},
    {64, "bad command line, or a name in the settings file that would be cut"},
    {143, "stopped by SIGTERM"},
    // Between the entries of a list and beside a range: not in the table.
    {0x61, "failed with exit status 97"},
    {0x37, "failed with exit status 55"},
    {127, "failed with exit status 127"},
};

TEST(ResultText, FromTheExitStatusTable) {
    for (const Row& row : kRows) EXPECT_EQ(resultText(row.exitCode), row.text) << row.exitCode;
}

}  // namespace
}  // namespace korvel::cli
