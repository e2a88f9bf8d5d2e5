// SPDX-License-Identifier: MIT
// The station as the window sees it: korvel-dl-cli --watch --json run as a
// child process, its JSON lines read into the slots and the shift's counts,
// its standard error as status lines, its end as one sentence. Stop is the
// station's own two steps: a first SIGINT takes no new units, a second stops
// the running ones.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "app/slot_machine.h"

class QJsonObject;

namespace korvel::gui {

// How a slot's last download went; None while there was none, or while a
// new unit waits or is being flashed.
enum class SlotOutcome { None, Passed, Failed, Busy };

struct StationSlot {
    QString name;
    QString port;
    SlotState state = SlotState::Empty;
    SlotOutcome outcome = SlotOutcome::None;
    QString result;  // the outcome in words
    QString serialNumber;
    QString stage;
    std::optional<int> percent;
    std::optional<double> seconds;  // so far while running, else the download's time
    std::optional<int> exitStatus;
    QStringList log;  // the current or last unit's log lines
};

struct ShiftCounts {
    int passed = 0;
    int failed = 0;
    std::optional<double> yield;  // 0 to 1
    std::optional<double> unitsPerHour;
    std::optional<double> meanSeconds;
};

// What starts the station: korvel-dl-cli beside the running program.
// dir empty: the station's default directory; slotsGlob empty: every link.
struct StationCommand {
    QString program;
    QStringList arguments;
};
StationCommand stationCommand(const QString& dir, const QString& slotsGlob,
                              std::optional<double> settleSeconds, const QString& firmware);

class StationFeed : public QObject {
    Q_OBJECT
  public:
    explicit StationFeed(QObject* parent = nullptr);
    // A station still running is asked to stop its downloads (SIGTERM) and
    // given the time to, so that no child is left writing a flash.
    ~StationFeed() override;

    void start(const StationCommand& command);
    // One line of the station's standard output. Lines that are not JSON
    // objects, and events this window does not know, change nothing.
    void feedLine(const QByteArray& line);
    // The next stop step: the first takes no new units, the second stops the
    // running ones; more change nothing.
    void stop();
    // Both steps. Two signals sent close together may reach the station as
    // one, so the second waits until the station has answered the first.
    void stopNow();
    int stopSteps() const { return stopSteps_; }

    bool running() const { return process_.state() != QProcess::NotRunning; }
    bool ended() const { return !ending_.isEmpty(); }
    // How the station ended, or why it never ran; empty until then.
    const QString& ending() const { return ending_; }
    // The station's exit code once it has ended: 4 when it could not be
    // started at all, 143 when a signal ended it.
    std::optional<int> exitCode() const { return exitCode_; }

    const std::vector<StationSlot>& stationSlots() const { return slots_; }
    const ShiftCounts& shift() const { return shift_; }
    // Slots whose download runs or is being stopped.
    int unitsRunning() const;

  signals:
    // A slot came; slots are kept in the order of their names.
    void slotAdded(int index);
    // A slot's link went before a unit was flashed there: no slot is left.
    void slotRemoved(int index);
    // The station named its slots anew: any of them may have moved.
    void slotsRearranged();
    void slotChanged(int index);
    // A line of the slot's log.
    void logLineAdded(int index, const QString& line);
    // A new unit came: the slot's log starts again.
    void logCleared(int index);
    void shiftChanged();
    void stationSaid(const QString& line);  // a line of its standard error
    void stopStepTaken(int step);
    void stationEnded(const QString& ending);

  private:
    void readOutput();
    void readErrors();
    void processEnded(int exitCode, QProcess::ExitStatus status);
    void processFailed(QProcess::ProcessError error);
    void finish(const QString& ending);
    std::vector<StationSlot>::iterator find(const QString& port, const QString& name);
    int slotIndex(const QString& port, const QString& name);
    void removeSlot(const QString& port, const QString& name);
    void slotEvent(int index, const QJsonObject& event);
    void unitEvent(int index, const QString& kind, const QJsonObject& event);
    void shiftEvent(const QJsonObject& event);

    QProcess process_;
    QString program_;
    std::vector<StationSlot> slots_;
    ShiftCounts shift_;
    int stopSteps_ = 0;
    bool secondStopWaits_ = false;
    bool heardEvent_ = false;  // the station ran far enough to say something
    QString lastSaid_;
    QString ending_;
    std::optional<int> exitCode_;
};

}  // namespace korvel::gui
