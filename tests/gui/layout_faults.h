// SPDX-License-Identifier: MIT
// What a person would see cut in a window: a text wider (or taller) than the
// room its widget draws it in, measured with the widget's own font metrics
// and style, or a child that reaches past its parent's edges.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QWidget>
#include <cmath>
#include <string>
#include <vector>

#include "gui/firmware_settings_dialog.h"

namespace korvel::test {

namespace layout_detail {

inline std::string describe(const QWidget* w) {
    std::string text = w->metaObject()->className();
    if (!w->objectName().isEmpty()) text += " " + w->objectName().toStdString();
    return text;
}

inline std::string tooWide(const QWidget* w, const QString& text, int needed, int room) {
    return describe(w) + " \"" + text.toStdString() + "\" needs " + std::to_string(needed) +
           " px, has " + std::to_string(room);
}

// A button's text as drawn: a single '&' marks the shortcut and takes no room.
inline QString withoutMnemonic(QString text) {
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The room QLabel paints a plain text in: inside its frame and margins, less
// the indent on the side it is aligned to.
inline QRect labelRoom(const QLabel* label) {
    QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                -label->margin());
    int indent = label->indent();
    if (indent < 0)
        indent = label->frameWidth() > 0 ? label->fontMetrics().horizontalAdvance('x') / 2 : 0;
    if (label->alignment() & (Qt::AlignLeft | Qt::AlignRight)) room.setWidth(room.width() - indent);
    return room;
}

inline void checkLabel(const QLabel* label, std::vector<std::string>& faults) {
    if (label->text().isEmpty() || label->textFormat() == Qt::RichText) return;
    const QFontMetrics fm = label->fontMetrics();
    const QRect room = labelRoom(label);
    const QStringList lines = label->text().split('\n');
    if (label->wordWrap()) {
        for (const QString& line : lines)
            for (const QString& word : line.split(' ', Qt::SkipEmptyParts))
                if (fm.horizontalAdvance(word) > room.width())
                    faults.push_back(
                        tooWide(label, word, fm.horizontalAdvance(word), room.width()));
        const int height = label->heightForWidth(label->width());
        if (height > label->height())
            faults.push_back(describe(label) + " \"" + label->text().toStdString() +
                             "\" wraps to " + std::to_string(height) + " px in " +
                             std::to_string(label->height()));
        return;
    }
    for (const QString& line : lines) {
        const QString shown = label->buddy() ? withoutMnemonic(line) : line;
        if (fm.horizontalAdvance(shown) > room.width())
            faults.push_back(tooWide(label, shown, fm.horizontalAdvance(shown), room.width()));
    }
    const int height = fm.height() + (static_cast<int>(lines.size()) - 1) * fm.lineSpacing();
    if (height > room.height())
        faults.push_back(describe(label) + " \"" + label->text().toStdString() + "\" is " +
                         std::to_string(height) + " px high in " + std::to_string(room.height()));
}

inline void checkButton(const QAbstractButton* button, std::vector<std::string>& faults) {
    if (button->text().isEmpty()) return;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(button)) contents = QStyle::SE_CheckBoxContents;
    const QRect room = button->style()->subElementRect(contents, &option, button);
    const QString shown = withoutMnemonic(button->text());
    const int needed = button->fontMetrics().horizontalAdvance(shown);
    if (needed > room.width()) faults.push_back(tooWide(button, shown, needed, room.width()));
    if (button->fontMetrics().height() > room.height())
        faults.push_back(describe(button) + " \"" + shown.toStdString() + "\" is " +
                         std::to_string(button->fontMetrics().height()) + " px high in " +
                         std::to_string(room.height()));
}

inline void checkComboBox(const QComboBox* combo, std::vector<std::string>& faults) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, combo);
    // Every item the user can pick, and the number shown in place of one.
    QStringList texts{combo->placeholderText()};
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    for (const QString& text : texts) {
        // Two pixels of the field are the label's own inset. A field that
        // elides its text shows the whole of it as its tip.
        const int needed = combo->fontMetrics().horizontalAdvance(text) + 2;
        const bool elided = text == combo->currentText() && combo->toolTip().contains(text);
        if (!text.isEmpty() && needed > field.width() && !elided)
            faults.push_back(tooWide(combo, text, needed, field.width()));
    }
}

inline void checkGroupBox(const QGroupBox* box, std::vector<std::string>& faults) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    option.textAlignment = box->alignment();
    const QRect title =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    const int needed = box->fontMetrics().horizontalAdvance(box->title());
    if (!box->rect().contains(title) || title.width() < needed)
        faults.push_back(tooWide(box, box->title(), needed, box->width()));
}

