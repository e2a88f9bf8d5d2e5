// SPDX-License-Identifier: MIT
#include "app/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace korvel {
namespace {

// One pipe for the process: a handler can reach nothing else.
int signalPipe[2] = {-1, -1};

// Runs between any two instructions of the program, so it keeps to write(), which is allowed in a
// handler, and puts errno back for the code it interrupted.
void onStopSignal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool StopSignals::install() {
    // Made once and before the handlers that write to it. Non-blocking, so a full pipe can't hang
    // a handler.
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &sa, nullptr);
    return true;
}

int StopSignals::fd() const {
    return signalPipe[0];
}

std::optional<int> StopSignals::take() {
    unsigned char number = 0;
    // An empty non-blocking pipe fails the read at once, which ends the caller's loop.
    if (::read(signalPipe[0], &number, 1) != 1) return std::nullopt;
    return number;
}

StopCause stopCauseOf(int signalNumber) {
    switch (signalNumber) {
        case SIGTERM:
            return StopCause::Terminate;
        case SIGHUP:
            return StopCause::HangUp;
        // SIGINT and any number not listed above.
        default:
            return StopCause::Interrupt;
    }
}

}  // namespace korvel
