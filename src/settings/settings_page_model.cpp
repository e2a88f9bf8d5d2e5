#include "settings/settings_page_model.h"

#include <cstdio>
#include <string>

#include "settings/setting_values.h"

namespace korvel {

namespace {

constexpr const char* kSliderStoreError = "Unable to store the value!";
constexpr const char* kChoiceStoreError = "Unable to store the value at Step #1";
constexpr const char* kNoSelectionError = "Unable to store the value at Step #2";

std::string sliderLabel(int32_t position, const SliderRange& range, std::string_view unit) {
    const std::string unitText(unit);
    char text[96];
    if (range.divisor == 1 || range.divisor == 0) {
        std::snprintf(text, sizeof text, "%li %s", static_cast<long>(position), unitText.c_str());
    } else {
        std::snprintf(text, sizeof text, "%.1f %s",
                      static_cast<double>(position) / static_cast<double>(range.divisor),
                      unitText.c_str());
    }
    return text;
}

}  // namespace

SettingsPageModel::SettingsPageModel(SettingsPage& page, ParamBlock& block,
                                     std::span<const SettingDescriptor> table)
    : page_(page), block_(block), table_(table) {}

void SettingsPageModel::build() {
    sliders_.clear();
    for (const SettingDescriptor& row : table_) {
        if (row.page == 0) {
            break;
        }
        switch (page_.controlKind(row.control)) {
            case ControlKind::Choice:
                buildChoice(row);
                break;
            case ControlKind::Slider:
                buildSlider(row);
                break;
            case ControlKind::Static:
            case ControlKind::ListBox:
            case ControlKind::Edit:
                // The Generic page's read-only controls fill themselves.
                getSettingValue(page_, block_, row.control);
                break;
            case ControlKind::None:
                break;
        }
    }
}

void SettingsPageModel::buildChoice(const SettingDescriptor& row) {
    for (const Choice& choice : row.choices) {
        page_.addItem(row.control, choice.label, choice.value);
    }
    const int32_t value = getSettingValue(page_, block_, row.control);
    for (std::size_t i = 0; i < row.choices.size(); ++i) {
        if (row.choices[i].value == value) {
            page_.selectItem(row.control, static_cast<int>(i));
            // Written again so that the choice's enabling rules apply.
            setSettingValue(page_, block_, row.control, value);
            return;
        }
    }
    page_.setText(row.control, std::to_string(static_cast<uint32_t>(value)));
    page_.setEnabled(row.control, false);
}

void SettingsPageModel::buildSlider(const SettingDescriptor& row) {
    if (row.range == nullptr) {
        page_.setEnabled(row.control, false);
        return;
    }
    const SliderRange& range = *row.range;
    page_.setRange(row.control, range.minimum, range.maximum);
    const int32_t value = getSettingValue(page_, block_, row.control);
    sliders_.emplace_back(row.control, &row);
    if (value < range.minimum || value > range.maximum) {
        page_.setEnabled(row.control, false);
        return;
    }
    page_.setPosition(row.control, value);
    sliderMoved(row.control, value, false);
}

const SettingDescriptor* SettingsPageModel::sliderRow(int32_t control) const {
    for (const auto& [id, row] : sliders_) {
        if (id == control) {
            return row;
        }
    }
    return nullptr;
}

void SettingsPageModel::sliderMoved(int32_t control, int32_t position, bool thumbTracking) {
    const SettingDescriptor* row = sliderRow(control);
    if (row == nullptr) {
        return;
    }
    const SliderRange& range = *row->range;
    if (range.step != 1 && range.step != 0) {
        // The remainder takes the position's sign, so negative positions move
        // up towards zero.
        position -= position % range.step;
        page_.setPosition(control, position);
    }
    page_.setText(control + kSliderLabelOffset, sliderLabel(position, range, row->unit));
    if (thumbTracking) {
        return;
    }
    if (setSettingValue(page_, block_, control, position) == -1) {
        page_.showError(kSliderStoreError);
    }
}

void SettingsPageModel::choiceChanged(int32_t control, std::optional<int32_t> value) {
    if (page_.controlKind(control) != ControlKind::Choice) {
        return;
    }
    if (!value) {
        page_.showError(kNoSelectionError);
        return;
    }
    if (setSettingValue(page_, block_, control, *value) == -1) {
        page_.showError(kChoiceStoreError);
    }
}

}  // namespace korvel
