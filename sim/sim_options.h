// SPDX-License-Identifier: MIT
// The simulated receiver's settings: what it is (flash device, production
// block, clock values), how it runs (link, lifetime, pacing) and which faults
// it injects. Filled from kvsim's command line or directly by tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::kvsim {

inline constexpr uint32_t kDefaultFlashId = 0x000122BA;  // AMD 4Mbit bottom boot

struct SimOptions {
    // Line and lifetime.
    std::string linkPath;        // symlink to the pty slave; empty: none
    bool once = false;           // end when the tool closes the line after a session
    bool pace = false;           // line rate and flash timing in real time
    std::string statsPath;       // JSON line statistics, written at exit
    std::string tracePath;       // transcript of both directions, written as it happens
    bool startInLoader = false;  // power on with the loader already running

    // The receiver.
    uint32_t flashId = kDefaultFlashId;
    std::string flashIn;                            // initial flash content (binary); empty: erased
    std::string flashOut;                           // flash dump, written after "G"/"r" and at exit
    std::optional<std::vector<uint8_t>> prodBlock;  // written into flash at start (64 bytes)
    std::optional<uint32_t> prodBlockAddress;       // override of the "Ep" address; 0: none
    std::string buildDate = "Feb 26 2002";
    std::string buildTime = "10:48:06";
    int32_t legacyClock = 96000;
    double rtcHz = 32768.0;
    std::chrono::milliseconds reportInterval{500};  // failed self-test report lines

    // Faults. A pattern names a monitor packet (exact text, or a prefix
    // ending in '*', e.g. "M*") or a loader command ("Es", "0", "G"),
    // matched against whichever program runs. "@N" picks the Nth match
    // (silent-after, hangup-after); the others apply to every match.
    std::vector<std::string> nak;                              // "-" instead of "+"
    std::vector<std::string> badChecksum;                      // reply checksum off by one
    std::vector<std::pair<std::string, std::string>> replies;  // packet -> reply text
    std::vector<std::string> silentAfter;                      // answer, then silence
    std::vector<std::string> hangupAfter;                      // drop the line on arrival
    std::optional<uint64_t> hangupAfterBytes;                  // on the Nth tool byte
    std::vector<int> badChecksumSectors;                       // wrong "ES" answer there
    std::optional<int> cutErase;                               // Nth erase cut half way
    std::optional<int> shortProdBlock;                         // "D" sends only N bytes, no mark
    std::optional<uint8_t> prodBlockAck;                       // byte after the 64 instead of "%"
    bool no56k = false;                                        // "N" to the 56K query
    std::optional<uint32_t> switchToRate;  // a rate command switches the UART here instead
    std::vector<int> failSelfTests;        // "#" and report lines
    std::optional<uint64_t> noiseSeed;     // junk where the tool discards
};

// Outcome of parsing kvsim's command line.
struct ParsedCommandLine {
    SimOptions options;
    bool help = false;
    bool version = false;             // -V, --version: the version and exit
    std::string writeLoaderPath;      // --write-loader: write the loader file and exit
    std::string writeFirmwarePath;    // --write-firmware: write a sample firmware and exit
    uint32_t firmwareSize = 0x80000;  // --firmware-size
    uint32_t firmwareSeed = 1;        // --firmware-seed
    std::string inspectPath;          // --inspect: describe a flash dump and exit
    std::string firmwarePath;         // --firmware: the file --inspect compares with
    std::string error;                // non-empty: the command line is wrong
};

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);
std::string helpText();

// "03 7F 13 00 ..." (blanks allowed) into bytes; nullopt on a bad digit.
std::optional<std::vector<uint8_t>> parseHexBytes(const std::string& text);

}  // namespace korvel::kvsim
