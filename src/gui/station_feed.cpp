// SPDX-License-Identifier: MIT
#include "gui/station_feed.h"

#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <array>
#include <csignal>
#include <string>

#include "app/program_options.h"
#include "app/startup.h"
#include "base/result_codes.h"
#include "gui/natural_order.h"

namespace korvel::gui {
namespace {

// How long a window that closes gives a running station to stop its
// downloads: the station's own grace for a child, and some.
constexpr int kStopWaitMs = 15000;
// A slot's log keeps the newest lines of a unit; a download writes some
// hundreds.
constexpr qsizetype kLogLines = 5000;

// The states by the names the station gives them.
std::optional<SlotState> stateNamed(const QString& name) {
    // An unknown name gives no state, and slotEvent() then keeps the one the slot had.
    for (const SlotState state : {SlotState::Empty, SlotState::Settling, SlotState::Running,
                                  SlotState::Stopping, SlotState::Ended, SlotState::Leaving})
        if (name == QLatin1String(slotStateName(state))) return state;
    return std::nullopt;
}

constexpr std::array<std::pair<const char*, SlotOutcome>, 3> kOutcomeNames{{
    {"passed", SlotOutcome::Passed},
    {"failed", SlotOutcome::Failed},
    {"busy", SlotOutcome::Busy},
}};

// None for null: no outcome yet.
SlotOutcome outcomeNamed(const QString& name) {
    for (const auto& [text, outcome] : kOutcomeNames)
        if (name == QLatin1String(text)) return outcome;
    return SlotOutcome::None;
}

std::optional<double> number(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

// A new unit's download begins: what the slot showed of the last one goes.
bool newUnit(SlotState before, SlotState after) {
    // Running after Settling is not new, since Settling has already cleared the slot. Running
    // straight from Empty or Leaving is, because no Settling was seen.
    return after == SlotState::Settling ||
           (after == SlotState::Running &&
            (before == SlotState::Empty || before == SlotState::Leaving));
}

}  // namespace

StationCommand stationCommand(const QString& dir, const QString& slotsGlob,
                              std::optional<double> settleSeconds, const QString& firmware) {
    // With no directory, glob "A*", 2.5 seconds and fw.bin the arguments are: --watch --json
    // --slots A* --settle 2.5 -- fw.bin.
    StationCommand command;
    command.program =
        QString::fromStdString(programDirOf(currentExecutablePath())) + "/korvel-dl-cli";
    command.arguments << (dir.isEmpty() ? QString("--watch") : "--watch=" + dir) << "--json";
    if (!slotsGlob.isEmpty()) command.arguments << "--slots" << slotsGlob;
    if (settleSeconds) command.arguments << "--settle" << QString::number(*settleSeconds);
    // "--" keeps a firmware path that starts with '-' a path.
    command.arguments << "--" << firmware;
    return command;
}

StationFeed::StationFeed(QObject* parent) : QObject(parent) {
    // A group of its own: Ctrl-C on the terminal reaches this program, which
    // hands it on as the first stop step, and not the station as well.
    process_.setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(&process_, &QProcess::readyReadStandardOutput, this, &StationFeed::readOutput);
    connect(&process_, &QProcess::readyReadStandardError, this, &StationFeed::readErrors);
    connect(&process_, &QProcess::finished, this, &StationFeed::processEnded);
    connect(&process_, &QProcess::errorOccurred, this, &StationFeed::processFailed);
}

StationFeed::~StationFeed() {
    if (!running()) return;
    // Waiting below would otherwise deliver the process's signals to an object that is being
    // destroyed.
    process_.disconnect(this);
    process_.terminate();
    // What is still running afterwards, QProcess kills.
    process_.waitForFinished(kStopWaitMs);
}

void StationFeed::start(const StationCommand& command) {
    // Kept for the message of processFailed().
    program_ = command.program;
    process_.start(command.program, command.arguments, QIODevice::ReadOnly);
}

void StationFeed::stop() {
    // The running check also guards the kill() below: the process id is 0 when nothing runs, and
    // kill(0) would signal this program's own group.
    if (stopSteps_ >= 2 || !running()) return;
    ++stopSteps_;
    ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
    emit stopStepTaken(stopSteps_);
}

void StationFeed::stopNow() {
    // The first step goes out now, and readErrors() sends the second at the station's next line.
    // If a step was taken earlier, the next one is sent at once.
    if (stopSteps_ == 0) {
        stop();
        secondStopWaits_ = running();
        return;
    }
    stop();
}

int StationFeed::unitsRunning() const {
    return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const StationSlot& s) {
        return s.state == SlotState::Running || s.state == SlotState::Stopping;
    }));
}

