// SPDX-License-Identifier: MIT
// The options of both programs in one table: parsed with getopt_long into
// ProgramOptions, with the usage and help texts made from the same table.
// The named form (-p PORT --batch FIRMWARE) applies to one run only; the
// positional form of the Windows tool keeps writing its values back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/context.h"

namespace korvel {

enum class Program { Terminal, Window };

struct ProgramOptions {
    enum class Action { Run, Help, Version, ListPorts, History, UsageError };
    Action action = Action::Run;
    std::string error;  // one line naming the faulty argument, for UsageError

    // Program name, then the positional arguments (one FIRMWARE in the named
    // form), as startRun takes them.
    std::vector<std::string> tokens;

    // The named form, for this run only.
    bool named = false;  // any of the options below was given
    bool saved = false;  // download what the settings file names
    std::optional<std::string> port;
    bool adjust = false;
    bool log = false;
    bool faster = false;
    std::optional<long> baud;  // -b: the faster rate instead of FDL (implies faster)
    bool batch = false;
    std::optional<uint16_t> timeoutFactor;  // --batch=1|2

    // Either form.
    bool ignoreChecksums = false;         // let S3 checksum mismatches through
    std::filesystem::path prodBlockFile;  // saved production block to restore
    std::string loaderFile;               // the flash loader for this run
    bool skipUnchanged = false;           // leave sectors that already hold the image
    bool verify = false;                  // compare the flash with the image, write nothing
    bool noBackup = false;                // erase even when the block could not be saved

    // The terminal program only.
    bool quiet = false;              // only warnings, errors and the summary
    bool json = false;               // events as JSON lines on standard output
    bool station = false;            // one download per port, each in a child
    std::vector<std::string> ports;  // every -p and --ports entry, in order
    int retry = 0;                   // a station's further attempts at a failed port
    // --watch (both programs): the directory of links whose units a station
    // flashes until stopped; empty: /dev/serial/by-path.
    std::optional<std::string> watch;
    std::string slotsGlob;       // --slots: the link names that are slots
    double settleSeconds = 1.0;  // --settle: how long a link stays before its download
    // Every option as given, in its long form ("--batch=2"): a station hands
    // the ones that are not its own on to its children.
    std::vector<std::string> given;

    // Unit records (the terminal program).
    std::optional<std::string> records;  // --records: where this run's record goes
    bool noRecords = false;              // --no-records
    std::string historySerial;           // --history SERIAL; empty: every unit
    bool csv = false;                    // --history as CSV
    std::string prodBlockFrom;           // --prod-block-from SERIAL

    // The window program only.
    bool ask = false;        // ask once before the download of the given file starts
    std::string screenshot;  // hidden: the screenshot script's picture of the window
};

// Parses argv (program name first). Never touches a file or a port.
ProgramOptions parseProgramOptions(Program program, const std::vector<std::string>& argv);

// The few lines that a bad or empty command line gets, ending in the hint
// to --help.
std::string usageText(Program program);
// An exit-status table entry ("0x31-0x36", "64") as every document shows
// it: codes above 9 in hex and then in decimal ("0x31-0x36 (49-54)").
std::string exitStatusLabel(std::string_view status);
// The whole --help text.
std::string helpText(Program program);
// The name the program's messages start with.
std::string_view programName(Program program);

// A Port or Firmware in the settings file that reading would cut to 255
// characters: the line that refuses the run, or nothing.
std::optional<std::string> savedTextError(const std::filesystem::path& settingsFile);

// What the named options replaced in the settings, so that the write-back
// keeps the file's own values. A value the run changed on its own (a port
// picked in the window, Logfile cleared by a failing log file) is kept.
class NamedSettings {
  public:
    // Applies the named options on top of settings that startRun has read
    // and the positional arguments have set.
    void apply(Context& ctx, const ProgramOptions& options);
    // Puts the file's values back before the settings are written.
    void restore(Context& ctx) const;

  private:
    template <class T>
    struct Replaced {
        T file;
        T run;
    };
    std::optional<Replaced<std::string>> port_;
    std::optional<Replaced<uint16_t>> adjust_, logFile_, faster_, timeoutFactor_;
};

}  // namespace korvel
