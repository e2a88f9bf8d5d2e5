// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "download/download_worker.h"

namespace korvel {
namespace {

TEST(MakeBuildStamp, FromBuildDateAndTime) {
    const struct {
        const char* date;
        const char* time;
        const char* stamp;
    } cases[] = {
        {"Feb 26 2002", "10:48:06", "020226-104806"},
        {"Jan 01 2010", "00:00:00", "100101-000000"},
        {"Jun 15 2021", "23:59:59", "210615-235959"},
        {"Jul 04 1999", "12:00:01", "990704-120001"},
        {"Mar 31 2003", "01:02:03", "030331-010203"},
        {"May 09 2004", "01:02:03", "040509-010203"},
        {"Apr 30 2005", "01:02:03", "050430-010203"},
        {"Aug 30 2005", "01:02:03", "050830-010203"},
        {"Sep 30 2005", "01:02:03", "050930-010203"},
        {"Oct 30 2005", "01:02:03", "051030-010203"},
        {"Nov 30 2005", "01:02:03", "051130-010203"},
        {"Dec 30 2005", "01:02:03", "051230-010203"},
        // A one-digit day keeps its blank, so it never equals a file name.
        {"Feb  6 2002", "10:48:06", "0202 6-104806"},
        // Unknown months and short texts leave '?' where digits would be.
        {"Xyz 26 2002", "10:48:06", "02\?\?26-104806"},
        {"Feb", "10:48", "\?\?02\?\?-1048\?\?"},
    };
    for (const auto& c : cases) EXPECT_EQ(makeBuildStamp(c.date, c.time), c.stamp) << c.date;
}

}  // namespace
}  // namespace korvel
