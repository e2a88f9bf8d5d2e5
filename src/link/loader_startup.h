// SPDX-License-Identifier: MIT
// Turns the boot-monitor link into a loader link: writes the flash loader
// into the receiver's RAM with GDB 'M' packets, lets it run, agrees on the
// line rate and runs the loader's self-tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/cancel_token.h"
#include "base/output.h"
#include "link/line.h"

namespace korvel {

inline constexpr uint32_t kLoaderRamLow = 0x09000000;
inline constexpr uint32_t kLoaderRamHigh = 0x09020000;  // one past the window
inline constexpr std::size_t kUploadChunk = 192;        // data bytes per 'M' packet

// Fixed at start-up; nothing changes them.
struct LoaderStartupSettings {
    bool runSelfTests = true;
    bool baudSwitchEnabled = true;
    std::array<bool, 10> selfTestEnabled{true, true, true, true};
    bool verifyLoaderUpload = false;
};

// What one start of the loader needs besides the line.
struct LoaderStart {
    std::string path;  // the loader file (see completeLoaderPath)
    LoaderStartupSettings settings;
    bool fasterRate = false;  // Use_56KDL: go on at rate once the loader runs
    long rate = 57600;
    std::string portName;               // for the log's lines
    const CancelToken* stop = nullptr;  // wakes the pauses and the file's read
};

// 0: written (and read back without faults when verifyLoaderUpload is on);
// 1: no memory for the image; 2: the loader file could not be read; 3: an
// 'M' packet was not answered "OK"; 4: the read-back found faulty bytes.
int uploadLoader(Reporter& out, Line& port, const LoaderStart& start);

// 0 when the loader runs and every enabled self-test passed; 1 when the
// upload failed or the line could not go on at the new rate after a rate
// switch (the line is then closed). Every read waits for all its bytes.
// A failed self-test never returns: its report is logged until the download
// is stopped (DownloadCancelled) or the line is lost (LineLost).
int startLoader(Reporter& out, Line& port, const LoaderStart& start);

// The loader's command byte for a configured line rate: 0 to stay at 38400,
// nullopt for a rate outside every window.
std::optional<char> baudCommandFor(long rate, bool loader56kAvailable);

}  // namespace korvel