void StationFeed::readOutput() {
    while (process_.canReadLine()) feedLine(process_.readLine());
}

void StationFeed::readErrors() {
    // canReadLine() and readLine() work on the current channel, so standard error is selected for
    // this loop and standard output restored after it, where readOutput() expects it.
    process_.setReadChannel(QProcess::StandardError);
    while (process_.canReadLine()) {
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        if (line.isEmpty()) continue;
        lastSaid_ = line;
        emit stationSaid(line);
        // Any line that is not blank counts as the answer to the first step. The flag is cleared
        // first, so the waiting step is sent once.
        if (secondStopWaits_) {
            secondStopWaits_ = false;
            stop();
        }
    }
    process_.setReadChannel(QProcess::StandardOutput);
}

void StationFeed::processEnded(int exitCode, QProcess::ExitStatus status) {
    // The last lines may lack their line end.
    for (const QByteArray& line : process_.readAllStandardOutput().split('\n')) feedLine(line);
    // What is left may hold several lines; the last one serves as the reason in the ending.
    const QString said = QString::fromUtf8(process_.readAllStandardError()).trimmed();
    if (!said.isEmpty()) lastSaid_ = said.split('\n').last();
    // After a signal the exit code passed in means nothing, so a fixed one stands in for it.
    if (status == QProcess::CrashExit) {
        exitCode_ = static_cast<int>(kExitTerminated);
        finish("The station was ended by a signal.");
        return;
    }
    exitCode_ = exitCode;
    const QString code = QString::fromStdString(exitStatusLabel(std::to_string(exitCode)));
    // A station that refused its directory or command line says why in one
    // line before any event.
    if (!heardEvent_ && exitCode != 0)
        finish(QString("The station did not start: %1 (exit status %2)")
                   .arg(lastSaid_.isEmpty() ? QString("no reason given") : lastSaid_, code));
    else
        finish(QString("The station has ended (exit status %1).").arg(code));
}

void StationFeed::processFailed(QProcess::ProcessError error) {
    // Other errors need nothing here: after a crash QProcess also emits finished(), which leads to
    // processEnded(). Only a failed start has no such signal.
    if (error != QProcess::FailedToStart) return;
    exitCode_ = static_cast<int>(kExitNotOpened);
    finish(
        QString("The station could not be started: %1: %2").arg(program_, process_.errorString()));
}

void StationFeed::finish(const QString& ending) {
    // The first ending stands, so stationEnded is emitted once at most.
    if (!ending_.isEmpty()) return;
    ending_ = ending;
    secondStopWaits_ = false;
    emit stationEnded(ending_);
}

void StationFeed::feedLine(const QByteArray& line) {
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed());
    if (!document.isObject()) return;
    const QJsonObject event = document.object();
    const QString kind = event.value("event").toString();
    // Shift events are handled before the slot check because they need no slot name.
    if (kind == "shift") {
        heardEvent_ = true;
        shiftEvent(event);
        return;
    }
    const QString name = event.value("slot").toString();
    if (name.isEmpty()) return;
    heardEvent_ = true;
    const QString port = event.value("port").toString();
    // Handled before slotIndex(), which would add a slot for a name it does not know.
    if (kind == "slot_gone") {
        removeSlot(port, name);
        return;
    }
    // The index holds only for this event, since a later one may add, move or remove slots.
    const int index = slotIndex(port, name);
    if (kind == "slot")
        slotEvent(index, event);
    else
        unitEvent(index, kind, event);
}

std::vector<StationSlot>::iterator StationFeed::find(const QString& port, const QString& name) {
    // The station names its slots anew as links come and go; the port stays.
    return std::find_if(slots_.begin(), slots_.end(), [&](const StationSlot& s) {
        // Ports decide when both are known, names otherwise. A slot A1 on port P is found by an
        // event for B1 on P, but not by one for A1 on port Q.
        return port.isEmpty() || s.port.isEmpty() ? s.name == name : s.port == port;
    });
}

