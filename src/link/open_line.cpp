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

std::chrono::milliseconds longestOpen(const std::string& device) {
    if (!isPortUrl(device)) return {};
    const PortUrlParse parsed = parsePortUrl(device);
    // With timeout=3 this is 2 * 3000 + 250 = 6250 ms. A URL that does not parse gives zero, since
    // openNetLine then logs the error without connecting.
    return parsed.url ? 2 * parsed.url->timeout + kDtrAnswerWait : std::chrono::milliseconds{};
}

}  // namespace korvel
