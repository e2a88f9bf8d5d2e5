// SPDX-License-Identifier: MIT
// kvsim: the simulated receiver as a program. Prints the pty's device path as
// its first line and serves until SIGTERM/SIGINT or the end --once defines.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/version.h"
#include "sim/flash_report.h"
#include "sim/loader_image.h"
#include "sim/sample_firmware.h"
#include "sim/sim_options.h"
#include "sim/simulator.h"

namespace {

// Runs the first task the command line asks for: errors come first, then help, version, file
// writing and flash inspection; with none of these it starts the simulator. The exit status is 0
// for success, 1 for a failed write or an exception, 2 for a bad command line and 3 for an
// inspected flash whose report is not ok. A signal handler gets no context pointer here, so it
// reaches the simulator through this variable.
korvel::kvsim::Simulator* runningSimulator = nullptr;

extern "C" void onSignal(int) {
    if (runningSimulator) runningSimulator->requestStop();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvel::kvsim;
    const ParsedCommandLine command =
        parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!command.error.empty()) {
        std::fprintf(stderr, "kvsim: %s\nTry 'kvsim --help'.\n", command.error.c_str());
        return 2;
    }
    if (command.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (command.version) {
        std::printf("kvsim (%s) %s\nbuilt %s\n", korvel::kProgramTitle, korvel::kVersionText,
                    korvel::kBuiltText);
        return 0;
    }
    if (!command.writeLoaderPath.empty()) {
        if (writeLoaderFile(command.writeLoaderPath)) return 0;
        std::fprintf(stderr, "kvsim: cannot write %s\n", command.writeLoaderPath.c_str());
        return 1;
    }
    if (!command.writeFirmwarePath.empty()) {
        if (writeSampleFirmware(command.writeFirmwarePath, command.firmwareSize,
                                command.firmwareSeed))
            return 0;
        std::fprintf(stderr, "kvsim: cannot write %s\n", command.writeFirmwarePath.c_str());
        return 1;
    }
    if (!command.inspectPath.empty()) {
        const FlashReport report = describeFlashFiles(command.inspectPath, command.firmwarePath);
        std::fputs(report.text.c_str(), stdout);
        return report.ok ? 0 : 3;
    }
    try {
        Simulator simulator(command.options);
        simulator.open();
        std::printf("%s\n", simulator.devicePath().c_str());
        // Output to a pipe is held in a buffer, and run() does not return until serving ends, so a
        // program waiting for the path would not see it without the flush.
        std::fflush(stdout);
        // Set before the handlers are installed, so that an early signal already finds the
        // simulator.
        runningSimulator = &simulator;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        // A write to a closed pipe then fails with EPIPE instead of ending the process.
        signal(SIGPIPE, SIG_IGN);
        simulator.run();
        runningSimulator = nullptr;
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvsim: %s\n", e.what());
        return 1;
    }
}
