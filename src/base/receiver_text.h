// SPDX-License-Identifier: MIT
// Text that comes from the receiver (serial number, build texts, self-test
// reports) is shown only after its non-printable bytes are made visible: a
// receiver must not be able to drive the user's terminal or log viewer.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

// Printable ASCII as it is; every other byte (controls, DEL, bytes of 0x80
// and above) as "\xNN" with upper-case digits, and a backslash doubled.
std::string escapeReceiverText(std::string_view text);

}  // namespace korvel
