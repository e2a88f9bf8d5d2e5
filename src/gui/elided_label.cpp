// SPDX-License-Identifier: MIT
#include "gui/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QRegularExpression>
#include <algorithm>

namespace korvel::gui {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, Qt::TextElideMode mode)
    : QLabel(parent), fullText_(text), mode_(mode) {
    setTextFormat(Qt::PlainText);
    fit();
}

void ElidedLabel::setText(const QString& text) {
    fullText_ = text;
    fit();
}

void ElidedLabel::setText(const QString& text, Qt::TextElideMode mode) {
    mode_ = mode;
    setText(text);
}

void ElidedLabel::setBuddy(QWidget* buddy) {
    QLabel::setBuddy(buddy);
    fit();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit();
}

void ElidedLabel::fit() {
    // The room QLabel paints in: the margins, and the indent on the aligned
    // side, which a framed label takes as half an 'x' unless one is set.
    int indentation = indent();
    if (indentation < 0)
        indentation = frameWidth() > 0 ? fontMetrics().horizontalAdvance('x') / 2 : 0;
    if (!(alignment() & (Qt::AlignLeft | Qt::AlignRight))) indentation = 0;
    const int room = contentsRect().width() - 2 * margin() - indentation;
    const int flags = buddy() ? Qt::TextShowMnemonic : 0;
    const QString shown = fontMetrics().elidedText(fullText_, mode_, std::max(room, 0), flags);
    if (shown != QLabel::text()) QLabel::setText(shown);
    QString whole = fullText_;
    if (buddy()) whole.remove(QRegularExpression("&(?!&)"));
    setToolTip(shown == fullText_ ? QString() : whole);
    // A screen reader reads the whole text, not what fits.
    setAccessibleName(whole);
}

}  // namespace korvel::gui
