// SPDX-License-Identifier: MIT
#include "cli/terminal_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvel::cli {

// Moves text to a descriptor with plain system calls and answers what the terminal behind it can
// show, with fixed values where it gives no usable answer.
void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // Text not yet taken is dropped here; a partial write goes round again with the remainder.
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

int terminalWidth(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
    return 80;
}

int terminalHeight(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
    return 24;
}

bool takesControlSequences(int fd) {
    const char* term = std::getenv("TERM");
    return isatty(fd) == 1 && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace korvel::cli
