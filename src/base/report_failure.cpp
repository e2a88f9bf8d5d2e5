// SPDX-License-Identifier: MIT
#include "base/report_failure.h"

#include "base/output.h"

namespace korvel {

void reportFailure(Context& ctx, const Failure& failure) {
    if (!ctx.batchMode)
        showMessage(ctx, failure.text, failure.caption, failure.icon, failure.ownedByMainWindow);
}

}  // namespace korvel
