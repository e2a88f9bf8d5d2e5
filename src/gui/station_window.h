// SPDX-License-Identifier: MIT
// The Station window: korvel-dl-cli's station (a unit plugged into a slot
// is flashed once) shown as a grid of tiles that reflows to the window's
// size, the shift's counts below it, the station's own words on a status
// line, and Stop in the station's two steps. Closing while units are
// flashed asks first; a station still running is stopped before the window
// goes.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "gui/station_feed.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QSocketNotifier;

namespace korvel::gui {

class ElidedLabel;
class SlotLogDialog;
class StationTile;

inline constexpr const char* kStationTitle = "Korvel Station";

// The shift's counts in one line: "Passed 12 · Failed 1 · Yield 92 % ·
// 40 units an hour · 1 min 30 s a unit"; what is not known yet is left out.
QString shiftText(const ShiftCounts& shift);
// Why a firmware path cannot be handed to a station, or nothing.
std::optional<QString> stationFirmwareProblem(const QString& firmware);
// How many columns count tiles take in room: the most tiles as large as
// they can be at about twice as wide as high, each at least leastTile;
// where no choice lets every row fit, the fewest rows.
int tileColumns(int count, QSize room, QSize leastTile);

class StationWindow : public QWidget {
    Q_OBJECT
  public:
    // dir: the watched directory as the station is told it (empty: its
    // default), shown with the firmware in the title and the status line.
    StationWindow(const QString& firmware, const QString& dir, QWidget* owner = nullptr);

    StationFeed& feed() { return feed_; }
    void start(const StationCommand& command) { feed_.start(command); }
    // SIGINT takes the next stop step, SIGTERM and SIGHUP both; the window
    // then closes once the station has ended.
    void catchStopSignals();
    // Opens the log of a slot (its tile's click).
    void openLog(const QString& slot);

    const std::vector<StationTile*>& tiles() const { return tiles_; }
    StationTile* tile(const QString& slot) const;
    int columns() const { return columns_; }
    QLabel* shiftBar() const { return shift_; }
    QPushButton* stopButton() const { return stop_; }
    ElidedLabel* statusLine() const { return status_; }
    QLabel* message() const { return message_; }
    QScrollArea* tileArea() const { return area_; }
    SlotLogDialog* logDialog() const { return log_; }

  signals:
    // The window has closed.
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // What the station says, shown as it comes; waiting: the message while
    // no slot has come yet.
    void connectFeed(const QString& waiting);
    void addTile(int index);
    void removeTile(int index);
    void showSlot(int index);
    void showStopStep(int step);
    void stationEnded(const QString& ending);
    // Puts the tiles in as many columns as the room suggests, as the room
    // changes.
    void reflow();

    StationFeed feed_;
    std::vector<StationTile*> tiles_;
    int columns_ = 0;
    bool closeWhenEnded_ = false;
    QSocketNotifier* signals_ = nullptr;

    QLabel* message_;
    QScrollArea* area_;
    QWidget* grid_;
    ElidedLabel* status_;
    QLabel* shift_;
    QPushButton* stop_;
    SlotLogDialog* log_ = nullptr;
    QString logPort_;  // the port of the slot whose log is shown
};

}  // namespace korvel::gui
