// SPDX-License-Identifier: MIT
#include "gui/slot_log_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/log_pane.h"
#include "gui/screen_fit.h"

namespace korvel::gui {

// Builds a dialog with a log pane above a row of two buttons, one copying the whole text to the
// clipboard and one closing the dialog. showSlot() replaces the title and the text; appendLine()
// then adds to whatever is shown, so the caller must pass on only lines of that slot.
SlotLogDialog::SlotLogDialog(QWidget* owner) : QDialog(owner) {
    setSizeGripEnabled(true);
    log_ = new LogPane(this);
    log_->setAccessibleName("Log");
    log_->setPlaceholderText("Nothing logged yet for this slot's unit.");
    copy_ = new QPushButton("C&opy all", this);
    // Buttons in a dialog are auto-default, so a focused copy button would otherwise take Enter
    // from Close.
    copy_->setAutoDefault(false);
    close_ = new QPushButton("&Close", this);
    close_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(copy_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(log_, 1);
    layout->addLayout(buttons);

    connect(copy_, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(log_->toPlainText()); });
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);

    // Wide enough for a log line of the download, within the screen.
    const QSize room = roomOnScreen(*this);
    const QFontMetrics fm(font());
    resize(std::min(fm.horizontalAdvance('x') * 90, room.width()),
           std::min(fm.lineSpacing() * 24, room.height()));
}

void SlotLogDialog::showSlot(const QString& slot, const QStringList& lines) {
    slot_ = slot;
    setWindowTitle(QString("Log of slot %1").arg(slot));
    log_->clearLog();
    // Lines "a" and "b" become "a\nb\n", ready for appendLine(). An empty list is skipped, as it
    // would still add a line end.
    if (!lines.isEmpty()) log_->appendLogText((lines.join('\n') + '\n').toStdString());
}

void SlotLogDialog::appendLine(const QString& line) {
    log_->appendLogText((line + '\n').toStdString());
}

}  // namespace korvel::gui
