// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM and SIGHUP as stop requests that a poll loop reads: each
// signal writes its number into a pipe, so that nothing but the loop acts on
// it. SIGPIPE is ignored: output to a reader that went away is dropped.
#pragma once

#include <optional>

#include "base/run_outcome.h"

namespace korvel {

class StopSignals {
  public:
    // Installs the handlers; false when the pipe could not be made.
    [[nodiscard]] bool install();
    // Readable when a stop signal has come.
    int fd() const;
    // The signals that have come, one a call; nothing when none is left.
    std::optional<int> take();
};

// The stop a signal number asks for.
StopCause stopCauseOf(int signalNumber);

}  // namespace korvel
