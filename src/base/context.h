// SPDX-License-Identifier: MIT
// Everything one run of the program shares between its parts: the persistent
// settings, the run flags, the loader start-up settings and the words that
// the front end's thread and the download worker both touch.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel_token.h"
#include "base/run_events.h"

namespace korvel {

class Prompter;

// A text that one thread may replace while another reads it.
class SharedText {
  public:
    SharedText() = default;
    explicit SharedText(std::string value) : value_(std::move(value)) {}
    std::string get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::string value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

  private:
    mutable std::mutex mutex_;
    std::string value_;
};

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

// Fixed at start-up; nothing changes them.
struct LoaderStartupSettings {
    bool runSelfTests = true;
    bool baudSwitchEnabled = true;
    std::array<bool, 10> selfTestEnabled{true, true, true, true};
    bool verifyLoaderUpload = false;
};

inline constexpr int32_t kWatchdogOff = -100;

// What the running download has done so far, for the progress display and
// the summary at its end. Written by the worker, read by any thread.
struct DownloadFacts {
    std::atomic<uint64_t> bytesToWrite{0};    // image bytes programming will send
    std::atomic<uint64_t> bytesWritten{0};    // of those, sent and checked so far
    std::atomic<uint32_t> sectorsWritten{0};  // sectors erased and programmed
    std::atomic<uint32_t> sectorsSkipped{0};  // sectors whose flash already matched
    std::atomic<bool> flashTouched{false};    // an erase or program command was sent
    std::atomic<bool> notAsked{false};        // a question found nobody to answer
    std::atomic<bool> rtcUncalibrated{false};
    // Where the progress stands: the phase, the scale of its step, the sector.
    std::atomic<Progress::Phase> phase{Progress::Phase::Idle};
    std::atomic<int> low{0};
    std::atomic<int> high{0};
    std::atomic<int> position{0};
    std::atomic<uint32_t> sector{0};
    std::atomic<uint32_t> sectors{0};

    // The progress as it stands now.
    Progress progress() const {
        Progress p;
        p.phase = phase;
        p.low = low;
        p.high = high;
        p.position = position;
        p.sector = sector;
        p.sectors = sectors;
        p.bytesTotal = bytesToWrite;
        p.bytesDone = std::min<uint64_t>(bytesWritten, p.bytesTotal);
        p.sectorsWritten = sectorsWritten;
        p.sectorsSkipped = sectorsSkipped;
        p.flashTouched = flashTouched;
        return p;
    }

    ReceiverFacts receiver() const {
        std::lock_guard lock(mutex_);
        return receiver_;
    }
    template <typename Change>
    void updateReceiver(Change&& change) {
        std::lock_guard lock(mutex_);
        change(receiver_);
    }
    void clear() {
        bytesToWrite = 0;
        bytesWritten = 0;
        sectorsWritten = 0;
        sectorsSkipped = 0;
        flashTouched = false;
        notAsked = false;
        rtcUncalibrated = false;
        phase = Progress::Phase::Idle;
        low = high = position = 0;
        sector = sectors = 0;
        std::lock_guard lock(mutex_);
        receiver_ = {};
    }

  private:
    mutable std::mutex mutex_;
    ReceiverFacts receiver_;
};

// The line of one download, read from the settings file once as it starts.
struct LineSettings {
    std::string portName;     // as the user gave it, for messages
    std::string device;       // the device path it names
    long fasterRate = 57600;  // key FDL of section [Baudrate]
};

// Options of one run that the named command line sets; never written back.
struct RunOptions {
    bool ignoreChecksums = false;         // let S3 checksum mismatches through
    std::filesystem::path prodBlockFile;  // saved production block to restore
    bool skipUnchanged = false;           // leave sectors that already hold the image
};
inline constexpr std::size_t kMaxTextLength = 255;

struct Context {
    AppSettings settings;

    // Run flags, set from the command line before any thread starts.
    bool autoStart = false;
    bool batchMode = false;
    bool versionCheckMode = false;

    std::string programDir;
    std::string loaderPath = "flashldr.rec";
    LoaderStartupSettings loaderStartup;
    bool loader56kAvailable = true;  // the last loader's answer to the 56K query

    std::atomic<uint16_t> verbosity{1};
    std::atomic<int32_t> watchdogCounter{kWatchdogOff};
    std::atomic<bool> downloadRunning{false};
    std::atomic<bool> writeFlash{true};

    std::filesystem::path settingsPath;          // the settings file
    std::filesystem::path logPath{"dllog.txt"};  // in the current directory
    CancelToken stop;                            // Stop and watchdog expiry
    std::atomic<StopCause> stopCause{StopCause::None};
    SharedText stage;  // the title's stage, for the report of a stop or timeout
    DownloadFacts facts;
    LineSettings line;  // set by the worker as a download starts
    RunOptions runOptions;
    RunObserver* events = nullptr;  // set by the front end before use
    Prompter* prompter = nullptr;   // set by the front end before use
};

}  // namespace korvel
