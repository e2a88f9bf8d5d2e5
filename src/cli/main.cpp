// korvel-dl-cli: the firmware download on a terminal or a headless station,
// with the same command line and settings file as the window program.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/command_line.h"
#include "app/context.h"
#include "app/download_control.h"
#include "app/output.h"
#include "app/startup.h"
#include "app/version.h"
#include "cli/settings_line_editor.h"
#include "cli/terminal_ui.h"
#include "download/download_worker.h"
#include "link/port_list.h"

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitNotAsked = 6;  // a question needed a person and none could answer
constexpr int kExitInterrupted = 130;

int interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
    const int saved = errno;
    [[maybe_unused]] auto n = ::write(interruptPipe[1], "i", 1);
    errno = saved;
}

// One port a line: the entry to give as PORT, then its other names and state.
int listPorts() {
    using namespace korvel;
    const std::vector<ListedPort> ports = listSerialPorts(IniFile::load(defaultSettingsPath()));
    // Kernel names stand in a column; the long by-id names would only widen it.
    std::size_t width = 0;
    for (const ListedPort& port : ports)
        width = std::max(width, std::min<std::size_t>(port.entry().size(), 14));
    for (const ListedPort& port : ports) {
        const std::string beside = port.beside();
        if (beside.empty())
            std::printf("%s\n", port.entry().c_str());
        else
            std::printf("%-*s  %s\n", static_cast<int>(width), port.entry().c_str(),
                        beside.c_str());
    }
    if (ports.empty()) std::fputs("korvel-dl-cli: no serial ports found\n", stderr);
    return 0;
}

void drain(int fd) {
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Writes the settings back; a write-back that failed is said once, here.
int endRun(korvel::Context& ctx) {
    const korvel::RunEnd end = korvel::finishRun(ctx);
    if (!end.settingsNotSaved.empty())
        std::fprintf(stderr, "korvel-dl-cli: %s\n", end.settingsNotSaved.c_str());
    return end.exitCode;
}

const char kHelp[] =
    "Usage: korvel-dl-cli [OPTION]... [FIRMWARE [PORT [ADJUST [LOGFILE [FASTER [TIMEOUT]]]]]]\n"
    "Write firmware into the flash of a Korvel GPS receiver over a serial port.\n"
    "\n"
    "Positional arguments (each optional; what is not given comes from the settings file):\n"
    "  FIRMWARE  S-record file to download. A name of the form YYMMDD-hhmmss.s3 turns on\n"
    "            version-check mode: the flash is written only when the receiver runs\n"
    "            another build (implies batch mode).\n"
    "  PORT      serial port: a number n or COMn (COMn maps to key COMn of section [Ports]\n"
    "            in the settings file, else /dev/ttyS<n-1>), or a device path such as\n"
    "            /dev/ttyUSB0\n"
    "  ADJUST    1: edit the firmware's settings before writing (needs a terminal)\n"
    "  LOGFILE   1: append the log to dllog.txt in the current directory\n"
    "  FASTER    1: switch to the faster rate of key FDL in section [Baudrate]\n"
    "  TIMEOUT   watchdog factor minus one; giving it turns on batch mode\n"
    "\n"
    "Options:\n"
    "  --command-line TEXT  take the arguments from one string, quoted as on Windows\n"
    "  --list-ports         list the serial ports with their stable names and exit;\n"
    "                       a port marked * is in use (by whom, when it can be found)\n"
    "                       or not open to you\n"
    "  --help               show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "Settings file: $XDG_CONFIG_HOME/korvel-dl/kv-test.ini (default ~/.config/korvel-dl/).\n"
    "Ctrl-C stops a running download; nothing more is sent to the receiver.\n"
    "\n"
    "Exit status:\n"
    "  0     the download succeeded (or was not needed)\n"
    "  2     success, but the receiver's RTC oscillator is uncalibrated (batch mode)\n"
    "  3     the download watchdog expired: the receiver stopped answering\n"
    "  4     the serial port or the firmware file could not be opened (batch mode)\n"
    "  5     DTR could not be raised on the port (batch mode)\n"
    "  6     a question needed an answer and no terminal was there to ask; nothing written\n"
    "  0xSD  the download failed at stage S with detail D (low four bits each):\n"
    "        0x10 port, 0x31-0x36 boot monitor probe, 0x41 loader start-up,\n"
    "        0x51 flash checksum, 0x60/0x62/0x64/0x65/0x67 production block or version\n"
    "        check, 0x71-0x73 firmware file\n"
    "  64    bad command line      130  stopped with Ctrl-C\n"
    "In batch mode the full status is also printed on standard error as\n"
    "\"exit status 0x%08lX\".\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace korvel;
    std::vector<std::string> tokens{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--list-ports") return listPorts();
        if (arg == "--version") {
            std::printf("korvel-dl-cli (%s) %s\n", kProgramTitle, kVersionText);
            return 0;
        }
        if (arg == "--command-line" && i + 1 < argc) {
            const auto parsed = tokenizeCommandLine(argv[++i]);
            tokens.insert(tokens.end(), parsed.begin(), parsed.end());
            continue;
        }
        if (arg == "--") {
            tokens.insert(tokens.end(), argv + i + 1, argv + argc);
            break;
        }
        if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "korvel-dl-cli: unknown option %s (see --help)\n", arg.c_str());
            return kExitUsage;
        }
        tokens.push_back(arg);
    }

    int wakePipe[2];
    if (pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
        pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("korvel-dl-cli: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    Context ctx;
    cli::TerminalUi ui(interruptPipe[0], wakePipe[1]);
    ui.settingsEditor = [&ui](ParamBlock& block) { return cli::editSettingsOnTerminal(ui, block); };
    ctx.ui = &ui;
    startRun(ctx, tokens, currentExecutablePath());

    logGreeting(ctx);
    setStatusText(ctx, ctx.settings.firmware.get());

    // The settings editor needs a person; refuse before anything is sent.
    if (ctx.settings.adjustSettings && !ui.canAsk()) {
        ui.say(
            "korvel-dl-cli: AdjustSettings is on, but the firmware settings editor needs a "
            "terminal; nothing was written.\n");
        endRun(ctx);
        return kExitNotAsked;
    }

    DownloadControl control(ctx, DownloadWorker);
    control.startDownload();
    bool interrupted = false;
    auto nextTick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (ctx.downloadRunning) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextTick) {
            control.watchdogTick();
            nextTick += std::chrono::seconds(1);
            continue;
        }
        const int wait =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nextTick - now).count());
        pollfd fds[2] = {{interruptPipe[0], POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, wait) <= 0) continue;
        if (fds[0].revents) {
            drain(interruptPipe[0]);
            if (ctx.downloadRunning) {
                control.stopDownload();
                interrupted = true;
            }
        }
        if (fds[1].revents) drain(wakePipe[0]);
    }
    control.join();

    ui.flush();  // the log stands before the status line
    const int code = endRun(ctx);
    if (interrupted) return kExitInterrupted;
    if (ui.questionUnanswered()) return kExitNotAsked;
    if (ctx.batchMode) return code;
    if (control.timedOut()) return 3;
    return exitCodeFor(control.lastResult());
}
