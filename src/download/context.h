// SPDX-License-Identifier: MIT
// What one run of a program holds, by owner: the saved settings that app
// loads and saves, the options fixed as the run starts, the reporter every
// step reports through, and the download session the worker and the
// download control share.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/cancel_token.h"
#include "base/ini_file.h"
#include "base/output.h"
#include "base/run_events.h"
#include "base/shared_text.h"
#include "link/loader_file.h"
#include "link/loader_startup.h"
#include "link/port_names.h"

namespace korvel {

// The settings of the file "kv-test.ini". Flags are 16-bit words that count
// as set when not 0, as the file and the command line store them.
struct AppSettings {
    std::atomic<int32_t> clockOffset{96000};  // Clockoffset, Hz
    SharedText port{"COM1"};                  // Port
    SharedText firmware{"firmware.s3"};       // Firmware
    uint16_t use56kDl = 0;                    // Use_56KDL
    std::atomic<uint16_t> logFile{0};         // Logfile
    uint16_t audio = 0;                       // Audio
    uint16_t timeoutFactor = 1;               // Timeoutfactor
    uint16_t adjustSettings = 0;              // AdjustSettings
    uint16_t keepUserdata = 0;                // KeepUserdata
    uint16_t skipUnchanged = 0;               // SkipUnchanged
    uint16_t ignoreChecksums = 0;             // IgnoreChecksums, never written back
    long windowX = 50;                        // WindowX
    long windowY = 50;                        // WindowY
};

// Fixed as the program starts, from its command line; never written back.
struct RunOptions {
    bool autoStart = false;
    bool batchMode = false;
    bool versionCheckMode = false;
    std::string programDir;
    std::string loaderPath = kLoaderFileName;  // completed at each loader start
    LoaderStartupSettings loaderStartup;
    std::filesystem::path settingsPath;   // the settings file
    bool ignoreChecksums = false;         // let S3 checksum mismatches through
    std::filesystem::path prodBlockFile;  // saved production block to restore
    bool skipUnchanged = false;           // leave sectors that already hold the image
    std::optional<long> fasterRate;       // --baud: instead of the settings' FDL
    bool verify = false;                  // compare the flash with the image, write nothing
    bool noBackup = false;                // erase even when the block could not be saved
};

// The words of one download that the worker and the download control both
// touch, across threads.
struct DownloadSession {
    LineSettings line;  // set by the worker as a download starts
    CancelToken stop;   // Stop and watchdog expiry
    std::atomic<StopCause> stopCause{StopCause::None};
    std::atomic<bool> running{false};
    std::atomic<bool> writeFlash{true};
    // The receiver's clock value, Hz, as the download found it (the legacy
    // readout, then the production block's): the worker's thread writes it,
    // and the settings take it in that thread once the worker is done.
    std::optional<int32_t> receiverClock;
};

struct Context {
    Context() {
        reporter.logFile = &settings.logFile;
        reporter.batchMode = &options.batchMode;
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    AppSettings settings;
    RunOptions options;
    Reporter reporter;
    DownloadSession session;
};

// Whether S3 checksum mismatches pass: the run's option or the file's.
bool ignoresChecksums(const Context& ctx);

// What a loader start of this run needs: the loader file (as
// completeLoaderPath found it), the start-up checks, the faster rate and the
// stop request.
LoaderStart loaderStartOf(const Context& ctx, std::string loaderFile);

}  // namespace korvel
