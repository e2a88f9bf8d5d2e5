// The logic of one settings page: filling its controls from the parameter
// block by walking the descriptor table, and storing what the user changes.
// A front end creates one per shown page and forwards the page's events.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "settings/param_block.h"
#include "settings/setting_descriptors.h"
#include "settings/settings_page.h"

namespace korvel {

class SettingsPageModel {
  public:
    SettingsPageModel(SettingsPage& page, ParamBlock& block,
                      std::span<const SettingDescriptor> table = kSettingDescriptors);

    // Fills every control of the page that has a row, in table order, up to
    // the first row of page 0. Matching choices and in-range sliders (rounded
    // to their step) are written back, so their enabling rules take effect;
    // a stored value without a choice, or outside the slider's range, leaves
    // its control disabled and the block unchanged.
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
    ParamBlock& block_;
    std::span<const SettingDescriptor> table_;
    // The row each slider was built from.
    std::vector<std::pair<int32_t, const SettingDescriptor*>> sliders_;
};

}  // namespace korvel
