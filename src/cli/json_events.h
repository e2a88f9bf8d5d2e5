// SPDX-License-Identifier: MIT
// The events of one run for a line system or a station, rendered from the
// run's typed events: one JSON object a line tells a program what happens:
// start, stage, progress (at most four a second), log lines, message boxes,
// questions that found no one to answer, the receiver once known (with its
// production block's 64 bytes), the file the block was saved in, and the
// result.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_events.h"
#include "cli/progress_meter.h"
#include "download/context.h"

namespace korvel::cli {

class JsonEvents : public RunObserver {
  public:
    using Clock = std::chrono::steady_clock;
    struct Hooks {
        // Takes one event: a JSON object and its "\n".
        std::function<void(std::string_view line)> write;
        // The clock that spaces progress events.
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
    };

    // No two progress events come closer than this.
    static constexpr std::chrono::milliseconds kProgressSpacing{250};

    JsonEvents(const Context& ctx, Hooks hooks);

    // The run begins: port, firmware and its SHA-256, the program's version.
    void start();
    // The run has ended with this 32-bit status, folded into exitCode;
    // statusText is the same in the words of the run's record. The result
    // names every fact it shares with the record as the record does.
    void result(uint32_t status, int exitCode, const std::string& statusText);

    void onEvent(const RunEvent& event) override;

  private:
    using Json = nlohmann::ordered_json;

    // With mutex_ held: an event of this name with the time and port, to
    // which the caller adds its fields.
    Json event(const char* name) const;
    void emit(const Json& event);
    // One "log" event for a line of the log, without its line end.
    void emitLog(std::string_view line);
    void appendLog(std::string_view text);
    void progressChanged();
    void stageEntered(const std::string& stage);
    void checkReceiver();
    void started();

    const Context& ctx_;
    Hooks hooks_;
    std::mutex mutex_;
    ProgressMeter meter_;
    bool running_ = false;
    std::optional<Clock::time_point> lastProgress_;
    std::string stage_;
    std::string openLine_;  // log text after the last "\n"
    bool receiverSent_ = false;
    bool savedSent_ = false;  // the prod_block_saved event
    ReceiverFacts receiver_;
    std::optional<RunEnded> ended_;
    std::string port_;
    std::string firmware_;
    std::string firmwareSha256_;  // empty when the file cannot be read
    std::chrono::system_clock::time_point startedAt_{};
    Clock::time_point startedSteady_{};
};

}  // namespace korvel::cli
