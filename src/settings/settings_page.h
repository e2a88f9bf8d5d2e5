// SPDX-License-Identifier: MIT
// One page of the "Firmware Settings" editor as the page logic sees it: the
// controls it holds, addressed by identifier, and the few things done to
// them. The Qt dialog renders it; tests record it.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvel {

enum class ControlKind {
    None = -1,   // the page has no such control, or one the logic does not handle
    Choice = 1,  // drop-down list without an edit field
    Slider = 2,
    Static = 3,
    ListBox = 4,
    Edit = 5,
};

// A slider's value label has the slider's identifier plus this.
inline constexpr int32_t kSliderLabelOffset = 2000;

class SettingsPage {
  public:
    virtual ~SettingsPage() = default;

    virtual ControlKind controlKind(int32_t control) const = 0;

    // Text of a label; for a drop-down list, the text shown in place of a
    // choice when the stored value has none.
    virtual void setText(int32_t control, std::string_view text) = 0;
    // Appends an item to a drop-down list or a list box; a list box ignores
    // the value.
    virtual void addItem(int32_t control, std::string_view label, int32_t value) = 0;
    virtual void selectItem(int32_t control, int index) = 0;
    virtual void setRange(int32_t control, int32_t minimum, int32_t maximum) = 0;
    virtual void setPosition(int32_t control, int32_t position) = 0;
    // Does nothing for a control that the page does not have.
    virtual void setEnabled(int32_t control, bool enabled) = 0;
    // A message box titled "Error" with an error icon and an OK button,
    // owned by the page.
    virtual void showError(std::string_view text) = 0;
};

}  // namespace korvel
