// SPDX-License-Identifier: MIT
// korvel-dl-cli: the firmware download on a terminal or a headless station,
// with the same command line and settings file as the window program.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/program_options.h"
#include "app/run_session.h"
#include "app/startup.h"
#include "base/output.h"
#include "base/result_codes.h"
#include "base/version.h"
#include "cli/json_events.h"
#include "cli/settings_line_editor.h"
#include "cli/station.h"
#include "cli/terminal_ui.h"
#include "download/context.h"
#include "download/download_worker.h"
#include "link/loader_file.h"
#include "link/port_list.h"
#include "records/history_format.h"
#include "records/recorded_prod_block.h"

namespace {

// One port a line: the entry to give as PORT, then its other names and state.
int listPorts() {
    using namespace korvel;
    const std::vector<ListedPort> ports = listSerialPorts(IniFile::load(defaultSettingsPath()));
    // Kernel names stand in a column; the long by-id names would only widen it.
    std::size_t width = 0;
    for (const ListedPort& port : ports)
        width = std::max(width, std::min<std::size_t>(port.entry().size(), 14));
    for (const ListedPort& port : ports) {
        const std::string beside = port.beside();
        if (beside.empty())
            std::printf("%s\n", port.entry().c_str());
        else
            std::printf("%-*s  %s\n", static_cast<int>(width), port.entry().c_str(),
                        beside.c_str());
    }
    if (ports.empty()) std::fputs("korvel-dl-cli: no serial ports found\n", stderr);
    return 0;
}

// Where the records are, from --records and the settings file; nothing
// after saying why the place named is none.
std::optional<korvel::RecordsTarget> recordsTargetFor(const korvel::ProgramOptions& options,
                                                      const korvel::RecordsSettings& settings) {
    std::string error;
    auto target = korvel::recordsPlace(settings, options.records, error);
    if (!target) std::fprintf(stderr, "korvel-dl-cli: %s\n", error.c_str());
    return target;
}

// --history: a unit's records, or the newest 50, in the format asked for.
int printHistory(const korvel::ProgramOptions& options) {
    using namespace korvel;
    const auto target =
        recordsTargetFor(options, readRecordsSettings(IniFile::load(defaultSettingsPath())));
    if (!target) return static_cast<int>(kExitUsage);
    // Reading creates nothing: a records file that is not there holds none.
    std::error_code missing;
    if (target->kind == RecordsTarget::Kind::Sqlite &&
        !std::filesystem::exists(target->file, missing) && !missing) {
        if (!options.json && !options.csv) std::fputs("No records yet.\n", stdout);
        if (options.csv) std::fputs(formatHistory({}, HistoryFormat::Csv).c_str(), stdout);
        return 0;
    }
    std::string error;
    const std::unique_ptr<RecordStore> store = openRecordStore(*target, error);
    const HistoryQuery query{.serialNumber = options.historySerial,
                             .limit = options.historySerial.empty() ? HistoryQuery{}.limit : 0};
    const auto records = store ? store->history(query) : std::nullopt;
    if (!records) {
        std::fprintf(stderr, "korvel-dl-cli: the records in %s cannot be read: %s\n",
                     describeTarget(*target).c_str(), (store ? store->lastError() : error).c_str());
        return 1;
    }
    const HistoryFormat format = options.json  ? HistoryFormat::JsonLines
                                 : options.csv ? HistoryFormat::Csv
                                               : HistoryFormat::Table;
    std::fputs(formatHistory(*records, format).c_str(), stdout);
    return 0;
}

// What the records do for the run: --prod-block-from's block, refused as an
// unusable saved block would be, before anything is sent; and the record
// kept as the download ends, unless records are off. The status when the
// run ends here.
std::optional<uint32_t> useRecords(korvel::Context& ctx, korvel::DownloadControl& control,
                                   const korvel::ProgramOptions& options,
                                   const korvel::RecordsSettings& settings,
                                   const korvel::RecordsTarget& target) {
    using namespace korvel;
    if (!options.prodBlockFrom.empty()) {
        std::string error;
        const auto saved = saveRecordedProdBlock(target, options.prodBlockFrom, error);
        if (!saved) {
            std::fprintf(stderr, "korvel-dl-cli: --prod-block-from: %s\n", error.c_str());
            return kResultSavedBlockUnusable;
        }
        ctx.options.prodBlockFile = *saved;
    }
    if (keepsRecords(settings, options.noRecords, options.records.has_value())) {
        // A watching station names the slot its child's unit is in.
        const char* slot = std::getenv(cli::kSlotVariable);
        control.setRecords(target, "korvel-dl-cli", slot ? slot : "");
    }
    return std::nullopt;
}

// The actions that are not a download: their exit code, none for a download.
std::optional<int> otherAction(const korvel::ProgramOptions& options) {
    using namespace korvel;
    switch (options.action) {
        case ProgramOptions::Action::Help:
            std::fputs(helpText(Program::Terminal).c_str(), stdout);
            return 0;
        case ProgramOptions::Action::Version:
            std::printf("korvel-dl-cli (%s) %s\nbuilt %s\n%s\n", kProgramTitle, kVersionText,
                        kBuiltText,
                        describeLoaderFile(programDirOf(currentExecutablePath())).c_str());
            return 0;
        case ProgramOptions::Action::ListPorts:
            return listPorts();
        case ProgramOptions::Action::UsageError:
            if (options.error.empty())
                std::fputs(usageText(Program::Terminal).c_str(), stderr);
            else
                std::fprintf(
                    stderr, "korvel-dl-cli: %s\nTry 'korvel-dl-cli --help' for more information.\n",
                    options.error.c_str());
            return static_cast<int>(kExitUsage);
        case ProgramOptions::Action::History:
            return printHistory(options);
        case ProgramOptions::Action::Run:
            break;
    }
    return std::nullopt;
}

// The command line, and the place of the records from the environment when
// it names none: a station names it to its children there, so that no
// password stands on their command lines.
korvel::ProgramOptions optionsOf(int argc, char** argv) {
    using namespace korvel;
    ProgramOptions options =
        parseProgramOptions(Program::Terminal, std::vector<std::string>(argv, argv + argc));
    if (const char* place = std::getenv(cli::kRecordsVariable);
        place != nullptr && !options.records && !options.noRecords)
        options.records = place;
    return options;
}

// What a station tells its child in the environment: the log file of the
// child's own, and the station's process.
void takeStationEnvironment(korvel::Context& ctx, korvel::RunSession& session) {
    if (const char* logFile = std::getenv(korvel::cli::kLogFileVariable); logFile && *logFile)
        ctx.reporter.logPath = logFile;
    if (const char* station = std::getenv(korvel::cli::kStationVariable))
        session.startedByStation(static_cast<pid_t>(std::atol(station)));
}

// The end in the record's words: a refused run's status, else the outcome's.
std::string endDetail(const std::optional<uint32_t>& refused,
                      const std::optional<korvel::RunOutcome>& outcome) {
    if (refused)
        return korvel::formatMessage("Error 0x%08lX", static_cast<unsigned long>(*refused));
    return outcome ? outcome->detail : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvel;
    const ProgramOptions options = optionsOf(argc, argv);
    if (const std::optional<int> code = otherAction(options)) return *code;
    if (const auto error = savedTextError(defaultSettingsPath())) {
        std::fprintf(stderr, "korvel-dl-cli: %s\n", error->c_str());
        return static_cast<int>(kExitUsage);
    }
    const RecordsSettings recordsSettings =
        readRecordsSettings(IniFile::load(defaultSettingsPath()));
    const std::optional<RecordsTarget> records = recordsTargetFor(options, recordsSettings);
    if (!records) return static_cast<int>(kExitUsage);

    if (options.station)
        return cli::runStation(
            options, keepsRecords(recordsSettings, options.noRecords, options.records.has_value())
                         ? records
                         : std::nullopt);

    Context ctx;
    // A reader that went away (| head) must not end a download half way:
    // its output is dropped and the download goes on to its end.
    RunSession session(ctx, DownloadWorker, RunMode::Attended);
    int wakePipe[2];
    if (!session.catchSignals() || pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("korvel-dl-cli: pipe");
        return 1;
    }

    // With --json standard output carries the events alone.
    const cli::OutputStreams streams{.out = options.json ? STDERR_FILENO : STDOUT_FILENO,
                                     .err = STDERR_FILENO,
                                     .events = options.json ? STDOUT_FILENO : -1,
                                     .quiet = options.quiet};
    cli::TerminalUi ui(ctx.session.stop.fd(), wakePipe[1], streams);
    ui.settingsEditor = [&ui](EditedBlock edited) {
        return cli::editSettingsOnTerminal(ui, edited);
    };
    cli::JsonEvents json(ctx, {.write = [&ui](std::string_view line) { ui.writeEvent(line); }});
    RunEventFanOut events;
    events.add(ui);
    if (options.json) events.add(json);
    ctx.reporter.events = &events;
    ctx.reporter.prompter = &ui;
    startRun(ctx, options.tokens, currentExecutablePath());
    NamedSettings named;
    named.apply(ctx, options);
    session.setMode(ctx.options.batchMode ? RunMode::Batch : RunMode::Attended);
    takeStationEnvironment(ctx, session);
    if (options.json) json.start();

    logGreeting(ctx);
    setStatusText(ctx.reporter, ctx.settings.firmware.get());

    // A run refused before it starts ends as every other: the status line
    // and the result event.
    const std::optional<uint32_t> refused =
        useRecords(ctx, session.control(), options, recordsSettings, *records);
    if (!refused) {
        session.control().startDownload();
        session.waitForEnd(wakePipe[0]);
    }

    ui.flush();  // the log stands before the status line
    if (const std::optional<RunOutcome> outcome = session.control().outcome();
        outcome && !outcome->problem.empty())
        std::fprintf(stderr, "korvel-dl-cli: %s\n", outcome->problem.c_str());
    named.restore(ctx);
    const ProgramEnd end = refused ? finishRun(ctx, *refused) : session.finish();
    if (!end.settingsNotSaved.empty())
        std::fprintf(stderr, "korvel-dl-cli: %s\n", end.settingsNotSaved.c_str());
    if (options.json) {
        json.result(end.exitStatus, end.exitCode, endDetail(refused, session.control().outcome()));
        ui.flush();
    }
    return end.exitCode;
}
