// SPDX-License-Identifier: MIT
#include "link/open_line.h"

#include "link/net_line.h"
#include "link/port_url.h"
#include "link/tty_line.h"

namespace korvel {

std::unique_ptr<Line> openLine(const PortSetup& setup, long baud) {
    if (isPortUrl(setup.device)) return openNetLine(setup, baud);
    return initUart(setup, baud);
}

}  // namespace korvel
