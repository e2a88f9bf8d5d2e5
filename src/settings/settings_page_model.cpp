// SPDX-License-Identifier: MIT
#include "settings/settings_page_model.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <tuple>

#include "settings/setting_values.h"

namespace korvel {

namespace {

constexpr const char* kSliderStoreError = "Unable to store the value!";
constexpr const char* kChoiceStoreError = "Unable to store the value at Step #1";
constexpr const char* kNoSelectionError = "Unable to store the value at Step #2";

// Passes everything on to the page but holds a list box's items back, so
// that they can be added in alphabetical order.
class SortingPage : public SettingsPage {
  public:
    explicit SortingPage(SettingsPage& page) : page_(page) {}
    ~SortingPage() override {
        std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
            return std::tie(a.control, a.label) < std::tie(b.control, b.label);
        });
        for (const Item& item : items_) page_.addItem(item.control, item.label, item.value);
    }
    SortingPage(const SortingPage&) = delete;
    SortingPage& operator=(const SortingPage&) = delete;

    ControlKind controlKind(int32_t control) const override { return page_.controlKind(control); }
    void setText(int32_t control, std::string_view text) override { page_.setText(control, text); }
    void addItem(int32_t control, std::string_view label, int32_t value) override {
        items_.push_back({control, std::string(label), value});
    }
    void selectItem(int32_t control, int index) override { page_.selectItem(control, index); }
    void setRange(int32_t control, int32_t minimum, int32_t maximum) override {
        page_.setRange(control, minimum, maximum);
    }
    void setPosition(int32_t control, int32_t position) override {
        page_.setPosition(control, position);
    }
    void setEnabled(int32_t control, bool enabled) override { page_.setEnabled(control, enabled); }
    void showError(std::string_view text) override { page_.showError(text); }

  private:
    struct Item {
        int32_t control;
        std::string label;
        int32_t value;
    };
    SettingsPage& page_;
    std::vector<Item> items_;
};

}  // namespace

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

std::optional<int64_t> sliderPositionOf(std::string_view text, const SliderRange& range) {
    const int64_t divisor = range.divisor == 0 ? 1 : range.divisor;
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction))
        return std::nullopt;
    // More digits than any slider's range needs: far out of range either way.
    constexpr std::size_t kMaxDigits = 12;
    if (whole.size() > kMaxDigits) return negative ? INT64_MIN : INT64_MAX;
    int64_t raw = 0;
    if (!whole.empty()) std::from_chars(whole.data(), whole.data() + whole.size(), raw);
    raw *= divisor;
    // Decimals finer than a raw unit are cut, as the slider has no place between.
    int64_t scale = 1;
    int64_t tenths = 0;
    for (std::size_t i = 0; i < fraction.size() && i < kMaxDigits; ++i) {
        scale *= 10;
        tenths = tenths * 10 + (fraction[i] - '0');
    }
    raw += tenths * divisor / scale;
    return negative ? -raw : raw;
}

SettingsPageModel::SettingsPageModel(SettingsPage& page, EditedBlock edited,
                                     std::span<const SettingDescriptor> table)
    : page_(page), edited_(edited), table_(table) {}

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
            case ControlKind::ListBox: {
                // The Generic page's lists fill themselves, sorted on the way.
                SortingPage sorting(page_);
                getSettingValue(sorting, edited_, row.control);
                break;
            }
            case ControlKind::Static:
            case ControlKind::Edit:
                // The Generic page's read-only controls fill themselves.
                getSettingValue(page_, edited_, row.control);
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
    const int32_t value = getSettingValue(page_, edited_, row.control);
    for (std::size_t i = 0; i < row.choices.size(); ++i) {
        if (row.choices[i].value == value) {
            page_.selectItem(row.control, static_cast<int>(i));
            // Written again so that the choice's enabling rules apply.
            setSettingValue(page_, edited_.block, row.control, value);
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
    const int32_t value = getSettingValue(page_, edited_, row.control);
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
    if (setSettingValue(page_, edited_.block, control, position) == -1) {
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
    if (setSettingValue(page_, edited_.block, control, *value) == -1) {
        page_.showError(kChoiceStoreError);
    }
}

}  // namespace korvel
