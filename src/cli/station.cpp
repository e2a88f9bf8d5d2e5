// SPDX-License-Identifier: MIT
#include "cli/station.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/startup.h"
#include "app/stop_signals.h"
#include "base/ini_file.h"
#include "base/output.h"
#include "base/result_codes.h"
#include "base/timeouts.h"
#include "base/utc_time.h"
#include "cli/child_process.h"
#include "cli/child_record.h"
#include "cli/json_events.h"
#include "cli/port_run.h"
#include "cli/result_text.h"
#include "cli/station_ports.h"
#include "cli/station_view.h"
#include "cli/terminal_output.h"
#include "link/port_url.h"
#include "records/records_target.h"

namespace korvel::cli {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr std::chrono::milliseconds kRedrawSpacing{250};
constexpr std::chrono::milliseconds kCheckSpacing{1000};
constexpr std::size_t kMaxPortWidth = 32;
// A child that has said nothing for longer than its own watchdog's longest
// budget (a sector, at the larger factor) and the bounded wait for its
// record has hung: it is stopped, and killed after the grace.
constexpr std::chrono::seconds kChildSilence{2 * kWatchdogPerSector + 30};
// A stopped child has this long to write its stop line and record.
constexpr std::chrono::seconds kStopGrace{10};

// "dllog-ttyUSB0.txt" for /dev/ttyUSB0: the port's last name, with what
// a file name should not hold as '_'.
std::string logFileOf(std::string_view port) {
    std::string name(port.substr(port.rfind('/') + 1));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            c = '_';
    return "dllog-" + name + ".txt";
}

// The station's own options; every other one goes on to each child as given.
constexpr std::array<std::string_view, 5> kOwnOptions{"station", "port", "ports", "retry", "json"};

// Whether the word, as ProgramOptions::given holds it, is this option.
bool isOption(std::string_view word, std::string_view option) {
    return word == option || word.rfind(std::string(option) + "=", 0) == 0;
}

bool isOwnOption(std::string_view word) {
    return std::any_of(kOwnOptions.begin(), kOwnOptions.end(), [&](std::string_view name) {
        return isOption(word, "--" + std::string(name));
    });
}

// Not worth another attempt: success, a receiver written whose clock alone
// is off, a question only a person answers, a flash found to differ, a bad
// command line, a stop.
bool worthRetrying(int exitCode) {
    for (const ExitStatus final : {kExitSuccess, kExitRtcUncalibrated, kExitNotAsked, kExitDiffers,
                                   kExitUsage, kExitHungUp, kExitInterrupted, kExitTerminated})
        if (exitCode == static_cast<int>(final)) return false;
    return true;
}

std::string lastLine(std::string_view text) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return std::string(text.substr(text.rfind('\n') + 1));
}

// Only signals stop a station; what is no signal counts as Ctrl-C.
const char* signalName(StopCause cause) {
    const char* name = stopSignalName(cause);
    return name != nullptr ? name : "Ctrl-C";
}

