// SPDX-License-Identifier: MIT
// What a run reports, as values: it started, it entered a stage, a log line,
// the status line, progress, what is known of the receiver, a question found
// nobody to answer, and how it ended. Every view (the log pane, the terminal,
// dllog.txt, --json, the progress meter, the station, the window's title,
// status line and bar, the unit record) renders these; none parses text.
//
// Events come from the download worker's thread and, for a stop or the end
// of a run, from the thread that ends it; an observer serialises them itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/run_outcome.h"

namespace korvel {

// What a download learnt about its receiver; empty until read.
struct ReceiverFacts {
    std::string serialNumber;
    std::optional<uint32_t> hardwareVersionRead;     // as read from the receiver
    std::optional<uint32_t> hardwareVersionWritten;  // as written into the image
    std::optional<uint16_t> updateCounterBefore;     // as read from the receiver
    std::optional<uint16_t> updateCounterAfter;      // as written into the image
    std::optional<int32_t> clock;                    // the clock value used, Hz
    std::vector<uint8_t> prodBlock;                  // the 64 bytes as read
    std::string prodBlockSaved;                      // the file they were saved in
    std::vector<std::string> buildTexts;             // the version check's replies
    std::optional<uint32_t> flashId;                 // the flash device's identification
};

// A download begins: the port and firmware as the settings name them.
struct RunStarted {
    std::string port;
    std::string firmware;
};

// The stage a download enters ("Init", "Testing", "Erase & Write",
// "Success", "Error").
struct StageEntered {
    std::string stage;
};

// Log text as it is written: "\n" ends a line, text after the last one stays
// open for the next event to continue. Detail text goes to the log file only.
struct LogText {
    enum class Level : uint8_t {
        Message,
        Detail,
        Warning,  // something the user should know even when told little
        Ending,   // how the run ended and its summary
    };
    Level level = Level::Message;
    std::string text;
};

// The status line under the buttons.
struct StatusText {
    std::string text;
    // The status the run ends with: how it ended, for the status line that
    // keeps it; not one more step of progress.
    bool final = false;
};

// What the download is doing and how far it is.
struct Progress {
    enum class Phase : uint8_t {
        Idle,
        Reading,    // the firmware file
        Uploading,  // the flash loader into the receiver's RAM
        Erasing,
        Transferring,
        Programming,
        Verifying,
        Comparing,  // a sector with what writing would leave in it
    };
    Phase phase = Phase::Idle;
    int position = 0;  // on the scale low..high of the current step
    int low = 0;
    int high = 0;
    uint32_t sector = 0;   // the sector being programmed, from 0
    uint32_t sectors = 0;  // the device's sectors; 0 before programming
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;  // image bytes programming sends; 0 before it knows
    uint32_t sectorsWritten = 0;
    uint32_t sectorsSkipped = 0;
    bool flashTouched = false;
    // Programming has begun: the bytes are the image's.
    bool programming() const { return sectors > 0 && bytesTotal > 0; }
};

// The receiver's facts as far as they are known.
struct ReceiverKnown {
    ReceiverFacts facts;
};

// A question or the settings editor needed a person and found none.
struct PromptRefused {
    std::string prompt;  // "yes_no", "text", "settings_editor"
    std::string caption;
    std::string text;
};

// A message box's text, shown to a person or, unattended, only reported.
struct Notice {
    std::string caption;
    std::string text;
};

// The run has ended; nothing of it follows.
struct RunEnded {
    RunOutcome outcome;
    Progress progress;  // the last counts
};

using RunEvent = std::variant<RunStarted, StageEntered, LogText, StatusText, Progress,
                              ReceiverKnown, PromptRefused, Notice, RunEnded>;

class RunObserver {
  public:
    virtual ~RunObserver() = default;
    virtual void onEvent(const RunEvent& event) = 0;
};

// Hands every event to each of its observers, in the order they were added.
// Set up before the run starts.
class RunEventFanOut : public RunObserver {
  public:
    void add(RunObserver& observer) { observers_.push_back(&observer); }
    void onEvent(const RunEvent& event) override {
        for (RunObserver* observer : observers_) observer->onEvent(event);
    }

  private:
    std::vector<RunObserver*> observers_;
};

}  // namespace korvel
