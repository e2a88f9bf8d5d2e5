// SPDX-License-Identifier: MIT
// Stands in for a GUI test when the Qt program is not built.
#include <gtest/gtest.h>

TEST(GuiTests, NotBuilt) {
    GTEST_SKIP() << "configured with KORVEL_BUILD_GUI=OFF";
}
