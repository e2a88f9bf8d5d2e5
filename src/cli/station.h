// SPDX-License-Identifier: MIT
// A production station: one download per port at the same time, each in a
// child process of its own (korvel-dl-cli --json --batch, so that one
// receiver's fault never touches another's), with live lines, a stop for
// all, retries of failed ports, and a table at the end.
#pragma once

#include "app/program_options.h"

namespace korvel::cli {

// Runs the station that the options describe and returns its exit status:
// 0 when every port succeeded, else the status of the first port in the
// order given that did not; a stop's status after a stop signal.
int runStation(const ProgramOptions& options);

}  // namespace korvel::cli
