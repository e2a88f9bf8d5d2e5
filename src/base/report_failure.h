// SPDX-License-Identifier: MIT
// How a failure that ends what the user asked for reaches the user: a
// message box when a person runs the program, the exit status in batch mode,
// where no person is there to close a box.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/user_interface.h"

namespace korvel {

struct Failure {
    std::string_view text;
    std::string_view caption;
    MessageIcon icon = MessageIcon::None;
    // False only for the boxes that have no owner window.
    bool ownedByMainWindow = true;
    // What a batch run ends with: an exit status or a download's result code.
    uint32_t exitStatus = 0;
};

// Shows the box outside batch mode; in batch mode stores the status in
// ctx.exitStatus instead.
void reportFailure(Context& ctx, const Failure& failure);

}  // namespace korvel
