// SPDX-License-Identifier: MIT
// The flash loader running in the receiver's RAM: interprets the loader's
// byte commands (one or two letters, 32-bit little-endian arguments, fixed
// answers, end mark "%") on the NOR flash.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/line.h"
#include "sim/receiver.h"
#include "sim/sim_options.h"

namespace korvel::kvsim {

// A block larger than the loader's RAM window crashes the loader.
inline constexpr uint32_t kMaxBlockLength = kRamSize;

class FlashLoader {
  public:
    FlashLoader(Receiver& receiver, FaultPlan& faults, Line& line, const SimOptions& options);

    // The loader starts: forgets any half-received command; announces itself
    // with "%" when announce is set.
    void boot(bool announce);
    // One byte from the tool. Afterwards receiver.program may have changed.
    void feed(uint8_t byte);
    // When the next report line of a failed self-test is due.
    std::optional<std::chrono::steady_clock::time_point> nextReportLine() const;
    // Sends the report lines that are due.
    void tick(std::chrono::steady_clock::time_point now);

  private:
    void execute(const std::string& name, const uint32_t* args);
    // The one-letter commands; the digits run a self-test.
    void runReceiverCommand(char command);
    // The two-letter commands "E?", by their second letter.
    void runFlashCommand(char command, const uint32_t* args);
    void runSelfTest(int test);
    void sendProdBlock();
    void sendBuildTexts();
    void sendRtcCount();
    // "Eb": the first blank slot of length bytes from address on within its
    // sector, 0 when there is none.
    uint32_t firstBlankSlot(uint32_t address, uint32_t length) const;
    // "ES", wrong on purpose in the sectors a fault names.
    uint32_t rangeChecksum(uint32_t address, uint32_t length) const;
    void endMark();
    // Switches the UART to the command's window, or where a fault says.
    void switchRate(const RateWindow& window);
    void failSelfTest(int test);
    std::string reportLine();

    Receiver& receiver_;
    FaultPlan& faults_;
    Line& line_;
    const SimOptions& options_;
    std::string pending_;            // command bytes and arguments received so far
    std::vector<uint8_t> block_;     // the block of the last "Ef"
    std::vector<uint8_t> incoming_;  // "Ef" data still arriving
    uint32_t incomingLength_ = 0;
    bool receivingBlock_ = false;
    std::optional<int> failedTest_;
    int reportCount_ = 0;
    std::chrono::steady_clock::time_point nextReport_{};
};

}  // namespace korvel::kvsim
