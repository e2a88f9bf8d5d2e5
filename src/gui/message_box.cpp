// SPDX-License-Identifier: MIT
#include "gui/message_box.h"

#include <QLabel>
#include <QScreen>
#include <algorithm>

namespace korvel::gui {

QMessageBox::Icon toQtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

std::unique_ptr<QMessageBox> makeMessageBox(QWidget* owner, const QString& text,
                                            const QString& caption, QMessageBox::Icon icon,
                                            QMessageBox::StandardButtons buttons) {
    QString title = caption;
    // A window title has one line; some captions end in a line feed.
    while (title.endsWith('\n') || title.endsWith('\r')) title.chop(1);
    auto box = std::make_unique<QMessageBox>(icon, title, text, buttons, owner);
    box->setTextFormat(Qt::PlainText);
    // The box wraps a text wider than half the screen (at most 500 pixels)
    // between words, and so cuts a path longer than that: the text keeps the
    // width of its widest word, and of its widest line up to that limit.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        const QFontMetrics metrics = label->fontMetrics();
        const int wrapWidth = std::min(box->screen()->availableGeometry().width() / 2, 500);
        int widestWord = 0;
        int widestLine = 0;
        for (const QString& line : text.split('\n')) {
            widestLine = std::max(widestLine, metrics.horizontalAdvance(line));
            for (const QString& word : line.split(' ', Qt::SkipEmptyParts))
                widestWord = std::max(widestWord, metrics.horizontalAdvance(word));
        }
        label->setMinimumWidth(std::max(widestWord, std::min(widestLine, wrapWidth)));
    }
    return box;
}

QMessageBox::StandardButton showMessageBox(QWidget* owner, const QString& text,
                                           const QString& caption, QMessageBox::Icon icon,
                                           QMessageBox::StandardButtons buttons) {
    const std::unique_ptr<QMessageBox> box = makeMessageBox(owner, text, caption, icon, buttons);
    box->raise();
    box->activateWindow();
    return static_cast<QMessageBox::StandardButton>(box->exec());
}

}  // namespace korvel::gui
