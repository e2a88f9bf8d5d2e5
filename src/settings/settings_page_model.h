// SPDX-License-Identifier: MIT
// The logic of one settings page: filling its controls from the parameter
// block by walking the descriptor table, and storing what the user changes.
// A front end creates one per shown page and forwards the page's events.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/param_block.h"
#include "settings/setting_descriptors.h"
#include "settings/settings_page.h"

namespace korvel {

// The text a slider's value label shows for a position: "%li %s" of the
// position with divisor 1, else "%.1f %s" of position / divisor.
std::string sliderLabel(int32_t position, const SliderRange& range, std::string_view unit);

// A value typed in the unit the slider's label shows ("-7.5" on a slider in
// tenths of a degree) as a raw position, cut towards zero to a whole raw
// unit; nothing unless the text is one decimal number and nothing else.
// Range and step are the caller's to apply.
std::optional<int64_t> sliderPositionOf(std::string_view text, const SliderRange& range);

class SettingsPageModel {
  public:
    SettingsPageModel(SettingsPage& page, EditedBlock edited,
                      std::span<const SettingDescriptor> table = kSettingDescriptors);

    // Fills every control of the page that has a row, in table order, up to
    // the first row of page 0. Matching choices and in-range sliders (rounded
    // to their step) are written back, so their enabling rules take effect;
    // a stored value without a choice, or outside the slider's range, leaves
    // its control disabled and the block unchanged. List boxes get their
    // items in alphabetical order.
    void build();

    // A slider of this page moved to position. The position is cut to the
    // row's step and the value label updated; unless the thumb is still
    // being dragged the value is also stored.
    void sliderMoved(int32_t control, int32_t position, bool thumbTracking);

    // A drop-down list's selection changed; value is the one attached to the
    // selected item, none when no item is selected. Other kinds of control
    // (the Generic page's list boxes) change nothing.
    void choiceChanged(int32_t control, std::optional<int32_t> value);

  private:
    void buildChoice(const SettingDescriptor& row);
    void buildSlider(const SettingDescriptor& row);
    const SettingDescriptor* sliderRow(int32_t control) const;

    SettingsPage& page_;
    EditedBlock edited_;
    std::span<const SettingDescriptor> table_;
    // The row each slider was built from.
    std::vector<std::pair<int32_t, const SettingDescriptor*>> sliders_;
};

}  // namespace korvel
