// SPDX-License-Identifier: MIT
#include "base/prompter.h"

namespace korvel {

// Stands in for an absent person: the text goes to the box callback, the outcome to say, and each
// question returns Nobody at once. box is called untested, so it must be set.
void UnattendedPrompter::showMessage(std::string_view text, std::string_view caption, MessageIcon,
                                     bool) {
    output_.box(caption, text);
}

Answer UnattendedPrompter::askYesNo(std::string_view text, std::string_view caption) {
    output_.box(caption, text);
    output_.say(texts_.why + ": taken as No.\n");
    return Answer::Nobody;
}

// The caller's string is left untouched, as Prompter requires without a Yes.
Answer UnattendedPrompter::askText(std::string_view caption, std::string_view prompt, std::string&,
                                   std::size_t, bool) {
    output_.box(caption, prompt);
    output_.say(texts_.why + ": cancelled.\n");
    return Answer::Nobody;
}

Answer UnattendedPrompter::editFirmwareSettings(const EditedBlock&) {
    if (!texts_.editorRefused.empty()) output_.say(texts_.editorRefused);
    return Answer::Nobody;
}

}  // namespace korvel