inline void checkLineEdit(const QLineEdit* edit, std::vector<std::string>& faults) {
    const QString shown = edit->displayText();
    if (shown.isEmpty()) return;
    // QLineEdit's own inset of two pixels on each side, inside its frame.
    const int room = edit->contentsRect().width() -
                     2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) -
                     4;
    const int needed = edit->fontMetrics().horizontalAdvance(shown);
    if (needed > room) faults.push_back(tooWide(edit, shown, needed, room));
}

inline void checkList(const QListWidget* list, std::vector<std::string>& faults) {
    const int margin =
        2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    for (int i = 0; i < list->count(); ++i) {
        const QString text = list->item(i)->text();
        const int needed = list->fontMetrics().horizontalAdvance(text) + margin;
        if (needed > list->viewport()->width())
            faults.push_back(tooWide(list, text, needed, list->viewport()->width()));
    }
}

inline void checkTabs(const gui::SettingsTabControl* tabs, std::vector<std::string>& faults) {
    for (int i = 0; i < tabs->count(); ++i) {
        const QRect r = tabs->tabRect(i);
        const int needed = tabs->fontMetrics().horizontalAdvance(tabs->tabText(i));
        if (r.width() <= needed || !tabs->rect().contains(r))
            faults.push_back(tooWide(tabs, tabs->tabText(i), needed, r.width()));
    }
}

// What a scroll area shows a part of at a time may be larger than it.
inline bool scrolled(const QWidget* w) {
    const QWidget* viewport = w->parentWidget();
    return qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget()) &&
           viewport->objectName() == QLatin1String("qt_scrollarea_viewport");
}

// At a fractional scale an edge between two device pixels loses its line.
// Only what the program places itself counts: a layout, or a Qt widget
// inside itself, places the rest.
inline void checkDevicePixels(const QWidget& window, const QWidget* w,
                              std::vector<std::string>& faults) {
    if (w->objectName().startsWith("qt_") || w->parentWidget()->layout() != nullptr) return;
    // A scroll area places its header, bars and viewport, and what its
    // viewport holds is where the scroll area puts it.
    if (qobject_cast<const QAbstractScrollArea*>(w->parentWidget()) || scrolled(w)) return;
    const double ratio = window.devicePixelRatioF();
    const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
    for (const int edge : {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}) {
        const double device = edge * ratio;
        if (std::abs(device - std::round(device)) > 1e-6) {
            faults.push_back(describe(w) + " has an edge between device pixels at " +
                             std::to_string(edge));
            return;
        }
    }
}

}  // namespace layout_detail

// Every fault of the window's visible widgets, one line each; none when the
// window shows all of its texts and borders.
inline std::vector<std::string> layoutFaults(const QWidget& window) {
    using namespace layout_detail;
    std::vector<std::string> faults;
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        if (w->isWindow() || !w->isVisibleTo(&window)) continue;
        const QWidget* parent = w->parentWidget();
        if (!parent->rect().contains(w->geometry()) && !scrolled(w))
            faults.push_back(describe(w) + " reaches past " + describe(parent));
        checkDevicePixels(window, w, faults);
        if (auto* label = qobject_cast<const QLabel*>(w)) checkLabel(label, faults);
        if (auto* button = qobject_cast<const QAbstractButton*>(w)) checkButton(button, faults);
        if (auto* combo = qobject_cast<const QComboBox*>(w)) checkComboBox(combo, faults);
        if (auto* box = qobject_cast<const QGroupBox*>(w)) checkGroupBox(box, faults);
        if (auto* edit = qobject_cast<const QLineEdit*>(w)) checkLineEdit(edit, faults);
        if (auto* list = qobject_cast<const QListWidget*>(w)) checkList(list, faults);
        if (auto* tabs = qobject_cast<const gui::SettingsTabControl*>(w)) checkTabs(tabs, faults);
    }
    return faults;
}

// What lies off the screen: the window past the screen's free area, or a
// button past it or cut off by what holds it (a scroll area).
inline std::vector<std::string> screenFaults(const QWidget& window) {
    using namespace layout_detail;
    std::vector<std::string> faults;
    const QRect area = window.screen()->availableGeometry();
    const auto size = [](const QRect& r) {
        return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
               std::to_string(r.x()) + "+" + std::to_string(r.y());
    };
    if (!area.contains(window.frameGeometry()))
        faults.push_back(describe(&window) + " at " + size(window.frameGeometry()) +
                         " reaches past the screen's " + size(area));
    for (const QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(&window) || b->objectName().startsWith("qt_")) continue;
        const QRect global(b->mapToGlobal(QPoint(0, 0)), b->size());
        if (!area.contains(global))
            faults.push_back(describe(b) + " \"" + b->text().toStdString() + "\" at " +
                             size(global) + " is off the screen's " + size(area));
        else if (b->visibleRegion().boundingRect() != b->rect())
            faults.push_back(describe(b) + " \"" + b->text().toStdString() + "\" is cut off");
    }
    return faults;
}

}  // namespace korvel::test
