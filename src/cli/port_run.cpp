// SPDX-License-Identifier: MIT
#include "cli/port_run.h"

namespace korvel::cli {
namespace {

// Keeps a PortRun in step with its child by applying the child's output lines one at a time.
// applyEventLine parses a line, picks the fields to change by the event's name and returns the
// parsed event, while restart clears the run before another attempt.
void takeReceiver(PortRun& run, const EventJson& event) {
    // A field that is missing, null or of the wrong type leaves the earlier value standing.
    if (auto serial = optionalField<std::string>(event, "serial_number"))
        run.serialNumber = *serial;
    if (auto read = optionalField<uint32_t>(event, "hardware_version_read"))
        run.hardwareVersionRead = read;
    if (auto written = optionalField<uint32_t>(event, "hardware_version"))
        run.hardwareVersionWritten = written;
}

}  // namespace

// savedBlock, attempts and seconds also outlive the restart.
void PortRun::restart() {
    stage.clear();
    percent = 0;
    rate.reset();
    secondsLeft.reset();
    // Until the new child sends its result, partlyWritten() is true again.
    resultSeen = false;
    status = 0;
    result.clear();
    flashTouched = false;
    sectorsSkipped = 0;
    exitCode.reset();
}

std::optional<EventJson> applyEventLine(PortRun& run, std::string_view line) {
    // With exceptions off, a malformed line parses to a discarded value, which is no object and is
    // turned away below.
    EventJson event = EventJson::parse(line, nullptr, false);
    if (!event.is_object()) return std::nullopt;
    const std::string name = field<std::string>(event, "event", "");
    if (name.empty()) return std::nullopt;
    if (name == "stage") {
        run.stage = field<std::string>(event, "stage", run.stage);
    } else if (name == "progress") {
        run.percent = field(event, "percent", run.percent);
        // Unlike percent, a null here clears the old value, so no outdated rate or time left stays
        // on show.
        run.rate = optionalField<double>(event, "rate");
        run.secondsLeft = optionalField<double>(event, "seconds_left");
    } else if (name == "receiver") {
        takeReceiver(run, event);
    } else if (name == "prod_block_saved") {
        run.savedBlock = field<std::string>(event, "path", run.savedBlock);
    } else if (name == "result") {
        takeReceiver(run, event);
        run.resultSeen = true;
        run.status = field<uint32_t>(event, "status", 0);
        run.result = field<std::string>(event, "result", "");
        run.flashTouched = field(event, "flash_touched", false);
        run.sectorsSkipped = field<uint32_t>(event, "sectors_skipped", 0);
    }
    // Events with other names change nothing in the run but are still returned.
    return event;
}

}  // namespace korvel::cli
