// SPDX-License-Identifier: MIT
// One unit record: which receiver got which firmware, when, where, and how
// the download went. Plain data; the stores and the history formats read its
// fields through the column table (record_columns.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

struct UnitRecord {
    // Random and unique: a record sent twice (a spool flushed by two station
    // children at once) is stored once.
    std::string id;
    std::string startedAt;  // utcTimeText: sorts as text
    std::string endedAt;
    std::string host;
    std::string port;      // as the run named it
    std::string portById;  // its /dev/serial/by-id name, when it has one
    std::string slot;      // the watching station's slot the unit was in; "" otherwise
    std::string program;   // "korvel-dl-cli", "korvel-dl"
    std::string programVersion;

    // What the receiver's production block said; absent before it was read.
    std::string serialNumber;                     // "" when none was read
    std::optional<uint32_t> hardwareVersion;      // as written into the image
    std::optional<uint32_t> hardwareVersionRead;  // as read from the receiver
    std::optional<uint16_t> updateCounterBefore;
    std::optional<uint16_t> updateCounterAfter;
    std::optional<int32_t> clock;    // Hz, the value written into the image
    std::vector<uint8_t> prodBlock;  // the 64 bytes as read; empty when not read
    // The receiver's firmware build texts, read in version-check mode.
    std::string receiverBuildDate;
    std::string receiverBuildTime;

    std::string firmwarePath;        // absolute, lexically normal
    std::string firmwareSha256;      // of the file, lower-case hex
    std::string firmwareBuildStamp;  // YYMMDD-hhmmss when the file name carries one

    bool faster = false;
    bool adjust = false;
    bool keepUserData = false;
    bool skipUnchanged = false;

    uint32_t status = 0;     // the download's result, a timeout's or a stop's status
    std::string statusText;  // the same in words
    int exitStatus = 0;      // as a parent process sees it
    double seconds = 0;
    uint64_t bytesSent = 0;
    uint32_t sectorsWritten = 0;
    uint32_t sectorsSkipped = 0;

    friend bool operator==(const UnitRecord&, const UnitRecord&) = default;
};

// 32 random hex digits in the form of a version-4 UUID.
std::string newRecordId();

// The 64 bytes hold a production block worth putting back: not erased and
// of the right size.
bool isUsableProdBlock(const std::vector<uint8_t>& block);

}  // namespace korvel
