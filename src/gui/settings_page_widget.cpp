// SPDX-License-Identifier: MIT
#include "gui/settings_page_widget.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <cmath>
#include <optional>

#include "gui/elided_label.h"
#include "gui/message_box.h"
#include "gui/mnemonics.h"
#include "settings/setting_descriptors.h"
#include "settings/settings_pages.h"

namespace korvel::gui {

namespace {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The page's layout in dialog units.
constexpr int kTop = 4;
constexpr int kGroupLeft = 3;
constexpr int kGroupWidth = 217;
constexpr int kGroupTitle = 13;  // from a group box's top to its first row
constexpr int kGroupBottom = 4;  // below a group box's last row
constexpr int kGroupGap = 3;
constexpr int kCaptionLeft = 8;
constexpr int kCaptionWidth = 75;
constexpr int kControlLeft = 93;
constexpr int kChoiceWidth = 125;
constexpr int kValueLabelWidth = 55;
constexpr int kSliderLeft = 148;
constexpr int kSliderWidth = 70;
constexpr int kRowBand = 14;  // the part of a row that its controls occupy
constexpr int kRowGap = 4;    // rows are 18 units apart
constexpr int kLabelHeight = 12;
constexpr int kMaxControlHeight = 16;
constexpr int kHeadingPitch = 12;
// The NMEA page puts a period list and a checksum list side by side.
constexpr int kPeriodWidth = 60;
constexpr int kChecksumLeft = 158;
constexpr int kChecksumWidth = 60;

int listBoxHeight(int32_t control) {
    return control == control::kSoftwareCapabilities ? 32 : 14;
}

const SettingDescriptor* sliderDescriptor(int32_t control) {
    for (const SettingDescriptor& row : kSettingDescriptors) {
        if (row.control == control && row.range != nullptr) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

SettingsPageWidget::SettingsPageWidget(int32_t page, EditedBlock edited, QWidget* parent,
                                       const QString& takenKeys)
    : QWidget(parent), page_(page), model_(*this, edited) {
    setObjectName(QStringLiteral("page%1").arg(page));
    buildControls(takenKeys);
    model_.build();
    fitListBoxes();
    // Connected only now: filling the page is not a change by the user.
    for (const auto& [id, c] : controls_) {
        if (c.kind == ControlKind::Choice) {
            connectChoice(id, static_cast<QComboBox*>(c.widget));
        } else if (c.kind == ControlKind::Slider) {
            connectSlider(id, static_cast<QSlider*>(c.widget));
        }
    }
}

// Where the next row of a page goes, in dialog units, inside which group
// box; makes the captions and group boxes that hold no setting.
class PageLayout {
  public:
    explicit PageLayout(QWidget& page) : page_(page), du_(page) {}

    const DialogUnits& units() const { return du_; }
    int rowTop() const { return rowTop_; }

    // A caption too long for its field is elided, the whole text its tip.
    ElidedLabel* caption(const QString& text, int left, int width, int top, Qt::Alignment align,
                         int height = kRowBand) {
        auto* label = new ElidedLabel(text, &page_, Qt::ElideRight);
        label->setAlignment(align | Qt::AlignVCenter);
        label->setGeometry(du_.rect(left, top, width, height));
        return label;
    }

    // A control sits centred in its row's band, as high as it needs within
    // limits that keep rows from touching.
    void place(QWidget* widget, int left, int width, int top) const {
        const int band = du_.y(kRowBand);
        const int height =
            std::clamp(widget->sizeHint().height(), du_.y(kLabelHeight), du_.y(kMaxControlHeight));
        widget->setGeometry(du_.x(left), du_.y(top) + (band - height) / 2,
                            du_.x(left + width) - du_.x(left), height);
    }

    // Opens a group box for the row unless the row belongs to the open one.
    void enterGroup(std::string_view title) {
        if (group_ != nullptr && title == groupTitle_) return;
        closeGroup();
        groupTitle_ = title;
        groupTop_ = y_;
        // Made before the group's controls so that it lies beneath them.
        group_ = new QGroupBox(toQString(title), &page_);
        y_ = groupTop_ + kGroupTitle;
    }

    void closeGroup() {
        if (group_ == nullptr) return;
        const int bottom = rowBottom_ + kGroupBottom;
        group_->setGeometry(du_.rect(kGroupLeft, groupTop_, kGroupWidth, bottom - groupTop_));
        y_ = bottom + kGroupGap;
    }

    // The headings above the NMEA page's message rows.
    void nmeaHeadings() {
        const int height = kHeadingPitch - 2;
        caption(toQString(kNmeaHeading), kCaptionLeft, kCaptionWidth, y_, Qt::AlignRight, height);
        caption(toQString(kNmeaPeriodHead), kControlLeft, kPeriodWidth, y_, Qt::AlignHCenter,
                height);
        caption(toQString(kNmeaChecksumHead), kChecksumLeft, kChecksumWidth, y_, Qt::AlignHCenter,
                height);
        y_ += kHeadingPitch;
    }

    // A new row with its caption; its controls follow.
    ElidedLabel* startRow(const QString& text) {
        rowTop_ = y_;
        rowBottom_ = rowTop_ + kRowBand;
        return caption(text, kCaptionLeft, kCaptionWidth, rowTop_, Qt::AlignRight);
    }
    // A control taller than the band makes the row as tall.
    void growRow(int height) { rowBottom_ = rowTop_ + std::max(kRowBand, height); }
    void endRow() { y_ = rowBottom_ + kRowGap; }

  private:
    QWidget& page_;
    const DialogUnits du_;
    QGroupBox* group_ = nullptr;
    std::string_view groupTitle_;
    int groupTop_ = kTop;
    int y_ = kTop;
    int rowTop_ = kTop;
    int rowBottom_ = kTop;
};

void SettingsPageWidget::buildControls(QString takenKeys) {
    PageLayout layout(*this);
    QString rowCaption;
    for (const PageControl& c : kPageControls) {
        if (c.page != page_) {
            continue;
        }
        layout.enterGroup(c.group);
        if (c.caption.empty()) {
            // The second list of a row: the NMEA message's checksum, named
            // for a screen reader by a label that is not drawn.
            addChoice(layout, c.control, kChecksumLeft, kChecksumWidth);
            auto* name = new ElidedLabel(rowCaption + " " + toQString(kNmeaChecksumHead), this);
            name->hide();
            nameControl(name, control(c.control));
            continue;
        }
        if (c.control == control::kNmeaMsgFreq1) {
            layout.nmeaHeadings();
        }
        rowCaption = toQString(c.caption);
        // A caption names the control it stands before; one that can take
        // the focus is reached by its caption's mnemonic.
        const bool focusable = c.kind != ControlKind::Static;
        ElidedLabel* label =
            layout.startRow(focusable ? withMnemonic(rowCaption, takenKeys) : rowCaption);
        addRowControl(layout, c);
        if (focusable) nameControl(label, control(c.control));
        layout.endRow();
    }
    layout.closeGroup();
}

void SettingsPageWidget::nameControl(ElidedLabel* label, QWidget* control) {
    label->setBuddy(control);
    // A drop-down on this platform is named by its label; other controls by
    // their own name, as every platform reads it.
    QString name = label->fullText();
    name.remove(QRegularExpression("&(?!&)"));
    control->setAccessibleName(name);
}

void SettingsPageWidget::addRowControl(PageLayout& layout, const PageControl& c) {
    const bool nmeaMessage = c.control >= control::kNmeaMsgFreq1 &&
                             c.control < control::kNmeaMsgFreq1 + control::kNmeaMessageCount;
    switch (c.kind) {
        case ControlKind::Choice:
            addChoice(layout, c.control, kControlLeft, nmeaMessage ? kPeriodWidth : kChoiceWidth);
            break;
        case ControlKind::Slider: {
            addSunkenLabel(layout, c.control + kSliderLabelOffset, kValueLabelWidth);
            auto* slider = new QSlider(Qt::Horizontal, this);
            slider->setTickPosition(QSlider::NoTicks);
            layout.place(slider, kSliderLeft, kSliderWidth, layout.rowTop());
            addControl(c.control, ControlKind::Slider, slider);
            break;
        }
        case ControlKind::Static:
            addSunkenLabel(layout, c.control, kChoiceWidth);
            break;
        case ControlKind::ListBox: {
            auto* list = new QListWidget(this);
            // Its frame as the log pane's: whole at a fractional scale.
            list->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            const int height = listBoxHeight(c.control);
            list->setGeometry(
                layout.units().rect(kControlLeft, layout.rowTop(), kChoiceWidth, height));
            addControl(c.control, ControlKind::ListBox, list);
            layout.growRow(height);
            break;
        }
        case ControlKind::Edit:
        case ControlKind::None:
            break;
    }
}

void SettingsPageWidget::addChoice(PageLayout& layout, int32_t id, int left, int width) {
    auto* combo = new QComboBox(this);
    layout.place(combo, left, width, layout.rowTop());
    addControl(id, ControlKind::Choice, combo);
}

void SettingsPageWidget::addSunkenLabel(PageLayout& layout, int32_t id, int width) {
    auto* label = new ElidedLabel(QString(), this, Qt::ElideRight);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(layout.units().rect(
        kControlLeft, layout.rowTop() + (kRowBand - kLabelHeight) / 2, width, kLabelHeight));
    addControl(id, ControlKind::Static, label);
}

void SettingsPageWidget::fitListBoxes() {
    // A list box shows whole items only: its height shrinks to the last one
    // that fits, as list boxes of dialog templates do.
    for (const auto& [id, c] : controls_) {
        auto* list = qobject_cast<QListWidget*>(c.widget);
        if (list == nullptr || list->count() == 0) {
            continue;
        }
        const int item = list->sizeHintForRow(0);
        const int frame = 2 * list->frameWidth();
        if (item <= 0) {
            continue;
        }
        const int items = std::max(1, (list->height() - frame) / item);
        list->resize(list->width(), items * item + frame);
    }
}

void SettingsPageWidget::addControl(int32_t id, ControlKind kind, QWidget* widget) {
    widget->setObjectName(QString::number(id));
    controls_[id] = Control{kind, widget};
}

void SettingsPageWidget::connectChoice(int32_t id, QComboBox* combo) {
    // Only a choice by the user counts, not the filling of the list.
    connect(combo, &QComboBox::activated, this, [this, id, combo](int index) {
        std::optional<int32_t> value;
        if (index >= 0) {
            value = combo->itemData(index).toInt();
        }
        model_.choiceChanged(id, value);
    });
}

void SettingsPageWidget::connectSlider(int32_t id, QSlider* slider) {
    // While the thumb is dragged only the label follows; the value is stored
    // when the drag ends, and at once for keys, clicks and the wheel.
    connect(slider, &QSlider::valueChanged, this, [this, id, slider](int position) {
        model_.sliderMoved(id, position, slider->isSliderDown());
    });
    connect(slider, &QSlider::sliderReleased, this,
            [this, id, slider] { model_.sliderMoved(id, slider->value(), false); });
}

QWidget* SettingsPageWidget::control(int32_t id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second.widget;
}

ControlKind SettingsPageWidget::controlKind(int32_t control) const {
    const auto it = controls_.find(control);
    return it == controls_.end() ? ControlKind::None : it->second.kind;
}

void SettingsPageWidget::setText(int32_t control, std::string_view text) {
    QWidget* widget = this->control(control);
    if (auto* label = qobject_cast<ElidedLabel*>(widget)) {
        label->setText(toQString(text));
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // A stored value without a choice: shown in place of one.
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(-1);
        combo->setPlaceholderText(toQString(text));
    }
}

void SettingsPageWidget::addItem(int32_t control, std::string_view label, int32_t value) {
    QWidget* widget = this->control(control);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const QSignalBlocker blocker(combo);
        combo->addItem(toQString(label), value);
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        list->addItem(toQString(label));
    }
}

void SettingsPageWidget::selectItem(int32_t control, int index) {
    if (auto* combo = qobject_cast<QComboBox*>(this->control(control))) {
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(index);
    }
}

void SettingsPageWidget::setRange(int32_t control, int32_t minimum, int32_t maximum) {
    auto* slider = qobject_cast<QSlider*>(this->control(control));
    if (slider == nullptr) {
        return;
    }
    const QSignalBlocker blocker(slider);
    slider->setRange(minimum, maximum);
    // Keys move by whole steps: a single unit would be cut back to where it
    // started, and the slider could not be moved by keys at all.
    const SettingDescriptor* row = sliderDescriptor(control);
    const int step = row != nullptr && row->range->step > 0 ? row->range->step : 1;
    slider->setSingleStep(step);
    const int page = std::max(step, (maximum - minimum) / 10 / step * step);
    slider->setPageStep(page);
}

void SettingsPageWidget::setPosition(int32_t control, int32_t position) {
    if (auto* slider = qobject_cast<QSlider*>(this->control(control))) {
        const QSignalBlocker blocker(slider);
        slider->setValue(position);
    }
}

void SettingsPageWidget::setEnabled(int32_t control, bool enabled) {
    if (QWidget* widget = this->control(control)) {
        widget->setEnabled(enabled);
    }
    // A slider's value is shown as disabled as the slider.
    if (controlKind(control) == ControlKind::Slider) {
        if (QWidget* value = this->control(control + kSliderLabelOffset)) {
            value->setEnabled(enabled);
        }
    }
}

void SettingsPageWidget::showError(std::string_view text) {
    showMessageBox(this, toQString(text), QStringLiteral("Error"), QMessageBox::Critical);
}

}  // namespace korvel::gui
