// SPDX-License-Identifier: MIT
// A settings page for tests: holds the state of its controls and records
// what the page logic does to them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings_page.h"
#include "settings/settings_pages.h"

namespace korvel::test {

// The defaults describe a control the page logic has not touched yet: enabled, with selected at -1
// for no chosen item. textSet tells a text that was never written from one written as an empty
// string, which comparing text alone could not do.
struct FakeControl {
    ControlKind kind = ControlKind::None;
    bool enabled = true;
    bool textSet = false;
    std::string text;
    std::vector<std::pair<std::string, int32_t>> items;
    int selected = -1;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t position = 0;
};

// Setters quietly ignore a control the page does not hold, while the accessors the tests use throw
// std::out_of_range for it, so a mistyped id in a test fails loudly instead of reading a default
// control.
class RecordingPage : public SettingsPage {
  public:
    RecordingPage() = default;
    // The controls of one page of the editor, with the sliders' value labels.
    explicit RecordingPage(int32_t page) {
        for (const PageControl& c : kPageControls) {
            if (c.page == page) {
                add(c.control, c.kind);
            }
        }
    }

    void add(int32_t control, ControlKind kind) {
        controls[control].kind = kind;
        // A slider brings its value label with it at a fixed id offset; without that entry the
        // text written to the label would be dropped and label() would throw.
        if (kind == ControlKind::Slider) {
            controls[control + kSliderLabelOffset].kind = ControlKind::Static;
        }
    }
    FakeControl& operator[](int32_t control) { return controls.at(control); }
    std::string label(int32_t slider) { return controls.at(slider + kSliderLabelOffset).text; }
    std::string selectedLabel(int32_t control) {
        const FakeControl& c = controls.at(control);
        // Before a selection this gives an empty string; an index past the end of the items throws
        // from at().
        return c.selected < 0 ? "" : c.items.at(static_cast<std::size_t>(c.selected)).first;
    }

    ControlKind controlKind(int32_t control) const override {
        const auto it = controls.find(control);
        return it == controls.end() ? ControlKind::None : it->second.kind;
    }
    void setText(int32_t control, std::string_view text) override {
        // The event is recorded before the lookup, so a text sent to a control the page lacks
        // still shows up in events. setText and setPosition are the calls that leave events.
        events.push_back("text " + std::to_string(control) + " " + std::string(text));
        if (auto* c = find(control)) {
            c->text = text;
            c->textSet = true;
        }
    }
    void addItem(int32_t control, std::string_view label, int32_t value) override {
        if (auto* c = find(control)) {
            c->items.emplace_back(label, value);
        }
    }
    void selectItem(int32_t control, int index) override {
        if (auto* c = find(control)) {
            c->selected = index;
        }
    }
    void setRange(int32_t control, int32_t minimum, int32_t maximum) override {
        if (auto* c = find(control)) {
            c->minimum = minimum;
            c->maximum = maximum;
        }
    }
    void setPosition(int32_t control, int32_t position) override {
        events.push_back("position " + std::to_string(control) + " " + std::to_string(position));
        if (auto* c = find(control)) {
            c->position = position;
        }
    }
    void setEnabled(int32_t control, bool enabled) override {
        if (auto* c = find(control)) {
            c->enabled = enabled;
        }
    }
    void showError(std::string_view text) override { errors.emplace_back(text); }

    std::map<int32_t, FakeControl> controls;
    std::vector<std::string> events;
    std::vector<std::string> errors;

  private:
    // Gives null for an unknown id and does not insert one, so the set of controls stays as add()
    // left it.
    FakeControl* find(int32_t control) {
        const auto it = controls.find(control);
        return it == controls.end() ? nullptr : &it->second;
    }
};

}  // namespace korvel::test
