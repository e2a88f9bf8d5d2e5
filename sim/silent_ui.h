// SPDX-License-Identifier: MIT
// A front end that nobody watches: the core's file readers and writers
// report progress and messages to one, and kvsim's file tools have none.
// Every question is answered No.
#pragma once

#include "base/prompter.h"
#include "base/run_events.h"

namespace korvel::kvsim {

class SilentUi : public RunObserver, public Prompter {
  public:
    void onEvent(const RunEvent&) override {}
    void showMessage(std::string_view, std::string_view, MessageIcon, bool) override {}
    Answer askYesNo(std::string_view, std::string_view) override { return Answer::No; }
    Answer askText(std::string_view, std::string_view, std::string&, std::size_t, bool) override {
        return Answer::No;
    }
    Answer editFirmwareSettings(const EditedBlock&) override { return Answer::No; }
};

}  // namespace korvel::kvsim