// An event as one line. Port and file names are outside input: bytes that
// are not UTF-8 come out as U+FFFD, never as an exception.
std::string eventText(const Json& e) {
    return e.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json orNull(const std::optional<uint32_t>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// An event of the station's own, as its children write theirs.
Json event(const char* name, const std::optional<std::string>& port) {
    Json e{{"event", name}, {"time", utcTimeText(std::chrono::system_clock::now())}};
    if (port) e["port"] = *port;
    return e;
}

struct Slot {
    PortRun run;
    std::unique_ptr<ChildProcess> child;
    Clock::time_point firstStart{};
    std::chrono::system_clock::time_point attemptStart{};
    Clock::time_point lastHeard{};            // the child's last output
    std::optional<Clock::time_point> killAt;  // SIGKILL is due then
    std::string killWhy;                      // why the station ends the child
    bool killed = false;                      // SIGKILL sent
};

class Station {
  public:
    Station(const ProgramOptions& options, std::optional<RecordsTarget> records);
    int run();

  private:
    // The options each child gets; savedBlock: the block an earlier attempt
    // saved, put back in place of one given.
    std::vector<std::string> handedOn(const std::string& savedBlock = {}) const;
    void start(Slot& slot);
    void childLine(Slot& slot, std::string_view line);
    void ended(Slot& slot, int exitCode);
    void stopAll(int signalNumber);
    void kill(Slot& slot);
    // Stops a child that has hung, and kills one whose grace is over.
    void checkChildren();
    // Text for the person: above the live lines, or on its stream.
    void tell(std::string_view text);
    void draw(bool now);
    void wait(StopSignals& signals);
    bool running() const;
    int exitStatus() const;
    // After a stop: which receivers hold part of the new firmware.
    std::string stopReport() const;
    // A command that runs these ports again.
    std::string commandFor(const std::vector<std::string>& ports,
                           const std::string& savedBlock) const;
    // The commands that run the failed ports again: one for the ports with
    // no saved block, one for each port with its own; none when none failed.
    std::vector<std::string> rerunCommands() const;
    void finalReport();

    const ProgramOptions& options_;
    // Where the records go, when the children keep them.
    const std::optional<RecordsTarget> records_;
    const std::string program_ = currentExecutablePath();
    const bool json_;
    const bool live_;
    // With --json standard output carries the events alone.
    const int humanFd_;
    std::vector<Slot> slots_;
    StopCause stopCause_ = StopCause::None;
    std::size_t shownLines_ = 0;
    bool dirty_ = false;
    Clock::time_point lastDraw_{};
};

Station::Station(const ProgramOptions& options, std::optional<RecordsTarget> records)
    : options_(options),
      records_(std::move(records)),
      json_(options.json),
      // Live lines are drawn over in place only while all of them fit on
      // the screen; more would scroll into the scrollback at every redraw.
      live_(!options.json && takesControlSequences(STDOUT_FILENO) &&
            options.ports.size() < static_cast<std::size_t>(terminalHeight(STDOUT_FILENO))),
      humanFd_(options.json ? STDERR_FILENO : STDOUT_FILENO) {
    // A serial server takes no credentials: the station shows, records and
    // hands on each port without them.
    for (const std::string& port : options.ports) {
        slots_.emplace_back();
        slots_.back().run.port = portNameShown(port);
    }
}

std::vector<std::string> Station::handedOn(const std::string& savedBlock) const {
    std::vector<std::string> words;
    for (const std::string& word : options_.given) {
        if (isOwnOption(word) || isOption(word, "--records")) continue;
        if (!savedBlock.empty() && isOption(word, "--prod-block-file")) continue;
        words.push_back(word);
    }
    if (!savedBlock.empty()) words.push_back("--prod-block-file=" + savedBlock);
    return words;
}

void Station::start(Slot& slot) {
    if (slot.run.attempts++ == 0) slot.firstStart = Clock::now();
    slot.run.restart();
    slot.attemptStart = std::chrono::system_clock::now();
    std::vector<std::string> arguments{program_};
    // A retry puts back the block its earlier attempt saved: that attempt
    // may have erased it.
    for (std::string& word : handedOn(slot.run.savedBlock)) arguments.push_back(std::move(word));
    arguments.push_back("--json");
    if (!options_.batch) arguments.push_back("--batch");
    arguments.insert(arguments.end(), {"--port", slot.run.port});
    if (options_.tokens.size() > 1) arguments.push_back(options_.tokens[1]);
    std::vector<std::string> env{
        std::string(kLogFileVariable) + "=" + logFileOf(slot.run.port),
        formatMessage("%s=%ld", kStationVariable, static_cast<long>(::getpid()))};
    if (options_.records) env.push_back(std::string(kRecordsVariable) + "=" + *options_.records);
    slot.child = std::make_unique<ChildProcess>(program_, arguments, env);
    slot.lastHeard = Clock::now();
    slot.killAt.reset();
    slot.killWhy.clear();
    slot.killed = false;
    dirty_ = true;
}

void Station::childLine(Slot& slot, std::string_view line) {
    slot.lastHeard = Clock::now();
    const int before = slot.run.percent;
    const std::optional<nlohmann::json> event = applyEventLine(slot.run, line);
    if (!event) return;
    if (json_) {
        writeAll(STDOUT_FILENO, std::string(line) + "\n");
    } else if (live_) {
        dirty_ = true;
    } else {
        writeAll(STDOUT_FILENO, eventLine(slot.run.port, *event, before));
    }
}

void Station::ended(Slot& slot, int exitCode) {
    PortRun& run = slot.run;
    run.exitCode = exitCode;
    run.seconds = std::chrono::duration<double>(Clock::now() - slot.firstStart).count();
    if (!run.resultSeen) {
        // The child said nothing of its end (it could not start, or a
        // signal killed it): its exit status and last words tell it.
        run.result = slot.killed ? "killed by the station: " + slot.killWhy : resultText(exitCode);
        if (const std::string why = lastLine(slot.child->errText()); !why.empty())
            tell(run.port + ": " + why + "\n");
        if (json_) {
            Json e = event("result", run.port);
            e["exit_status"] = exitCode;
            e["result"] = run.result;
            e["killed"] = slot.killed;
            writeAll(STDOUT_FILENO, eventText(e));
        }
        if (records_ && recordLeftToStation(run, slot.killed) && options_.tokens.size() > 1) {
            const std::string problem =
                keepChildRecord(*records_, childRecord(run, options_.tokens[1], slot.attemptStart));
            if (!problem.empty()) tell(problem + "\n");
        }
    }
    if (stopCause_ == StopCause::None && worthRetrying(exitCode) &&
        run.attempts <= options_.retry) {
        tell(run.port + ": " + run.result + ", exit " + exitStatusText(exitCode) +
             formatMessage("; attempt %d of %d\n", run.attempts + 1, options_.retry + 1));
        if (json_) {
            Json e = event("retry", run.port);
            e["attempt"] = run.attempts + 1;
            writeAll(STDOUT_FILENO, eventText(e));
        }
        start(slot);
        return;
    }
    slot.child.reset();
    if (!live_) tell(endLine(run));
    dirty_ = true;
}

void Station::stopAll(int signalNumber) {
    if (stopCause_ != StopCause::None) {
        // A second request ends what the first has not.
        tell(std::string("Killing every port still running (") +
             signalName(stopCauseOf(signalNumber)) + " again)\n");
        for (Slot& slot : slots_) {
            if (!slot.child || slot.killed) continue;
            slot.killWhy = "killed at a second stop request";
            kill(slot);
        }
        return;
    }
    stopCause_ = stopCauseOf(signalNumber);
    tell(std::string("Stopping every port (") + signalName(stopCause_) + ")\n");
    // Ctrl-C on the terminal reaches the children as well; each has the
    // grace to write its stop line and record.
    for (Slot& slot : slots_) {
        if (!slot.child) continue;
        slot.child->signal(signalNumber);
        slot.killAt = Clock::now() + kStopGrace;
        slot.killWhy = formatMessage("not stopped %lld s after the stop request",
                                     static_cast<long long>(kStopGrace.count()));
    }
}

void Station::kill(Slot& slot) {
    slot.child->signal(SIGKILL);
    slot.killed = true;
    slot.killAt.reset();
    tell(slot.run.port + ": " + slot.killWhy + "; killed\n");
}

void Station::checkChildren() {
    const Clock::time_point now = Clock::now();
    for (Slot& slot : slots_) {
        if (!slot.child || slot.killed) continue;
        if (slot.killAt && now >= *slot.killAt) {
            kill(slot);
        } else if (!slot.killAt && now - slot.lastHeard > kChildSilence) {
            slot.killWhy =
                formatMessage("no word for %lld s", static_cast<long long>(kChildSilence.count()));
            tell(slot.run.port + ": " + slot.killWhy + "; stopping it\n");
            slot.child->signal(SIGTERM);
            slot.killAt = now + kStopGrace;
        }
    }
}

void Station::tell(std::string_view text) {
    if (live_ && shownLines_ > 0) {
        // The live lines go, the text takes their place, they come back below.
        writeAll(STDOUT_FILENO, formatMessage("\033[%zuA\033[J", shownLines_));
        shownLines_ = 0;
        dirty_ = true;
    }
    writeAll(humanFd_, text);
}

void Station::draw(bool now) {
    if (!live_) return;
    const Clock::time_point at = Clock::now();
    if (!now && (!dirty_ || at - lastDraw_ < kRedrawSpacing)) return;
    std::size_t portWidth = 0;
    for (const Slot& slot : slots_) portWidth = std::max(portWidth, slot.run.port.size());
    portWidth = std::min(portWidth, kMaxPortWidth);
    const auto width = static_cast<std::size_t>(terminalWidth(STDOUT_FILENO) - 1);
    std::vector<std::string> lines;
    for (const Slot& slot : slots_) lines.push_back(liveLine(slot.run, portWidth, width));
    writeAll(STDOUT_FILENO, redrawLines(lines, shownLines_));
    shownLines_ = lines.size();
    dirty_ = false;
    lastDraw_ = at;
}

bool Station::running() const {
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const Slot& s) { return s.child != nullptr; });
}

