// SPDX-License-Identifier: MIT
// One slot of the Station window: its name in type that grows with the
// tile, its state as a symbol and a word on a colour (the colour never says
// anything alone), the stage and progress while a unit is flashed, the
// cause of a failure, the serial number and the time. A button: Enter,
// Space or a click asks for the slot's log.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include "gui/station_feed.h"

class QLabel;
class QProgressBar;

namespace korvel::gui {

class ElidedLabel;

enum class TileLook { Empty, Waiting, Flashing, Stopping, Passed, Failed, Busy, Ended };

// What a tile shows and a screen reader reads of a slot.
struct TileWords {
    TileLook look = TileLook::Empty;
    QString state;   // symbol and word: "✔ Passed"
    QString detail;  // the stage, the cause of a failure, the port's holder
    QString info;    // serial number and time
    QString spoken;  // "Slot A3: passed, KV-0001, 2 min 10 s"
};
TileWords tileWords(const StationSlot& slot);

class StationTile : public QAbstractButton {
    Q_OBJECT
  public:
    explicit StationTile(QWidget* parent = nullptr);

    void setSlot(const StationSlot& slot);
    const QString& slotName() const { return name_; }
    TileLook look() const { return look_; }

    ElidedLabel* nameLabel() const { return nameLabel_; }
    QLabel* stateLabel() const { return state_; }
    QLabel* detailLabel() const { return detail_; }
    // The detail whole; the label shows what fits of it in one line (two
    // when no bar is shown).
    const QString& detailText() const { return detailText_; }
    ElidedLabel* infoLabel() const { return info_; }
    QProgressBar* progressBar() const { return progress_; }

    // Room for the name at its least size and for every row below it.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Places the rows from the bottom up; the name takes the height left,
    // in type as large as that allows and never below one and a half times
    // the window's own.
    void placeChildren();

    QString name_;
    TileLook look_ = TileLook::Empty;
    QString detailText_;
    ElidedLabel* nameLabel_;
    QLabel* state_;
    QLabel* detail_;
    QProgressBar* progress_;
    ElidedLabel* info_;
};

}  // namespace korvel::gui
