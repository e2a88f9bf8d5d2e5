// SPDX-License-Identifier: MIT
// One page of the "Firmware Settings" dialog drawn with Qt widgets: its group
// boxes, captions and controls laid out in dialog units, filled and kept in
// step with the parameter block by the page model.
#pragma once

#include <QRect>
#include <QWidget>
#include <cstdint>
#include <map>

#include "gui/dialog_units.h"
#include "settings/param_block.h"
#include "settings/settings_page.h"
#include "settings/settings_page_model.h"
#include "settings/settings_pages.h"

class QComboBox;
class QFont;
class QSlider;

namespace korvel::gui {

class ElidedLabel;
class PageLayout;

class SettingsPageWidget final : public QWidget, public SettingsPage {
    Q_OBJECT

  public:
    // Builds the controls of page 110-117 and fills them from the block; the
    // filling writes back what the page model writes back. The captions'
    // mnemonics keep clear of the letters in takenKeys (the dialog's own).
    SettingsPageWidget(int32_t page, EditedBlock edited, QWidget* parent,
                       const QString& takenKeys = {});

    int32_t page() const { return page_; }
    // The control with this identifier (value labels included), or null.
    QWidget* control(int32_t id) const;

    using QWidget::setEnabled;  // the page as a whole, beside the per-control one below

    ControlKind controlKind(int32_t control) const override;
    void setText(int32_t control, std::string_view text) override;
    void addItem(int32_t control, std::string_view label, int32_t value) override;
    void selectItem(int32_t control, int index) override;
    void setRange(int32_t control, int32_t minimum, int32_t maximum) override;
    void setPosition(int32_t control, int32_t position) override;
    void setEnabled(int32_t control, bool enabled) override;
    void showError(std::string_view text) override;

  private:
    struct Control {
        ControlKind kind;
        QWidget* widget;
    };

    void buildControls(QString takenKeys);
    // The caption names the control: its buddy and its accessible name.
    void nameControl(ElidedLabel* label, QWidget* control);
    void addRowControl(PageLayout& layout, const PageControl& c);
    // A drop-down list in the current row.
    void addChoice(PageLayout& layout, int32_t id, int left, int width);
    // A value shown in a sunken frame at the row's control column.
    void addSunkenLabel(PageLayout& layout, int32_t id, int width);
    void fitListBoxes();
    void addControl(int32_t id, ControlKind kind, QWidget* widget);
    void connectChoice(int32_t id, QComboBox* combo);
    void connectSlider(int32_t id, QSlider* slider);

    int32_t page_;
    std::map<int32_t, Control> controls_;
    SettingsPageModel model_;
};

}  // namespace korvel::gui
