// SPDX-License-Identifier: MIT
// One port of a station as its child's events tell it: the receiver once
// read, the stage and progress while it runs, and how it ended.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::cli {

struct PortRun {
    std::string port;  // as given on the command line, or the watched link's path
    std::string slot;  // a watching station's short name for the link
    std::string serialNumber;
    std::optional<uint32_t> hardwareVersionRead;
    std::optional<uint32_t> hardwareVersionWritten;
    // The file an attempt saved the receiver's production block in: a later
    // attempt, or the command that runs the port again, puts it back.
    std::string savedBlock;
    std::string stage;
    int percent = 0;
    std::optional<double> rate;         // bytes a second while writing
    std::optional<double> secondsLeft;  // while writing
    int attempts = 0;                   // children started for this port

    // The last result event of this port's child.
    bool resultSeen = false;
    uint32_t status = 0;
    std::string result;
    bool flashTouched = false;
    uint32_t sectorsSkipped = 0;

    // Set by the station once the child has ended.
    std::optional<int> exitCode;
    double seconds = 0;  // from the first child's start to the last one's end

    // How the station's lines name it: its slot, else its port.
    const std::string& shownName() const { return slot.empty() ? port : slot; }
    // Whether the flash may hold part of the new firmware: written to, or
    // the child said nothing of its end and may have written anything.
    bool partlyWritten() const { return flashTouched || !resultSeen; }

    // The run of a new attempt: what the previous child told is forgotten,
    // the receiver's identity stays.
    void restart();
};

// A child's event, its fields in the order the child wrote them, so that
// the station can hand it on as it came.
using EventJson = nlohmann::ordered_json;

// A field of an event as T; none when it is missing, null or of another
// type: a child's line is outside input.
template <class T>
std::optional<T> optionalField(const EventJson& event, const char* key) {
    const auto it = event.find(key);
    if (it == event.end() || it->is_null()) return std::nullopt;
    try {
        return it->get<T>();
    } catch (const EventJson::exception&) {
        return std::nullopt;
    }
}

template <class T>
T field(const EventJson& event, const char* key, T otherwise) {
    return optionalField<T>(event, key).value_or(otherwise);
}

// Applies one line of the child's standard output. Returns the event, or
// nothing for a line that is not a JSON object with an "event".
std::optional<EventJson> applyEventLine(PortRun& run, std::string_view line);

}  // namespace korvel::cli
