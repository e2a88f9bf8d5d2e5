// SPDX-License-Identifier: MIT
#include "cli/settings_line_editor.h"

#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "settings/setting_descriptors.h"
#include "settings/settings_page_model.h"
#include "settings/settings_pages.h"

namespace korvel::cli {
namespace {

// Lets a user edit the firmware settings by typing lines at a prompt. TerminalPage takes the place
// of a dialog page: it keeps the state of its controls in a map, which the settings model fills
// through the SettingsPage calls and describe() turns into text. LineEditor holds one ShownPage at
// a time, prints it, reads a line and passes the words to obey(), which ends the edit, switches
// the page or calls edit(). edit() checks the typed value against the held state, updates the page
// and then tells the model.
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
    // The map gets its entries here and nowhere else, so a control has state only if it belongs to
    // this page. A slider gets a second entry, kSliderLabelOffset above its own number, for the
    // text of its value.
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
    // Gives null for a control that is not on this page, so the setters ignore such a call.
    // Indexing the map instead would add an entry and make the control look present.
    ControlState* find(int32_t control) {
        const auto it = controls_.find(control);
        return it == controls_.end() ? nullptr : &it->second;
    }

    TerminalUi& ui_;
    std::map<int32_t, ControlState> controls_;
};

// Null when the control has no descriptor row with a range; rows without one are passed over.
const SettingDescriptor* sliderRow(int32_t control) {
    for (const SettingDescriptor& row : kSettingDescriptors)
        if (row.control == control && row.range != nullptr) return &row;
    return nullptr;
}

// The control must belong to the given page, since its state is used without a null check.
// listing() ensures this by choosing controls by the page number the page was built with.
std::string describe(const TerminalPage& page, const PageControl& c) {
    const ControlState* s = page.state(c.control);
    std::ostringstream out;
    out << "  " << c.control << "  "
        << (c.caption.empty() ? std::string_view("  (checksum)") : c.caption) << ": ";
    switch (c.kind) {
        case ControlKind::Choice:
            // With nothing selected (-1) or an index past the list, the control's own text is
            // shown in place of an item.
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
            // The value comes from the label's entry as text, not from the slider's position,
            // which is a raw number.
            const ControlState* label = page.state(c.control + kSliderLabelOffset);
            out << (label ? label->text : "");
            // The range in the unit the value is shown and typed in.
            if (const SettingDescriptor* row = sliderRow(c.control)) {
                const SliderRange& r = *row->range;
                out << "   [" << sliderLabel(r.minimum, r, row->unit) << " to "
                    << sliderLabel(r.maximum, r, row->unit);
                if (r.step > 1) out << ", in steps of " << sliderLabel(r.step, r, row->unit);
                out << "]";
            }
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

// A whole token of decimal digits that fits; "2abc", "0x3" or an ID beyond
// 32 bits is not one.
std::optional<int32_t> wholeNumber(std::string_view word) {
    int32_t value = 0;
    // from_chars would accept a leading '-', so the first character is tested here. Callers can
    // therefore count on a result of 0 or more.
    if (word.empty() || word.front() < '0' || word.front() > '9') return std::nullopt;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

const char kEditorHelp[] =
    "Commands: a page number 1-8 shows that page; \"ID N\" picks choice N of list ID;\n"
    "\"ID VALUE\" sets slider ID to VALUE in the unit it shows (-7.5 for -7.5 deg);\n"
    "\"ok\" writes the settings into the firmware; \"cancel\" leaves them (the\n"
    "receiver is reset and nothing is written).\n";

// A page as the dialog shows it: built once when its tab is chosen, then
// changed only by the edits made on it.
struct ShownPage {
    ShownPage(TerminalUi& ui, int32_t id, EditedBlock edited) : page(ui, id), model(page, edited) {
        model.build();
    }
    // Must stay declared before model: members are constructed in this order, and model is
    // constructed from page.
    TerminalPage page;
    SettingsPageModel model;
};

// Carries out "ID VALUE" on the page; a refusal is one line and changes nothing.
void edit(TerminalUi& ui, ShownPage& shown, std::string_view idWord, std::string_view valueWord) {
    const std::optional<int32_t> id = wholeNumber(idWord);
    const ControlState* s = id ? shown.page.state(*id) : nullptr;
    // Labels and list boxes have state too, but they are only shown; choices and sliders alone can
    // be edited.
    if (!s || (s->kind != ControlKind::Choice && s->kind != ControlKind::Slider)) {
        ui.say("No such setting on this page: " + std::string(idWord) + "\n");
        return;
    }
    if (!s->enabled) {
        ui.say("Setting " + std::string(idWord) + " is disabled.\n");
        return;
    }
    if (s->kind == ControlKind::Choice) {
        const std::optional<int32_t> index = wholeNumber(valueWord);
        // Needs no test for a negative index, because wholeNumber() refuses a minus sign. With
        // three items, 0 to 2 pass and 3 is refused.
        if (!index || *index >= static_cast<int32_t>(s->items.size())) {
            ui.say("No such choice for " + std::string(idWord) + ": " + std::string(valueWord) +
                   " (0 to " + std::to_string(s->items.size() - 1) + ")\n");
            return;
        }
        // The page takes the index the user typed, but the model takes the value that addItem()
        // stored with that item. The two numbers need not be equal.
        shown.page.selectItem(*id, *index);
        shown.model.choiceChanged(*id, s->items[static_cast<std::size_t>(*index)].second);
        return;
    }
    // The slider must have a descriptor row with a range: its limits and unit are read from there,
    // not from the page's state.
    const SettingDescriptor* row = sliderRow(*id);
    const SliderRange& range = *row->range;
    const std::optional<int64_t> position = sliderPositionOf(valueWord, range);
    if (!position) {
        ui.say("Not a number for " + std::string(idWord) + ": " + std::string(valueWord) + "\n");
        return;
    }
    // The position is still 64 bits wide here, so a huge number is refused before the casts to
    // int32_t below could change it.
    if (*position < range.minimum || *position > range.maximum) {
        ui.say("Out of range for " + std::string(idWord) + ": " + std::string(valueWord) + " (" +
               sliderLabel(range.minimum, range, row->unit) + " to " +
               sliderLabel(range.maximum, range, row->unit) + ")\n");
        return;
    }
    // Where the user puts the thumb; the model cuts it to the step.
    shown.page.setPosition(*id, static_cast<int32_t>(*position));
    shown.model.sliderMoved(*id, static_cast<int32_t>(*position), false);
}

// The words of a line, split at blanks.
std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// One edit: the tab shown and its page, changed line by line.
class LineEditor {
  public:
    LineEditor(TerminalUi& ui, EditedBlock edited) : ui_(ui), edited_(edited) {}

    // Builds the first page, then prints the current page before each prompt, so the effect of a
    // line, or its refusal followed by the unchanged values, is seen at once.
    bool run() {
        ui_.say("\n[Firmware Settings]\n");
        ui_.say(kEditorHelp);
        shown_ = std::make_unique<ShownPage>(ui_, kSettingsTabs[tab_].page, edited_);
        for (;;) {
            ui_.say(listing() + "settings> ");
            std::string line;
            // End of input counts as "cancel", so input that stops early never confirms the
            // settings.
            if (!ui_.readLine(line)) return false;
            // The test asks whether there is an answer, not whether it is true: "cancel" gives an
            // optional that holds false, and that must end the loop as well.
            if (const std::optional<bool> end = obey(wordsOf(line))) return *end;
        }
    }

  private:
    std::string listing() const {
        std::string text = "\n== " + std::to_string(tab_ + 1) + " " +
                           std::string(kSettingsTabs[tab_].text) + " ==\n";
        // Goes through the table, not the page's map, so controls appear in table order and the
        // separate slider labels get no line of their own.
        for (const PageControl& c : kPageControls)
            if (c.page == kSettingsTabs[tab_].page) text += describe(shown_->page, c);
        return text;
    }

    // Carries out one line; the answer of the edit when the line ends it.
    std::optional<bool> obey(const std::vector<std::string>& words) {
        // An empty optional means the edit goes on; a blank line just brings the page up again.
        if (words.empty()) return std::nullopt;
        if (words.size() > 2) {
            ui_.say("One command, or one ID and one value; nothing was changed.\n");
            return std::nullopt;
        }
        // Two words are taken as an edit before any command is looked for, so "ok now" does not
        // confirm; it is refused as an unknown setting "ok".
        if (words.size() == 2) {
            edit(ui_, *shown_, words[0], words[1]);
            return std::nullopt;
        }
        const std::string& word = words[0];
        if (word == "ok") return true;
        if (word == "cancel") return false;
        if (word == "help" || word == "?")
            ui_.say(kEditorHelp);
        else
            showPage(word);
        return std::nullopt;
    }

    // Gets each lone word that is no command, so a mistyped command is reported here. Both
    // refusals return before tab_ or the shown page changes.
    void showPage(const std::string& word) {
        const std::optional<int32_t> page = wholeNumber(word);
        if (!page) {
            ui_.say("Unknown command: " + word + "; type help.\n");
            return;
        }
        if (*page < 1 || *page > static_cast<int32_t>(kSettingsTabs.size())) {
            ui_.say("No such page: " + word + " (1 to 8)\n");
            return;
        }
        // Another tab closes the shown page and builds the new one, as the
        // dialog does; the same tab again keeps it as it is.
        if (static_cast<std::size_t>(*page - 1) == tab_) return;
        // Pages are typed from 1 but tab_ counts from 0: "3" sets tab_ to 2.
        tab_ = static_cast<std::size_t>(*page - 1);
        // Without this the new page would be constructed and built while the old one still
        // existed, since the assignment destroys the old page last.
        shown_.reset();
        shown_ = std::make_unique<ShownPage>(ui_, kSettingsTabs[tab_].page, edited_);
    }

    TerminalUi& ui_;
    EditedBlock edited_;
    std::size_t tab_ = 0;
    // Null until run() builds the first page; after that it holds the page of tab_, so the two
    // must change together.
    std::unique_ptr<ShownPage> shown_;
};

}  // namespace

// Each call makes an editor of its own, so an edit starts at the first tab whatever was shown
// before.
bool editSettingsOnTerminal(TerminalUi& ui, EditedBlock edited) {
    return LineEditor(ui, edited).run();
}

}  // namespace korvel::cli
