// SPDX-License-Identifier: MIT
#include "base/report_failure.h"

#include "base/output.h"

namespace korvel {

void reportFailure(Reporter& out, const Failure& failure) {
    if (!out.batchMode || !*out.batchMode)
        showMessage(out, failure.text, failure.caption, failure.icon, failure.ownedByMainWindow);
}

}  // namespace korvel
