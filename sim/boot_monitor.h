// SPDX-License-Identifier: MIT
// The boot ROM's GDB remote stub: acknowledges packets, answers the few that
// the tool sends ('?', 'H', 'q', 'g', 'G', 'm', 'M', 'c') and starts the
// loader on 'c' when RAM holds it.
#pragma once

#include <cstdint>
#include <string>

#include "sim/fault_plan.h"
#include "sim/line.h"
#include "sim/receiver.h"

namespace korvel::kvsim {

class BootMonitor {
  public:
    BootMonitor(Receiver& receiver, FaultPlan& faults, Line& line);

    // Forget a half-received packet (reset, new session).
    void reset();
    // One byte from the tool. Afterwards receiver.program may have changed:
    // Loader when 'c' started the loader, Silent after a crash or fault.
    void feed(uint8_t byte);

  private:
    enum class State { Idle, Text, Checksum1, Checksum2 };
    void handlePacket(const std::string& text, bool checksumOk);
    std::string answer(const std::string& text);
    std::string readMemory(const std::string& text) const;
    std::string writeMemory(const std::string& text);
    std::string setRegisters(const std::string& text);

    Receiver& receiver_;
    FaultPlan& faults_;
    Line& line_;
    State state_ = State::Idle;
    std::string text_;
    uint8_t sum_ = 0;
    int receivedSum_ = 0;
};

}  // namespace korvel::kvsim
