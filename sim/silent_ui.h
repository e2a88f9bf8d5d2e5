// SPDX-License-Identifier: MIT
// A user interface that nobody watches: the core's file readers and writers
// report progress and messages through one, and kvsim's file tools have none.
#pragma once

#include "base/user_interface.h"
#include "settings/param_block.h"

namespace korvel::kvsim {

class SilentUi : public UserInterface {
  public:
    void appendLog(std::string_view) override {}
    void clearLog() override {}
    void setProgressRange(uint16_t, uint16_t) override {}
    void setProgressPos(int) override {}
    void setStatusText(std::string_view) override {}
    void setTitle(std::string_view) override {}
    void showMessage(std::string_view, std::string_view, MessageIcon, bool) override {}
    bool askYesNo(std::string_view, std::string_view) override { return false; }
    bool askText(std::string_view, std::string_view, std::string&, std::size_t, bool) override {
        return false;
    }
    bool editFirmwareSettings(EditedBlock) override { return false; }
    void playSound(Sound) override {}
    void showRunningMode() override {}
    void showIdleMode() override {}
    void closeMainWindow() override {}
};

}  // namespace korvel::kvsim