// Three cases: a slot found under the same name stays where it is, one found by its port under
// another name is moved to its new place, and anything else becomes a new slot.
int StationFeed::slotIndex(const QString& port, const QString& name) {
    const auto found = find(port, name);
    if (found != slots_.end() && found->name == name)
        return static_cast<int>(found - slots_.begin());
    StationSlot slot;
    const bool renamed = found != slots_.end();
    if (renamed) {
        // Moving the whole slot keeps its log, state and results through the renaming. It leaves
        // the list before the search below, which needs the remaining names in order.
        slot = std::move(*found);
        slots_.erase(found);
    }
    slot.name = name;
    if (slot.port.isEmpty()) slot.port = port;
    // Finds the first slot that does not sort before the name: with A1, A2 and A10 present, A3
    // gets index 2.
    const auto at =
        std::lower_bound(slots_.begin(), slots_.end(), name, [&](const StationSlot& s, auto& n) {
            return naturalCompare(s.name, n) < 0;  // A2 before A10
        });
    const int index = static_cast<int>(at - slots_.begin());
    slots_.insert(at, std::move(slot));
    if (renamed)
        emit slotsRearranged();
    else
        emit slotAdded(index);
    return index;
}

void StationFeed::removeSlot(const QString& port, const QString& name) {
    const auto found = find(port, name);
    if (found == slots_.end()) return;
    const int index = static_cast<int>(found - slots_.begin());
    // The slot is gone before the signal, so receivers get the index it had in a list that no
    // longer holds it.
    slots_.erase(found);
    emit slotRemoved(index);
}

void StationFeed::slotEvent(int index, const QJsonObject& event) {
    StationSlot& s = slots_[static_cast<std::size_t>(index)];
    // Taken before the state is overwritten, as newUnit() compares the two.
    const SlotState before = s.state;
    s.state = stateNamed(event.value("state").toString()).value_or(s.state);
    const bool fresh = newUnit(before, s.state);
    // Leftovers are cleared before the event's own values are read, so these survive.
    if (fresh) {
        s.log.clear();
        s.stage.clear();
        s.percent.reset();
    }
    if (event.contains("port")) s.port = event.value("port").toString();
    // Outcome and result follow each slot event: null or a missing value clears them.
    s.outcome = outcomeNamed(event.value("outcome").toString());
    s.result = event.value("result").toString();
    // A serial number learned from a receiver event survives slot events that carry none, except
    // at a new unit, where the missing value empties it.
    if (event.value("serial_number").isString() || fresh)
        s.serialNumber = event.value("serial_number").toString();
    // Null while a download runs: its progress tells the time so far.
    if (const auto seconds = number(event.value("seconds")))
        s.seconds = seconds;
    else if (fresh)
        s.seconds.reset();
    const std::optional<double> exitStatus = number(event.value("exit_status"));
    s.exitStatus = exitStatus ? std::optional<int>(static_cast<int>(*exitStatus)) : std::nullopt;
    // Emitted once all fields are set, so receivers of either signal see the finished slot.
    if (fresh) emit logCleared(index);
    emit slotChanged(index);
}

void StationFeed::unitEvent(int index, const QString& kind, const QJsonObject& event) {
    StationSlot& s = slots_[static_cast<std::size_t>(index)];
    if (kind == "log") {
        const QString line = event.value("text").toString();
        s.log.append(line);
        // One line is added at a time, so dropping one is enough to keep the limit: at 5001 lines
        // the oldest goes.
        if (s.log.size() > kLogLines) s.log.removeFirst();
        // A log line has its own signal and returns early, without slotChanged.
        emit logLineAdded(index, line);
        return;
    }
    if (kind == "stage") {
        s.stage = event.value("stage").toString();
    } else if (kind == "progress") {
        // Fractions are cut and the range is enforced: 99.9 shows as 99 and 130 as 100. Without a
        // number the last value stays.
        if (const auto percent = number(event.value("percent")))
            s.percent = std::clamp(static_cast<int>(*percent), 0, 100);
        if (const auto elapsed = number(event.value("elapsed"))) s.seconds = elapsed;
    } else if (kind == "receiver") {
        // An empty serial number does not wipe one already known.
        if (const QString serial = event.value("serial_number").toString(); !serial.isEmpty())
            s.serialNumber = serial;
    } else {
        // An unknown kind ends here without slotChanged.
        return;
    }
    emit slotChanged(index);
}

void StationFeed::shiftEvent(const QJsonObject& event) {
    // The event carries totals, which replace the old ones rather than add to them. A missing
    // count reads as 0, a missing rate as no value.
    shift_.passed = event.value("passed").toInt();
    shift_.failed = event.value("failed").toInt();
    shift_.yield = number(event.value("yield"));
    shift_.unitsPerHour = number(event.value("units_per_hour"));
    shift_.meanSeconds = number(event.value("mean_seconds"));
    emit shiftChanged();
}

}  // namespace korvel::gui
