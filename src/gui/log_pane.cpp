// SPDX-License-Identifier: MIT
#include "gui/log_pane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <algorithm>

namespace korvel::gui {

LogPane::LogPane(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // The style's frame of a text field loses its right and bottom lines at
    // a fractional scale (1.25, 1.5); a plain sunken panel keeps all four.
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // A long line (a path, a port's holder) wraps rather than run out of
    // sight; a path without spaces breaks anywhere.
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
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
    scrollToNewest();
}

void LogPane::scrollToNewest() {
    // The newest text ends the last line wholly in sight. After a line's
    // end the open line below it is still empty, and stays out of sight.
    QTextBlock newest = document()->lastBlock();
    if (newest.length() <= 1 && newest.previous().isValid()) newest = newest.previous();
    int lines = 0;  // up to the newest text's last, wrapped lines counted
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        lines += std::max(block.lineCount(), 1);
        if (block == newest) break;
    }
    const QTextLayout* layout = newest.layout();
    const qreal lineHeight = layout && layout->lineCount() > 0 ? layout->lineAt(0).height()
                                                               : fontMetrics().lineSpacing();
    // Scrolled, the pane's rows start at its top edge: the document's margin
    // is above its first line only.
    const int rows = static_cast<int>(viewport()->height() / std::max(lineHeight, 1.0));
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(std::clamp(lines - std::max(rows, 1), 0, bar->maximum()));
}

void LogPane::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    scrollToNewest();
}

void LogPane::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    // A hidden pane counts no rows in sight; now it does.
    scrollToNewest();
}

void LogPane::clearLog() {
    clear();
}

int LogPane::firstVisibleLine() const {
    return verticalScrollBar()->value();
}

}  // namespace korvel::gui
