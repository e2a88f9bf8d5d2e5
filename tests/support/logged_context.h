// SPDX-License-Identifier: MIT
// A context for tests of the output operations: a recording user interface
// and the log file "dllog.txt" in a directory of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "download/context.h"
#include "support/cli_process.h"
#include "support/recording_ui.h"
#include "support/temp_dir.h"

namespace korvel::test {

class LoggedContext : public ::testing::Test {
  protected:
    LoggedContext() {
        ctx_.reporter.events = &ui_;
        ctx_.reporter.prompter = &ui_;
        ctx_.reporter.logPath = dir_ / "dllog.txt";
    }

    std::string logFile() const { return readFile(ctx_.reporter.logPath); }

    TempDir tmp_;
    const std::filesystem::path dir_ = tmp_.path();
    RecordingUi ui_;
    Context ctx_;
};

}  // namespace korvel::test
