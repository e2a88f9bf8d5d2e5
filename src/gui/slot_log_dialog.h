// SPDX-License-Identifier: MIT
// The log of one slot's current or last unit, as the Station window shows
// it when a tile is opened: read-only, selectable, copied whole with a
// button, growing while the unit is flashed.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QPushButton;

namespace korvel::gui {

class LogPane;

class SlotLogDialog : public QDialog {
    Q_OBJECT
  public:
    explicit SlotLogDialog(QWidget* owner);

    // The slot it shows and its lines so far.
    void showSlot(const QString& slot, const QStringList& lines);
    void appendLine(const QString& line);
    const QString& slotName() const { return slot_; }

    LogPane* logPane() const { return log_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* closeButton() const { return close_; }

  private:
    QString slot_;
    LogPane* log_;
    QPushButton* copy_;
    QPushButton* close_;
};

}  // namespace korvel::gui
