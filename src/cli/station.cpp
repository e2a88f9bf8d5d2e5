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
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/link_watcher.h"
#include "app/slot_machine.h"
#include "app/slot_names.h"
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
#include "cli/station_shift.h"
#include "cli/station_view.h"
#include "cli/terminal_output.h"
#include "link/port_url.h"
#include "link/port_users.h"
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
constexpr const char* kDefaultWatchDir = "/dev/serial/by-path";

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
constexpr std::array<std::string_view, 8> kOwnOptions{"station", "port",  "ports", "retry",
                                                      "json",    "watch", "slots", "settle"};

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
    if (isStopExitStatus(exitCode)) return false;
    for (const ExitStatus final :
         {kExitSuccess, kExitRtcUncalibrated, kExitNotAsked, kExitDiffers, kExitUsage})
        if (exitCode == static_cast<int>(final)) return false;
    return true;
}

// A unit that passes: written (its clock alone may be off) or found equal.
bool passed(int exitCode) {
    return exitCode == kExitSuccess || exitCode == kExitRtcUncalibrated;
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

Json orNull(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// An event of the station's own, as its children write theirs.
Json event(const char* name, const std::optional<std::string>& port) {
    Json e{{"event", name}, {"time", utcTimeText(std::chrono::system_clock::now())}};
    if (port) e["port"] = *port;
    return e;
}

// An event of one port's run: at a watching station its slot goes with it.
Json runEvent(const char* name, const PortRun& run) {
    Json e = event(name, run.port);
    if (!run.slot.empty()) e["slot"] = run.slot;
    return e;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Slot {
    explicit Slot(std::chrono::milliseconds settle) : machine(settle) {}

    std::string link;  // its name in the watched directory; empty for a port given
    SlotMachine machine;
    PortRun run;
    std::unique_ptr<ChildProcess> child;
    Clock::time_point firstStart{};
    std::chrono::system_clock::time_point attemptStart{};
    Clock::time_point lastHeard{};            // the child's last output
    std::optional<Clock::time_point> killAt;  // SIGKILL is due then
    std::string killWhy;                      // why the station ends the child
    bool killed = false;                      // SIGKILL sent
    bool busy = false;                        // another program held the port: nothing was started
};

// The last download's outcome, kept until the next unit comes: "passed",
// "failed", "busy", or none while nothing has ended.
std::optional<std::string> outcomeOf(const Slot& slot) {
    if (!slot.run.exitCode) return std::nullopt;
    if (slot.busy) return "busy";
    return passed(*slot.run.exitCode) ? "passed" : "failed";
}

class Station {
  public:
    Station(const ProgramOptions& options, std::optional<RecordsTarget> records, IniFile settings);
    int run();

  private:
    // The options each child gets; savedBlock: the block an earlier attempt
    // saved, put back in place of one given.
    std::vector<std::string> handedOn(const std::string& savedBlock = {}) const;
    bool watching() const { return watcher_ != nullptr; }
    Slot& addSlot(const std::string& port, const std::string& link);
    void nameSlots();
    void forgetUnit(Slot& slot);
    void linkChanged(const LinkWatcher::Change& change);
    // A unit has stayed the settle delay: its download starts, unless
    // another program holds its port.
    void settled(Slot& slot);
    void start(Slot& slot);
    // A slot's state or run changed; words: its plain line, if any.
    void slotChanged(Slot& slot, std::string_view words);
    void childLine(Slot& slot, std::string_view line);
    void ended(Slot& slot, int exitCode);
    void tellUnrecordedEnd(Slot& slot, int exitCode);
    // The first request stops every child; at a watching station it
    // starts no new download, and the second stops the children.
    void stopRequested(int signalNumber);
    void stopChild(Slot& slot, int signalNumber);
    void kill(Slot& slot);
    // Stops a child that has hung, and kills one whose grace is over.
    void checkChildren();
    // Text for the person: above the live lines, or on its stream.
    void tell(std::string_view text);
    void slotEvent(const Slot& slot);
    void shiftEvent();
    void draw(bool now);
    std::vector<std::string> liveLines() const;
    std::optional<std::chrono::milliseconds> waitTime() const;
    void wait(StopSignals& signals);
    bool running() const;
    bool done() const;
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
    const IniFile settings_;
    const std::string program_ = currentExecutablePath();
    const bool json_;
    const bool live_;
    // With --json standard output carries the events alone.
    const int humanFd_;
    const std::chrono::milliseconds settle_;
    const Clock::time_point started_ = Clock::now();
    std::unique_ptr<LinkWatcher> watcher_;
    std::vector<std::unique_ptr<Slot>> slots_;
    ShiftCounts shift_;
    StopCause stopCause_ = StopCause::None;
    int stopRequests_ = 0;
    std::size_t shownLines_ = 0;
    bool dirty_ = false;
    Clock::time_point lastDraw_{};
};

Station::Station(const ProgramOptions& options, std::optional<RecordsTarget> records,
                 IniFile settings)
    : options_(options),
      records_(std::move(records)),
      settings_(std::move(settings)),
      json_(options.json),
      // Live lines are drawn over in place only while all of them fit on
      // the screen; more would scroll into the scrollback at every redraw.
      // A watching station shows as many slots as fit.
      live_(!options.json && takesControlSequences(STDOUT_FILENO) &&
            (options.watch ||
             options.ports.size() < static_cast<std::size_t>(terminalHeight(STDOUT_FILENO)))),
      humanFd_(options.json ? STDERR_FILENO : STDOUT_FILENO),
      settle_(options.watch ? std::chrono::milliseconds(std::llround(options.settleSeconds * 1000))
                            : std::chrono::milliseconds(0)) {
    if (options.watch) {
        watcher_ = std::make_unique<LinkWatcher>(
            options.watch->empty() ? kDefaultWatchDir : *options.watch, options.slotsGlob);
        return;
    }
    // A serial server takes no credentials: the station shows, records and
    // hands on each port without them.
    for (const std::string& port : options.ports) addSlot(portNameShown(port), {});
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

Slot& Station::addSlot(const std::string& port, const std::string& link) {
    auto slot = std::make_unique<Slot>(settle_);
    // A unit that comes after the stop request waits for the next shift.
    if (stopRequests_ > 0) (void)slot->machine.drain();
    slot->link = link;
    slot->run.port = port;
    // Watched slots stand in the order of their links: by-path names sort
    // as the fixture's positions do.
    const auto at = link.empty() ? slots_.end()
                                 : std::find_if(slots_.begin(), slots_.end(),
                                                [&](const auto& s) { return s->link > link; });
    return **slots_.insert(at, std::move(slot));
}

void Station::nameSlots() {
    std::vector<std::string> links;
    for (const auto& slot : slots_) links.push_back(slot->link);
    const std::vector<std::string> parts = distinguishingParts(links);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        std::string label = slotLabel(settings_, links[i], parts[i]);
        if (label == slots_[i]->run.slot) continue;
        slots_[i]->run.slot = std::move(label);
        // Views follow a slot by its port and show its newest name.
        if (json_) slotEvent(*slots_[i]);
    }
    dirty_ = true;
}

void Station::slotChanged(Slot& slot, std::string_view words) {
    dirty_ = true;
    if (json_) {
        slotEvent(slot);
    } else if (!live_ && !words.empty()) {
        writeAll(STDOUT_FILENO, slot.run.shownName() + ": " + std::string(words) + "\n");
    }
}

void Station::forgetUnit(Slot& slot) {
    PortRun fresh;
    fresh.port = slot.run.port;
    fresh.slot = slot.run.slot;
    slot.run = std::move(fresh);
    slot.busy = false;
}

void Station::linkChanged(const LinkWatcher::Change& change) {
    const auto found = std::find_if(slots_.begin(), slots_.end(),
                                    [&](const auto& s) { return s->link == change.name; });
    const Clock::time_point now = Clock::now();
    if (found == slots_.end()) {
        if (!change.appeared) return;
        addSlot((watcher_->dir() / change.name).string(), change.name);
        nameSlots();
        linkChanged(change);
        return;
    }
    Slot& slot = **found;
    const SlotState before = slot.machine.state();
    if (change.appeared) {
        (void)slot.machine.plugged(now);
        if (before != SlotState::Empty || slot.machine.state() != SlotState::Settling) return;
        // A new unit: the last one's result goes.
        forgetUnit(slot);
        slotChanged(slot, "unit plugged in");
        return;
    }
    (void)slot.machine.unplugged(now);
    if (slot.machine.state() == SlotState::Empty && !slot.run.exitCode) {
        // A link that went before its unit was ever flashed (a contact that
        // flapped, a name made only to be renamed) leaves no slot behind.
        if (json_) {
            writeAll(STDOUT_FILENO, eventText(runEvent("slot_gone", slot.run)));
        }
        slots_.erase(found);
        nameSlots();
        return;
    }
    if (slot.machine.state() == before && !slot.machine.removedDuringRun()) return;
    slotChanged(slot, slot.child ? "unit removed during download" : "unit left");
}

void Station::settled(Slot& slot) {
    // A port another program holds is not fought over: the slot says who
    // holds it and waits for the unit to leave.
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(slot.run.port, error);
    const std::vector<PortUser> users = findPortUsers(error ? slot.run.port : device.string());
    if (users.empty()) {
        start(slot);
        return;
    }
    slot.run.result = "busy: in use by " + describePortUsers(users);
    slot.run.exitCode = static_cast<int>(kExitNotOpened);
    // The station itself knows this end: nothing was sent to the unit.
    slot.run.resultSeen = true;
    slot.busy = true;
    (void)slot.machine.ended();
    slotChanged(slot, slot.run.result);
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
    if (watching()) env.push_back(std::string(kSlotVariable) + "=" + slot.run.slot);
    // A watching station decides itself what a Ctrl-C stops.
    slot.child = std::make_unique<ChildProcess>(program_, arguments, env, watching());
    slot.lastHeard = Clock::now();
    slot.killAt.reset();
    slot.killWhy.clear();
    slot.killed = false;
    slotChanged(slot, {});
}

void Station::childLine(Slot& slot, std::string_view line) {
    slot.lastHeard = Clock::now();
    const int before = slot.run.percent;
    std::optional<Json> event = applyEventLine(slot.run, line);
    if (!event) return;
    if (json_ && watching()) {
        // Which slot it came from goes with each event.
        (*event)["slot"] = slot.run.slot;
        writeAll(STDOUT_FILENO, eventText(*event));
    } else if (json_) {
        writeAll(STDOUT_FILENO, std::string(line) + "\n");
    } else if (live_) {
        dirty_ = true;
    } else {
        writeAll(STDOUT_FILENO, eventLine(slot.run.shownName(), *event, before));
    }
}

void Station::tellUnrecordedEnd(Slot& slot, int exitCode) {
    PortRun& run = slot.run;
    // The child said nothing of its end (it could not start, or a signal
    // killed it): its exit status and last words tell it.
    run.result = slot.killed ? "killed by the station: " + slot.killWhy : resultText(exitCode);
    if (const std::string why = lastLine(slot.child->errText()); !why.empty())
        tell(run.shownName() + ": " + why + "\n");
    if (json_) {
        Json e = runEvent("result", run);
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

void Station::ended(Slot& slot, int exitCode) {
    PortRun& run = slot.run;
    run.exitCode = exitCode;
    run.seconds = secondsSince(slot.firstStart);
    if (!run.resultSeen) tellUnrecordedEnd(slot, exitCode);
    const bool removed = slot.machine.removedDuringRun();
    const bool again =
        stopCause_ == StopCause::None && worthRetrying(exitCode) && run.attempts <= options_.retry;
    if (slot.machine.ended(again) == SlotAction::Start) {
        tell(run.shownName() + ": " + run.result + ", exit " + exitStatusText(exitCode) +
             formatMessage("; attempt %d of %d\n", run.attempts + 1, options_.retry + 1));
        if (json_) {
            Json e = runEvent("retry", run);
            e["attempt"] = run.attempts + 1;
            writeAll(STDOUT_FILENO, eventText(e));
        }
        start(slot);
        return;
    }
    // A link put back at once (udev renews its links) took nothing away.
    if (removed && !passed(exitCode))
        run.result = std::string("removed during download: ") +
                     (run.partlyWritten() ? "the flash is partly written" : "nothing was written");
    slot.child.reset();
    // A download the station stopped says nothing of its unit.
    if (!isStopExitStatus(exitCode)) shift_.add(passed(exitCode), run.seconds);
    if (!live_) tell(endLine(run));
    slotChanged(slot, {});
    if (watching()) shiftEvent();
}

void Station::stopRequested(int signalNumber) {
    ++stopRequests_;
    if (stopCause_ == StopCause::None) stopCause_ = stopCauseOf(signalNumber);
    const std::string cause = signalName(stopCauseOf(signalNumber));
    if (watching() && stopRequests_ == 1) {
        // A watching station lets what runs end: units are not cut short
        // because the shift is over.
        for (const auto& slot : slots_) (void)slot->machine.drain();
        const auto running = std::count_if(slots_.begin(), slots_.end(),
                                           [](const auto& s) { return s->child != nullptr; });
        tell(
            formatMessage("Stopping (%s): no new downloads; waiting for %ld running; %s again "
                          "stops them\n",
                          cause.c_str(), static_cast<long>(running), cause.c_str()));
        return;
    }
    if (stopRequests_ == (watching() ? 2 : 1)) {
        tell("Stopping every port (" + cause + ")\n");
        for (const auto& slot : slots_)
            if (slot->machine.stop() == SlotAction::Stop && slot->child)
                stopChild(*slot, signalNumber);
        return;
    }
    // A further request ends what the one before has not.
    tell("Killing every port still running (" + cause + " again)\n");
    for (const auto& slot : slots_) {
        if (!slot->child || slot->killed) continue;
        slot->killWhy =
            formatMessage("killed at a %s stop request", stopRequests_ == 2 ? "second" : "further");
        kill(*slot);
    }
}

void Station::stopChild(Slot& slot, int signalNumber) {
    // Each child has the grace to write its stop line and record.
    slot.child->signal(signalNumber);
    slot.killAt = Clock::now() + kStopGrace;
    slot.killWhy = formatMessage("not stopped %lld s after the stop request",
                                 static_cast<long long>(kStopGrace.count()));
    slotChanged(slot, {});
}

void Station::kill(Slot& slot) {
    slot.child->signal(SIGKILL);
    slot.killed = true;
    slot.killAt.reset();
    tell(slot.run.shownName() + ": " + slot.killWhy + "; killed\n");
}

void Station::checkChildren() {
    const Clock::time_point now = Clock::now();
    for (const auto& slot : slots_) {
        if (!slot->child || slot->killed) continue;
        if (slot->killAt && now >= *slot->killAt) {
            kill(*slot);
        } else if (!slot->killAt && now - slot->lastHeard > kChildSilence) {
            slot->killWhy =
                formatMessage("no word for %lld s", static_cast<long long>(kChildSilence.count()));
            tell(slot->run.shownName() + ": " + slot->killWhy + "; stopping it\n");
            slot->child->signal(SIGTERM);
            slot->killAt = now + kStopGrace;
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

void Station::slotEvent(const Slot& slot) {
    const PortRun& run = slot.run;
    Json e = runEvent("slot", run);
    e["slot"] = run.slot;
    e["state"] = slotStateName(slot.machine.state());
    const std::optional<std::string> outcome = outcomeOf(slot);
    e["outcome"] = outcome ? Json(*outcome) : Json(nullptr);
    e["result"] = run.exitCode ? Json(run.result) : Json(nullptr);
    e["exit_status"] = run.exitCode ? Json(*run.exitCode) : Json(nullptr);
    e["serial_number"] = run.serialNumber.empty() ? Json(nullptr) : Json(run.serialNumber);
    e["seconds"] = run.exitCode ? Json(run.seconds) : Json(nullptr);
    writeAll(STDOUT_FILENO, eventText(e));
}

void Station::shiftEvent() {
    if (!json_) return;
    Json e = event("shift", std::nullopt);
    e["passed"] = shift_.passed;
    e["failed"] = shift_.failed;
    e["yield"] = orNull(shift_.yield());
    e["units_per_hour"] = orNull(shift_.unitsPerHour(secondsSince(started_)));
    e["mean_seconds"] = orNull(shift_.meanSeconds());
    writeAll(STDOUT_FILENO, eventText(e));
}

std::vector<std::string> Station::liveLines() const {
    std::size_t nameWidth = 0;
    for (const auto& slot : slots_) nameWidth = std::max(nameWidth, slot->run.shownName().size());
    nameWidth = std::min(nameWidth, kMaxPortWidth);
    const auto width = static_cast<std::size_t>(terminalWidth(STDOUT_FILENO) - 1);
    std::vector<std::string> lines;
    for (const auto& slot : slots_) {
        const SlotState state = slot->machine.state();
        if (state == SlotState::Empty || state == SlotState::Settling)
            lines.push_back(idleSlotLine(slot->run, slotStateName(state), nameWidth, width));
        else
            lines.push_back(liveLine(slot->run, nameWidth, width));
    }
    if (!watching()) return lines;
    // As many slots as the screen holds, and the shift under them.
    const auto rows = static_cast<std::size_t>(std::max(terminalHeight(STDOUT_FILENO) - 2, 2));
    if (lines.size() > rows) {
        const std::size_t more = lines.size() - (rows - 1);
        lines.resize(rows - 1);
        lines.push_back(formatMessage("... and %zu more slots", more));
    }
    if (slots_.empty()) lines.push_back("no units yet in " + watcher_->dir().string());
    lines.push_back("Shift: " + shiftLine(shift_, secondsSince(started_)));
    return lines;
}

void Station::draw(bool now) {
    if (!live_) return;
    const Clock::time_point at = Clock::now();
    if (!now && (!dirty_ || at - lastDraw_ < kRedrawSpacing)) return;
    const std::vector<std::string> lines = liveLines();
    writeAll(STDOUT_FILENO, redrawLines(lines, shownLines_));
    shownLines_ = lines.size();
    dirty_ = false;
    lastDraw_ = at;
}

// Until the next thing the clock brings; none while nothing waits on it,
// so that an idle station sleeps until a link or a signal comes.
std::optional<std::chrono::milliseconds> Station::waitTime() const {
    using std::chrono::milliseconds;
    std::optional<milliseconds> wait;
    const auto sooner = [&](milliseconds t) { wait = std::min(wait.value_or(t), t); };
    const Clock::time_point now = Clock::now();
    for (const auto& slot : slots_) {
        if (slot->child) {
            // A child whose output has ended is about to be reaped.
            if (slot->child->outFd() < 0 && slot->child->errFd() < 0) sooner(milliseconds(10));
            // A child that hangs is found by the clock.
            sooner(live_ ? kRedrawSpacing : kCheckSpacing);
        }
        if (const auto due = slot->machine.deadline())
            sooner(std::max(milliseconds(0), std::chrono::ceil<milliseconds>(*due - now)));
    }
    if (live_ && dirty_) sooner(kRedrawSpacing);
    return wait;
}

// Waits for output of any child, a link, a stop signal or the clock.
void Station::wait(StopSignals& signals) {
    std::vector<pollfd> fds{{signals.fd(), POLLIN, 0}};
    if (watcher_) fds.push_back({watcher_->fd(), POLLIN, 0});
    for (const auto& slot : slots_) {
        if (!slot->child) continue;
        for (const int fd : {slot->child->outFd(), slot->child->errFd()})
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    const auto timeout = waitTime();
    ::poll(fds.data(), fds.size(), timeout ? static_cast<int>(timeout->count()) : -1);
    while (const std::optional<int> number = signals.take()) stopRequested(*number);
    if (watcher_)
        for (const LinkWatcher::Change& change : watcher_->changes()) linkChanged(change);
    const Clock::time_point now = Clock::now();
    for (const auto& slot : slots_) {
        const SlotState before = slot->machine.state();
        if (slot->machine.tick(now) == SlotAction::Start)
            settled(*slot);
        else if (slot->machine.state() != before)
            slotChanged(*slot, {});
    }
    checkChildren();
}

bool Station::running() const {
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const auto& s) { return s->child != nullptr; });
}

bool Station::done() const {
    // A watching station runs until it is stopped.
    return !running() && (!watching() || stopRequests_ > 0);
}

int Station::exitStatus() const {
    if (stopCause_ != StopCause::None) return static_cast<int>(stopExitStatus(stopCause_));
    for (const auto& slot : slots_)
        if (slot->run.exitCode.value_or(0) != 0) return *slot->run.exitCode;
    return 0;
}

int Station::run() {
    StopSignals signals;
    if (!signals.install()) {
        std::perror("korvel-dl-cli: pipe");
        return 1;
    }
    const Clock::time_point now = Clock::now();
    if (watcher_) {
        std::string error;
        if (!watcher_->open(error)) {
            std::fprintf(stderr, "korvel-dl-cli: %s\n", error.c_str());
            return static_cast<int>(kExitNotOpened);
        }
        // Units already in place when the station starts are flashed too.
        for (const std::string& name : watcher_->present())
            linkChanged({.name = name, .appeared = true});
        tell("Watching " + watcher_->dir().string() + " for units; " +
             "Ctrl-C stops after the running downloads\n");
        shiftEvent();
    } else {
        for (const auto& slot : slots_) {
            (void)slot->machine.plugged(now);
            if (slot->machine.tick(now) == SlotAction::Start) start(*slot);
        }
    }
    while (!done()) {
        wait(signals);
        for (const auto& slot : slots_) {
            if (!slot->child) continue;
            slot->child->readOut([&](std::string_view line) { childLine(*slot, line); });
            if (slot->child->readErr()) slot->lastHeard = Clock::now();
            if (const std::optional<int> code = slot->child->reap()) ended(*slot, *code);
        }
        draw(false);
    }
    finalReport();
    return exitStatus();
}

std::string Station::stopReport() const {
    std::string text = std::string("Stopped by ") + signalName(stopCause_);
    std::string partly;
    for (const auto& slot : slots_) {
        const PortRun& run = slot->run;
        // A child that said nothing of its end may have written anything.
        if (run.exitCode.value_or(0) == 0 || !run.partlyWritten()) continue;
        partly += " " + run.shownName();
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
    // A watched slot's unit is run again by plugging it in again.
    if (watching()) return {};
    std::vector<std::string> plain;
    std::vector<std::string> commands;
    for (const auto& slot : slots_) {
        const PortRun& run = slot->run;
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
    for (const auto& slot : slots_)
        if (slot->run.exitCode) runs.push_back(slot->run);
    std::string text = "\n" + summaryTable(runs);
    if (watching()) text += "Shift: " + shiftLine(shift_, secondsSince(started_)) + "\n";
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
    for (const PortRun& run : runs) {
        Json port{{"port", run.port},
                  {"serial_number", run.serialNumber},
                  {"hardware_version", orNull(run.hardwareVersionWritten)},
                  {"hardware_version_read", orNull(run.hardwareVersionRead)},
                  {"exit_status", run.exitCode.value_or(-1)},
                  {"result", run.result},
                  {"attempts", run.attempts},
                  {"seconds", run.seconds},
                  {"sectors_skipped", run.sectorsSkipped}};
        if (watching()) port["slot"] = run.slot;
        ports.push_back(std::move(port));
    }
    Json e = event("station", std::nullopt);
    e["exit_status"] = exitStatus();
    e["ports"] = ports;
    e["rerun"] = rerun.empty() ? Json(nullptr) : Json(rerunLines);
    if (watching()) {
        e["passed"] = shift_.passed;
        e["failed"] = shift_.failed;
    }
    writeAll(STDOUT_FILENO, eventText(e));
}

}  // namespace

int runStation(const ProgramOptions& options, std::optional<RecordsTarget> records) {
    IniFile settings = IniFile::load(defaultSettingsPath());
    if (const auto same = findSameDevice(settings, options.ports)) {
        std::fprintf(stderr,
                     "korvel-dl-cli: ports %s and %s are the same device %s; nothing was "
                     "started\n",
                     portNameShown(options.ports[same->first]).c_str(),
                     portNameShown(options.ports[same->second]).c_str(),
                     portDevice(settings, options.ports[same->first]).c_str());
        return static_cast<int>(kExitUsage);
    }
    return Station(options, std::move(records), std::move(settings)).run();
}

}  // namespace korvel::cli
