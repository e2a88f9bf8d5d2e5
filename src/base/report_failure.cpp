// SPDX-License-Identifier: MIT
#include "base/report_failure.h"

namespace korvel {

void reportFailure(Context& ctx, const Failure& failure) {
    if (ctx.batchMode)
        ctx.exitStatus = failure.exitStatus;
    else
        ctx.ui->showMessage(failure.text, failure.caption, failure.icon, failure.ownedByMainWindow);
}

}  // namespace korvel
