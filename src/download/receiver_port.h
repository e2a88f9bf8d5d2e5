// SPDX-License-Identifier: MIT
// The receiver's line as a download opens it: on the device resolved from
// the settings as the download started, woken by the download's stop
// request, reporting into the download's log, and with a hint for the user
// when the system refuses the device.
#pragma once

#include <memory>
#include <string>

#include "download/context.h"
#include "link/port_names.h"
#include "link/tty_line.h"

namespace korvel {

// The setup a line needs for this download: the port shown without
// credentials.
PortSetup receiverPortSetup(Context& ctx, const LineSettings& line);
// The line the settings name: a tty or a serial server on the network.
std::unique_ptr<Line> openReceiverPort(Context& ctx, const LineSettings& line, long baud);
// A device path given as it stands, as tools and tests name a port.
std::unique_ptr<TtyLine> openReceiverPort(Context& ctx, const std::string& device, long baud);

}  // namespace korvel
