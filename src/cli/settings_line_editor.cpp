#include "cli/settings_line_editor.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "settings/settings_page_model.h"
#include "settings/settings_pages.h"

namespace korvel::cli {
namespace {

struct ControlState {
    ControlKind kind = ControlKind::None;
    std::string text;
    std::vector<std::pair<std::string, int32_t>> items;
    int selected = -1;
    int32_t minimum = 0, maximum = 0, position = 0;
    bool enabled = true;
};

// One page held as plain state; shown as text after every change.
class TerminalPage : public SettingsPage {
  public:
    TerminalPage(TerminalUi& ui, int32_t page) : ui_(ui) {
        for (const PageControl& c : kPageControls) {
            if (c.page != page) continue;
            controls_[c.control].kind = c.kind;
            if (c.kind == ControlKind::Slider)
                controls_[c.control + kSliderLabelOffset].kind = ControlKind::Static;
        }
    }

    ControlKind controlKind(int32_t control) const override {
        const auto it = controls_.find(control);
        return it == controls_.end() ? ControlKind::None : it->second.kind;
    }
    void setText(int32_t control, std::string_view text) override {
        if (auto* c = find(control)) c->text = std::string(text);
    }
    void addItem(int32_t control, std::string_view label, int32_t value) override {
        if (auto* c = find(control)) c->items.emplace_back(std::string(label), value);
    }
    void selectItem(int32_t control, int index) override {
        if (auto* c = find(control)) c->selected = index;
    }
    void setRange(int32_t control, int32_t minimum, int32_t maximum) override {
        if (auto* c = find(control)) {
            c->minimum = minimum;
            c->maximum = maximum;
        }
    }
    void setPosition(int32_t control, int32_t position) override {
        if (auto* c = find(control)) c->position = position;
    }
    void setEnabled(int32_t control, bool enabled) override {
        if (auto* c = find(control)) c->enabled = enabled;
    }
    void showError(std::string_view text) override {
        ui_.say("[Error] " + std::string(text) + "\n");
    }

    const ControlState* state(int32_t control) const {
        const auto it = controls_.find(control);
        return it == controls_.end() ? nullptr : &it->second;
    }

  private:
    ControlState* find(int32_t control) {
        const auto it = controls_.find(control);
        return it == controls_.end() ? nullptr : &it->second;
    }

    TerminalUi& ui_;
    std::map<int32_t, ControlState> controls_;
};

std::string describe(const TerminalPage& page, const PageControl& c) {
    const ControlState* s = page.state(c.control);
    std::ostringstream out;
    out << "  " << c.control << "  "
        << (c.caption.empty() ? std::string_view("  (checksum)") : c.caption) << ": ";
    switch (c.kind) {
        case ControlKind::Choice:
            if (s->selected >= 0 && s->selected < static_cast<int>(s->items.size()))
                out << s->items[static_cast<std::size_t>(s->selected)].first;
            else
                out << s->text;
            out << "   {";
            for (std::size_t i = 0; i < s->items.size(); ++i)
                out << (i ? ", " : "") << i << "=" << s->items[i].first;
            out << "}";
            break;
        case ControlKind::Slider: {
            const ControlState* label = page.state(c.control + kSliderLabelOffset);
            out << (label ? label->text : "") << "   [position " << s->position << ", "
                << s->minimum << ".." << s->maximum << "]";
            break;
        }
        case ControlKind::ListBox:
            for (std::size_t i = 0; i < s->items.size(); ++i)
                out << (i ? ", " : "") << s->items[i].first;
            break;
        default:
            out << s->text;
            break;
    }
    if (!s->enabled) out << "   (disabled)";
    return out.str() + "\n";
}

const char kEditorHelp[] =
    "Commands: a page number 1-8 shows that page; \"ID N\" picks choice N of list ID or\n"
    "moves slider ID to position N; \"ok\" writes the settings into the firmware;\n"
    "\"cancel\" leaves them (the receiver is reset and nothing is written).\n";

}  // namespace

bool editSettingsOnTerminal(TerminalUi& ui, ParamBlock& block) {
    ui.say("\n[Firmware Settings]\n");
    ui.say(kEditorHelp);
    std::size_t tab = 0;
    for (;;) {
        // Every showing of a page builds it anew, as the dialog's tabs do.
        TerminalPage page(ui, kSettingsTabs[tab].page);
        SettingsPageModel model(page, block);
        model.build();
        std::string listing = "\n== " + std::to_string(tab + 1) + " " +
                              std::string(kSettingsTabs[tab].text) + " ==\n";
        for (const PageControl& c : kPageControls)
            if (c.page == kSettingsTabs[tab].page) listing += describe(page, c);
        ui.say(listing + "settings> ");

        std::string line;
        if (!ui.readLine(line)) return false;
        std::istringstream in(line);
        std::string word;
        if (!(in >> word)) continue;
        if (word == "ok") return true;
        if (word == "cancel") return false;
        if (word == "help" || word == "?") {
            ui.say(kEditorHelp);
            continue;
        }
        long number = 0, argument = 0;
        try {
            number = std::stol(word);
        } catch (const std::exception&) {
            ui.say("Unknown command; type help.\n");
            continue;
        }
        if (!(in >> argument)) {
            if (number >= 1 && number <= static_cast<long>(kSettingsTabs.size()))
                tab = static_cast<std::size_t>(number - 1);
            else
                ui.say("No such page.\n");
            continue;
        }
        const ControlState* s = page.state(static_cast<int32_t>(number));
        if (!s || (s->kind != ControlKind::Choice && s->kind != ControlKind::Slider)) {
            ui.say("No such setting on this page.\n");
        } else if (!s->enabled) {
            ui.say("That setting is disabled.\n");
        } else if (s->kind == ControlKind::Choice) {
            if (argument < 0 || argument >= static_cast<long>(s->items.size()))
                ui.say("No such choice.\n");
            else
                model.choiceChanged(static_cast<int32_t>(number),
                                    s->items[static_cast<std::size_t>(argument)].second);
        } else if (argument < s->minimum || argument > s->maximum) {
            ui.say("Position out of range.\n");
        } else {
            model.sliderMoved(static_cast<int32_t>(number), static_cast<int32_t>(argument), false);
        }
    }
}

}  // namespace korvel::cli
