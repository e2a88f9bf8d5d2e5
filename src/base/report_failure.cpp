// SPDX-License-Identifier: MIT
#include "base/report_failure.h"

#include <string>

#include "base/output.h"
#include "base/run_events.h"

namespace korvel {

// Keeps a run's first non-empty failure line and passes failures to the observer and then the
// prompter.
void noteProblem(Reporter& out, std::string_view line) {
    if (!line.empty() && out.problem.get().empty()) out.problem.set(std::string(line));
}

void reportFailure(Reporter& out, const Failure& failure) {
    // Comes before the batch mode return, so the line is kept there too, without event or box.
    noteProblem(out, failure.line);
    if (out.batchMode && *out.batchMode) return;
    report(out, Notice{std::string(failure.caption), std::string(failure.text)});
    if (out.prompter)
        out.prompter->showFailure(failure.text, failure.caption, failure.icon,
                                  failure.ownedByMainWindow);
}

}  // namespace korvel