int Station::exitStatus() const {
    if (stopCause_ != StopCause::None) return static_cast<int>(stopExitStatus(stopCause_));
    for (const Slot& slot : slots_)
        if (slot.run.exitCode.value_or(0) != 0) return *slot.run.exitCode;
    return 0;
}

// Waits for output of any child, a stop signal or the next redraw.
void Station::wait(StopSignals& signals) {
    std::vector<pollfd> fds{{signals.fd(), POLLIN, 0}};
    bool ending = false;  // a child whose output has ended, not yet reaped
    for (const Slot& slot : slots_) {
        if (!slot.child) continue;
        for (const int fd : {slot.child->outFd(), slot.child->errFd()})
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        ending = ending || (slot.child->outFd() < 0 && slot.child->errFd() < 0);
    }
    // Never without a time-out: a child that hangs is found by the clock.
    const auto timeout = ending  ? std::chrono::milliseconds(10)
                         : live_ ? kRedrawSpacing
                                 : kCheckSpacing;
    ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    while (const std::optional<int> number = signals.take()) stopAll(*number);
    checkChildren();
}

int Station::run() {
    StopSignals signals;
    if (!signals.install()) {
        std::perror("korvel-dl-cli: pipe");
        return 1;
    }
    for (Slot& slot : slots_) start(slot);
    while (running()) {
        wait(signals);
        for (Slot& slot : slots_) {
            if (!slot.child) continue;
            slot.child->readOut([&](std::string_view line) { childLine(slot, line); });
            if (slot.child->readErr()) slot.lastHeard = Clock::now();
            if (const std::optional<int> code = slot.child->reap()) ended(slot, *code);
        }
        draw(false);
    }
    finalReport();
    return exitStatus();
}

