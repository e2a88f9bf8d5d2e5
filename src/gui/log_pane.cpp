// SPDX-License-Identifier: MIT
#include "gui/log_pane.h"

#include <QScrollBar>
#include <QTextCursor>
#include <algorithm>

namespace korvel::gui {

LogPane::LogPane(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // The style's frame of a text field loses its right and bottom lines at
    // a fractional scale (1.25, 1.5); a plain sunken panel keeps all four.
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUndoRedoEnabled(false);
}

void LogPane::appendLogText(std::string_view text) {
    if (text.empty()) return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // Each "\n" becomes a new block; text after the last one leaves the block
    // open for the next message.
    cursor.insertText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    const int lines = lineCount();
    if (lines > 4) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(std::min(bar->maximum(), lines - 5));
    }
}

void LogPane::clearLog() {
    clear();
}

int LogPane::firstVisibleLine() const {
    return verticalScrollBar()->value();
}

}  // namespace korvel::gui