std::string Station::stopReport() const {
    std::string text = std::string("Stopped by ") + signalName(stopCause_);
    std::string partly;
    for (const Slot& slot : slots_) {
        const PortRun& run = slot.run;
        // A child that said nothing of its end may have written anything.
        if (run.exitCode.value_or(0) == 0 || !(run.flashTouched || !run.resultSeen)) continue;
        partly += " " + run.port;
        if (!run.serialNumber.empty()) partly += " (" + run.serialNumber + ")";
    }
    if (partly.empty()) return text + ": no receiver was partly written.\n";
    return text + ": partly written, to be run again:" + partly + "\n";
}

std::string Station::commandFor(const std::vector<std::string>& ports,
                                const std::string& savedBlock) const {
    std::vector<std::string> words{options_.tokens.front(), "--station"};
    if (options_.retry > 0) words.push_back("--retry=" + std::to_string(options_.retry));
    for (const std::string& port : ports) words.insert(words.end(), {"-p", port});
    for (std::string& word : handedOn(savedBlock)) words.push_back(std::move(word));
    // A printed command carries no password: libpq finds it in ~/.pgpass,
    // PGPASSFILE or the place's passfile=.
    if (options_.records) words.push_back("--records=" + withoutPassword(*options_.records));
    if (options_.json) words.push_back("--json");
    if (options_.tokens.size() > 1) words.push_back(options_.tokens[1]);
    return shellCommand(words);
}

std::vector<std::string> Station::rerunCommands() const {
    std::vector<std::string> plain;
    std::vector<std::string> commands;
    for (const Slot& slot : slots_) {
        const PortRun& run = slot.run;
        if (run.exitCode.value_or(0) == 0) continue;
        // A saved block is one receiver's: its port gets a command of its own.
        if (run.savedBlock.empty())
            plain.push_back(run.port);
        else
            commands.push_back(commandFor({run.port}, run.savedBlock));
    }
    if (!plain.empty()) commands.insert(commands.begin(), commandFor(plain, {}));
    return commands;
}

void Station::finalReport() {
    draw(true);
    std::vector<PortRun> runs;
    for (const Slot& slot : slots_) runs.push_back(slot.run);
    std::string text = "\n" + summaryTable(runs);
    if (stopCause_ != StopCause::None) text += stopReport();
    const std::vector<std::string> rerun = rerunCommands();
    if (!rerun.empty()) text += "To run the failed ports again:\n";
    std::string rerunLines;
    for (const std::string& command : rerun) {
        text += "  " + command + "\n";
        rerunLines += (rerunLines.empty() ? "" : "\n") + command;
    }
    writeAll(humanFd_, text);
    if (!json_) return;
    Json ports = Json::array();
    for (const PortRun& run : runs)
        ports.push_back({{"port", run.port},
                         {"serial_number", run.serialNumber},
                         {"hardware_version", orNull(run.hardwareVersionWritten)},
                         {"hardware_version_read", orNull(run.hardwareVersionRead)},
                         {"exit_status", run.exitCode.value_or(-1)},
                         {"result", run.result},
                         {"attempts", run.attempts},
                         {"seconds", run.seconds},
                         {"sectors_skipped", run.sectorsSkipped}});
    Json e = event("station", std::nullopt);
    e["exit_status"] = exitStatus();
    e["ports"] = ports;
    e["rerun"] = rerun.empty() ? Json(nullptr) : Json(rerunLines);
    writeAll(STDOUT_FILENO, eventText(e));
}

}  // namespace

int runStation(const ProgramOptions& options, std::optional<RecordsTarget> records) {
    const IniFile settings = IniFile::load(defaultSettingsPath());
    if (const auto same = findSameDevice(settings, options.ports)) {
        std::fprintf(stderr,
                     "korvel-dl-cli: ports %s and %s are the same device %s; nothing was "
                     "started\n",
                     portNameShown(options.ports[same->first]).c_str(),
                     portNameShown(options.ports[same->second]).c_str(),
                     portDevice(settings, options.ports[same->first]).c_str());
        return static_cast<int>(kExitUsage);
    }
    return Station(options, std::move(records)).run();
}

}  // namespace korvel::cli
