// SPDX-License-Identifier: MIT
#include "app/program_options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "app/app_settings.h"
#include "app/command_line.h"
#include "base/result_codes.h"
#include "link/loader_startup.h"

namespace korvel {
namespace {

// An option with a short form has that letter as its id; the long-only ones start at 256, above
// any character getopt_long can return. helpText relies on this split: it prints an id below 256
// as a letter.
enum OptionId : int {
    kOptHelp = 'h',
    kOptVersion = 'V',
    kOptPort = 'p',
    kOptBaud = 'b',
    kOptQuiet = 'q',
    kOptAdjust = 256,
    kOptLog,
    kOptFaster,
    kOptBatch,
    kOptIgnoreChecksums,
    kOptProdBlockFile,
    kOptProdBlockFrom,
    kOptRecords,
    kOptNoRecords,
    kOptHistory,
    kOptCsv,
    kOptSkipUnchanged,
    kOptSaved,
    kOptListPorts,
    kOptCommandLine,
    kOptAsk,
    kOptScreenshot,
    kOptJson,
    kOptStation,
    kOptPorts,
    kOptRetry,
    kOptLoader,
    kOptVerify,
    kOptNoBackup,
    kOptWatch,
    kOptSlots,
    kOptSettle,
};

// Bits for OptionRow::programs. A row without a program's bit is missing from that program's help
// and from the table longOptionsOf gives to getopt_long, so its long form is an unknown option
// there.
constexpr unsigned kTerminal = 1;
constexpr unsigned kWindow = 2;
constexpr unsigned kBoth = kTerminal | kWindow;

// One row serves the parser, the help and longForm. The argument text brings its own separator, as
// in " PORT" or "[=1|2]", because helpText appends it straight to the name. A line break in the
// help text starts a further line, which helpText indents.
struct OptionRow {
    const char* name;
    int hasArgument;  // no_argument, required_argument or optional_argument
    int id;
    const char* argument;  // as the help shows it
    unsigned programs;
    const char* help;  // empty: not in the help
};

// The order is the help's order.
constexpr std::array<OptionRow, 32> kOptions{{
    {"port", required_argument, kOptPort, " PORT", kBoth, "serial port (see PORT below)"},
    {"adjust", no_argument, kOptAdjust, "", kBoth, "edit the firmware's settings before writing"},
    {"log", no_argument, kOptLog, "", kBoth,
     "append the log to dllog.txt in the current directory"},
    {"faster", no_argument, kOptFaster, "", kBoth,
     "switch to the faster rate of key FDL in section [Baudrate]"},
    {"baud", required_argument, kOptBaud, " RATE", kBoth,
     "switch to this faster rate instead (implies --faster);\nthe loader takes 38400, 57600, "
     "96000, 128000, 192000"},
    {"batch", optional_argument, kOptBatch, "[=1|2]", kBoth,
     "one unattended download that ends with an exit status;\n1 or 2 is the watchdog factor "
     "(default: the saved one)"},
    {"saved", no_argument, kOptSaved, "", kBoth,
     "download the firmware file named in the settings file"},
    {"ignore-checksums", no_argument, kOptIgnoreChecksums, "", kBoth,
     "let S3 records with a wrong checksum through, with a\nwarning each (malformed lines never "
     "pass)"},
    {"loader", required_argument, kOptLoader, " FILE", kBoth,
     "upload this flash loader file for this run instead of the\nfirst flashldr.rec found"},
    {"prod-block-file", required_argument, kOptProdBlockFile, " FILE", kBoth,
     "when the receiver's production block reads erased, carry\nthis saved block over instead"},
    {"prod-block-from", required_argument, kOptProdBlockFrom, " SERIAL", kTerminal,
     "when the receiver's production block reads erased, carry\nover the last one recorded for "
     "SERIAL"},
    {"no-backup", no_argument, kOptNoBackup, "", kBoth,
     "erase the flash even when the production block read\ncannot be saved to a file first"},
    {"skip-unchanged", no_argument, kOptSkipUnchanged, "", kTerminal,
     "leave each sector that already holds what the download\nwould write there, compared by "
     "the loader's checksums\nonly: a sector whose words differ by amounts that\ncancel in "
     "the checksum (+d and -7d) is skipped too"},
    {"verify", no_argument, kOptVerify, "", kTerminal,
     "compare the receiver's flash with FIRMWARE sector by sector\nand write nothing; exit "
     "status 7 when it differs"},
    {"ask", no_argument, kOptAsk, "", kWindow,
     "open the window with FIRMWARE chosen and ask once before\nthe download starts"},
    {"list-ports", no_argument, kOptListPorts, "", kTerminal,
     "list the serial ports with their stable names and exit;\na port marked * is in use (by "
     "whom, when it can be found)\nor not open to you"},
    {"command-line", required_argument, kOptCommandLine, " TEXT", kTerminal,
     "take the positional arguments from one string, quoted\nas on Windows"},
    {"quiet", no_argument, kOptQuiet, "", kTerminal,
     "print only warnings, errors and the summary: no log,\nno progress"},
    {"json", no_argument, kOptJson, "", kTerminal,
     "one JSON object a line on standard output for each event;\nthe log goes to standard error"},
    {"station", no_argument, kOptStation, "", kTerminal,
     "one download per port (-p PORT -p PORT ... or --ports) at\nonce, each in a child process, "
     "with a table at the end"},
    {"ports", required_argument, kOptPorts, " P1,P2,...", kTerminal,
     "ports of a station, separated by commas"},
    {"retry", required_argument, kOptRetry, " N", kTerminal,
     "a station runs a failed port again, up to N times"},
    {"watch", optional_argument, kOptWatch, "[=DIR]", kBoth,
     "a station that runs until stopped and flashes each unit\nonce as its link appears in DIR "
     "(default\n/dev/serial/by-path; DIR may also be the word before\nFIRMWARE)"},
    {"slots", required_argument, kOptSlots, " GLOB", kBoth,
     "--watch: only the link names that match GLOB are slots"},
    {"settle", required_argument, kOptSettle, " SECONDS", kBoth,
     "--watch: a unit's download starts once its link has\nstayed SECONDS (0 to 60, default 1)"},
    {"records", required_argument, kOptRecords, " PLACE", kTerminal,
     "keep this run's record in sqlite:PATH or on a PostgreSQL\nserver (postgresql://...) "
     "instead of the settings' place"},
    {"no-records", no_argument, kOptNoRecords, "", kTerminal, "keep no record of this run"},
    {"history", optional_argument, kOptHistory, " [SERIAL]", kTerminal,
     "print the records of one unit (or the last 50) and exit;\nwith --json as JSON lines"},
    {"csv", no_argument, kOptCsv, "", kTerminal, "--history as CSV, for a spreadsheet"},
    {"help", no_argument, kOptHelp, "", kBoth, "show this help and exit"},
    {"version", no_argument, kOptVersion, "", kBoth, "show the version and exit"},
    {"screenshot", required_argument, kOptScreenshot, " FILE", kWindow, ""},
}};

// Options that set what the positional form sets; they do not mix with it.
bool isNamedForm(int id) {
    // Once one of these is given, takePositional allows FIRMWARE and no word after it: "-p 3
    // fw.s3" passes, "-p 3 fw.s3 4" is refused. An option that has no positional counterpart, such
    // as --verify, stays out of this list.
    return id == kOptPort || id == kOptAdjust || id == kOptLog || id == kOptFaster ||
           id == kOptBaud || id == kOptBatch || id == kOptSaved || id == kOptStation ||
           id == kOptPorts || id == kOptWatch;
}

// An option in its long form as given ("--batch=2"), for a station to hand on.
std::optional<std::string> longForm(int id, const char* value) {
    // "-b 57600" becomes "--baud=57600", and a flag, whose value is null, becomes just "--log".
    // getopt_long also accepts a unique beginning of a long name; the table's full name is used
    // here, so stationError can compare names. An id outside the table, such as the '?' or ':' of
    // a failed option, gives nullopt and is not recorded.
    for (const OptionRow& row : kOptions)
        if (row.id == id)
            return std::string("--") + row.name + (value ? std::string("=") + value : "");
    return std::nullopt;
}

// The records options that contradict each other or the words given; for
// --history, its SERIAL (--history=SERIAL or the one word after the options)
// and the History action.
std::optional<std::string> recordsOptionsError(ProgramOptions& options, bool history,
                                               const char* historyArgument,
                                               const std::vector<std::string>& positional) {
    if (options.records && options.noRecords)
        return "--records and --no-records contradict each other";
    if (!options.prodBlockFrom.empty() && !options.prodBlockFile.empty())
        return "--prod-block-file and --prod-block-from both name the block";
    // --watch sets station as well, so it is refused here too.
    if (!options.prodBlockFrom.empty() && options.station)
        return "--prod-block-from names one receiver's block, not a station's";
    if (options.csv && (!history || options.json)) return "--csv is for --history, without --json";
    if (!history) return std::nullopt;
    // getopt_long takes an optional argument only when it is attached with '='. In "--history A"
    // the A therefore arrives as a positional word, and one such word is allowed. With
    // "--history=A" none is, so a following B is positional[0] and is the word the message names.
    const std::size_t most = historyArgument ? 0 : 1;
    if (positional.size() > most)
        return "--history takes one SERIAL at most; '" + positional[most] + "' is one too many";
    // The serial stays empty when it came neither with '=' nor as a word.
    options.historySerial = historyArgument      ? historyArgument
                            : positional.empty() ? std::string()
                                                 : positional[0];
    options.action = ProgramOptions::Action::History;
    return std::nullopt;
}

unsigned programBit(Program program) {
    return program == Program::Terminal ? kTerminal : kWindow;
}

// Takes the options by value and hands them back with what was scanned up to the error. The error
// may be empty: takePositional uses that to ask for the usage text instead of a message.
ProgramOptions usageError(ProgramOptions options, std::string error) {
    options.action = ProgramOptions::Action::UsageError;
    options.error = std::move(error);
    return options;
}

const char kPositionalHelp[] =
    "The positional form (compatible with the stations' scripts): each argument is\n"
    "optional, but a later one needs all before it; arguments 2 to 6 are written\n"
    "back into the settings file. Named options are never written back, and the\n"
    "two forms do not mix.\n"
    "  FIRMWARE  S-record file to download. A name of the form YYMMDD-hhmmss.s3\n"
    "            turns on version-check mode: the flash is written only when the\n"
    "            receiver runs another build (implies batch mode). A name that\n"
    "            starts with '-' follows '--' (-- -name.s3) or is written ./-name.s3.\n"
    "  PORT      as for --port\n"
    "  ADJUST    1: edit the firmware's settings before writing\n"
    "  LOGFILE   1: append the log to dllog.txt in the current directory\n"
    "  FASTER    1: switch to the faster rate of key FDL in section [Baudrate]\n"
    "  TIMEOUT   watchdog factor minus one; giving it turns on batch mode\n"
    "ADJUST, LOGFILE, FASTER and TIMEOUT are whole numbers.\n"
    "\n"
    "PORT: a number n or COMn (COMn maps to key COMn of section [Ports] in the\n"
    "settings file, else /dev/ttyS<n-1>), a device path such as /dev/ttyUSB0, or\n"
    "a device name in /dev such as ttyUSB0.\n"
    "\n"
    "Settings file: $XDG_CONFIG_HOME/korvel-dl/kv-test.ini (default ~/.config/korvel-dl/).\n";

const char kTerminalStop[] =
    "Ctrl-C, SIGTERM or SIGHUP stops a running download; nothing more is sent to the\n"
    "receiver; the stop line says whether the flash was partly written, and the\n"
    "summary follows it.\n"
    "\n";

const char kBatchStatusNote[] =
    "In batch mode a download that has started also prints its full 32-bit status\n"
    "on standard error, as in \"exit status 0x00050001\".\n";

}  // namespace

// Splits the text at commas and dashes and builds it again in hexadecimal and in decimal, with the
// separators kept. "0x10-0x12" becomes "0x10-0x12 (16-18)"; "0, 2" has no code above 9 and comes
// back as it is.
std::string exitStatusLabel(std::string_view status) {
    // Shells print the status in decimal; the table's codes above 9 are
    // given both ways.
    std::string hex;
    std::string decimal;
    bool beyondNine = false;
    for (std::size_t at = 0; at < status.size();) {
        const std::size_t end = status.find_first_of(",-", at);
        const std::string_view number = status.substr(at, end - at);
        // std::from_chars does not accept a "0x" prefix, so it is stepped over here and only
        // selects base 16.
        const std::size_t digits = number.rfind("0x", 0) == 0 ? 2 : 0;
        unsigned value = 0;
        std::from_chars(number.data() + digits, number.data() + number.size(), value,
                        digits ? 16 : 10);
        beyondNine = beyondNine || value > 9;
        hex += formatMessage("0x%X", value);
        decimal += std::to_string(value);
        if (end == std::string_view::npos) break;
        // The separator runs up to the next number, so the blank of ", " is carried into both
        // lists. After a trailing separator next is npos, which ends the loop.
        const std::size_t next = status.find_first_not_of(", ", end + 1);
        const std::string_view separator = status.substr(end, next - end);
        hex += separator;
        decimal += separator;
        at = next;
    }
    return beyondNine ? hex + " (" + decimal + ")" : std::string(status);
}

namespace {

// The exit-status table as the README and the manual pages show it, wrapped
// to the terminal's customary 80 columns.
std::string exitStatusHelp() {
    // The meanings start in this column, and the lines that continue them are indented to it as
    // well.
    constexpr std::size_t kIndent = 13;
    constexpr std::size_t kWidth = 79;
    std::string text =
        "Exit status (a failed download keeps its stage in the high and its detail in\n"
        "the low four bits):\n";
    for (const ExitStatusRow& row : kExitStatusTable) {
        std::string line = "  " + exitStatusLabel(row.status);
        // At least one blank follows the label. "  0x10 (16)" has 11 characters and is filled up
        // to 13; a label that ends in column 19 gets one blank, and its text starts at 20 while
        // the continuation lines still start at 13.
        line.resize(std::max(line.size() + 1, kIndent), ' ');
        std::size_t column = line.size();
        bool lineStart = true;
        std::string_view rest = row.meaning;
        while (!rest.empty()) {
            const std::size_t space = rest.find(' ');
            const std::string_view word = rest.substr(0, space);
            // The 1 is the blank before the word. From column 70 a word of 8 letters still fits,
            // as 70 + 1 + 8 is 79; one of 9 goes to the next line. A word too long for any line is
            // not split. The first word never breaks the line, so a label is not left alone.
            if (!lineStart && column + 1 + word.size() > kWidth) {
                line += "\n" + std::string(kIndent, ' ');
                column = kIndent;
            } else if (!lineStart) {
                line += ' ';
                ++column;
            }
            lineStart = false;
            line += word;
            column += word.size();
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        }
        text += line + "\n";
    }
    return text;
}

const char kWindowTail[] =
    "Without arguments the window opens idle. With FIRMWARE (or --saved) the\n"
    "download starts at once on the configured port; in batch mode the window\n"
    "closes at its end and the process exits with the status that korvel-dl-cli\n"
    "documents.\n";

}  // namespace

std::string_view programName(Program program) {
    return program == Program::Terminal ? "korvel-dl-cli" : "korvel-dl";
}

std::string usageText(Program program) {
    const std::string name(programName(program));
    const std::string pad(name.size(), ' ');
    std::string text = "Usage: " + name + " [OPTION]... FIRMWARE\n";
    text += "       " + name + " [OPTION]... --saved\n";
    text += "       " + name + " FIRMWARE [PORT [ADJUST [LOGFILE [FASTER [TIMEOUT]]]]]\n";
    if (program == Program::Window) text += "       " + name + "\n";
    // helpText finds this last line by its beginning, "Try '", and cuts it off; change the two
    // together.
    text += "Try '" + name + " --help' for more information.\n";
    return text;
}

std::string helpText(Program program) {
    std::string text = usageText(program);
    // The help itself needs no pointer to --help. Without a match rfind would give npos and erase
    // would throw std::out_of_range.
    text.erase(text.rfind("Try '"));
    text += program == Program::Terminal
                ? "Write firmware into the flash of a Korvel GPS receiver over a serial port,\n"
                  "on a terminal or a headless flashing station.\n"
                : "Write firmware into the flash of a Korvel GPS receiver over a serial port,\n"
                  "in a window.\n";
    text += "\nOptions (for this run only; the settings file keeps its values):\n";
    constexpr std::size_t kColumn = 28;
    for (const OptionRow& row : kOptions) {
        // A row with an empty help text, such as --screenshot, still parses but is not shown.
        if (!(row.programs & programBit(program)) || *row.help == '\0') continue;
        // Six blanks are as wide as "  -p, ", so the long names line up whether or not there is a
        // letter.
        std::string left = row.id < 256 ? std::string("  -") + static_cast<char>(row.id) + ", "
                                        : std::string(6, ' ');
        left += std::string("--") + row.name + row.argument;
        // Two blanks must remain before the help column. "--ignore-checksums" ends at 24 and is
        // filled up to 28; "--prod-block-file FILE" ends at 28, so its help begins on the next
        // line.
        if (left.size() + 2 > kColumn)
            left += "\n" + std::string(kColumn, ' ');
        else
            left.resize(kColumn, ' ');
        // Each line break in the table's text gets the indent put in after it. The search goes on
        // behind the break just handled, so it is not found twice.
        std::string help = row.help;
        for (std::size_t at = help.find('\n'); at != std::string::npos;
             at = help.find('\n', at + 1))
            help.insert(at + 1, std::string(kColumn, ' '));
        text += left + help + "\n";
    }
    text += "\n";
    text += kPositionalHelp;
    text += "\n";
    if (program == Program::Terminal)
        text += kTerminalStop + exitStatusHelp() + kBatchStatusNote;
    else
        text += kWindowTail;
    return text;
}

namespace {

// What the options of one command line have said so far, beyond
// ProgramOptions itself.
struct Scan {
    // A reference to the object that parseProgramOptions returns, so what the take functions store
    // reaches the caller without a copy. It is also why takePositional can write through a const
    // Scan.
    ProgramOptions& options;
    // Unset means that --command-line was not given; an empty list means that its text held no
    // words. takePositional treats the two differently.
    std::optional<std::vector<std::string>> commandLine;
    bool history = false;
    // Points into the argument words of parseProgramOptions and is valid only while these live;
    // recordsOptionsError copies it into a string.
    const char* historyArgument = nullptr;  // --history=SERIAL
    // Tells takePositional that the directory may still come as a word, because getopt_long does
    // not take "--watch DIR" as an option with its argument.
    bool watchBare = false;                 // --watch without =DIR
};

using OptionError = std::optional<std::string>;

// Cuts the list at its commas from the front and checks each piece with portError. The piece that
// is as long as the rest of the list is the last one. An empty piece, from "a,,b" or a trailing
// comma, goes through the same check. The ports are added to those of -p, so both ways can be used
// together.
OptionError takePorts(std::string_view list, ProgramOptions& options) {
    for (;;) {
        const std::string_view port = list.substr(0, list.find(','));
        if (auto error = portError(port)) return error;
        options.ports.emplace_back(port);
        if (port.size() == list.size()) return std::nullopt;
        list.remove_prefix(port.size() + 1);
    }
}

OptionError takeRetry(std::string_view times, ProgramOptions& options) {
    const auto [end, error] =
        std::from_chars(times.data(), times.data() + times.size(), options.retry);
    // The number must use up the whole text, so "3x" is refused, as are an empty text and a value
    // too large for the type. "-1" does parse and needs the test for a negative number.
    if (error != std::errc() || end != times.data() + times.size() || options.retry < 0)
        return "--retry takes a whole number of times, not '" + std::string(times) + "'";
    return std::nullopt;
}

OptionError takeSettle(std::string_view text, ProgramOptions& options) {
    double seconds = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // std::from_chars also reads "nan", for which every comparison is false; !(seconds >= 0)
    // catches it where seconds < 0 would let it through. Fractions such as 0.5 are taken.
    if (error != std::errc() || end != text.data() + text.size() || !(seconds >= 0) || seconds > 60)
        return "--settle takes seconds from 0 to 60, not '" + std::string(text) + "'";
    options.settleSeconds = seconds;
    return std::nullopt;
}

// baudCommandFor decides which rates the loader can switch to. The rate is stored as it was typed,
// and NamedSettings::apply turns the faster rate on for it, so --faster is not needed beside it.
OptionError takeBaud(std::string_view text, ProgramOptions& options) {
    long rate = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
    if (error != std::errc() || end != text.data() + text.size() ||
        !baudCommandFor(rate, true).has_value())
        return "--baud takes a rate the flash loader can switch to (38400, 57600, 96000, 128000 "
               "or 192000, within 4 %), not '" +
               std::string(text) + "'";
    options.baud = rate;
    return std::nullopt;
}

OptionError takeBatch(const char* argument, ProgramOptions& options) {
    options.batch = true;
    // Without a factor timeoutFactor stays unset, and NamedSettings::apply then leaves the saved
    // one alone. The factor has to be attached: in "--batch 2 fw.s3" the 2 is read as FIRMWARE,
    // and fw.s3 is refused as a word that follows it.
    if (argument == nullptr) return std::nullopt;
    const std::string factor = argument;
    if (factor != "1" && factor != "2")
        return "--batch takes 1 or 2 as its factor, not '" + factor + "'";
    options.timeoutFactor = static_cast<uint16_t>(factor[0] - '0');
    return std::nullopt;
}

// The options that only set a flag; false for any other.
bool takeFlag(int id, ProgramOptions& options) {
    // The switch only picks the member, and the one assignment below sets it. An option listed
    // here must be a no_argument row, since takeOption returns after this call without looking at
    // an argument.
    bool* flag = nullptr;
    switch (id) {
        case kOptStation:
            flag = &options.station;
            break;
        case kOptJson:
            flag = &options.json;
            break;
        case kOptAdjust:
            flag = &options.adjust;
            break;
        case kOptLog:
            flag = &options.log;
            break;
        case kOptFaster:
            flag = &options.faster;
            break;
        case kOptSaved:
            flag = &options.saved;
            break;
        case kOptIgnoreChecksums:
            flag = &options.ignoreChecksums;
            break;
        case kOptNoRecords:
            flag = &options.noRecords;
            break;
        case kOptCsv:
            flag = &options.csv;
            break;
        case kOptSkipUnchanged:
            flag = &options.skipUnchanged;
            break;
        case kOptNoBackup:
            flag = &options.noBackup;
            break;
        case kOptAsk:
            flag = &options.ask;
            break;
        case kOptQuiet:
            flag = &options.quiet;
            break;
        case kOptVerify:
            flag = &options.verify;
            break;
        default:
            return false;
    }
    *flag = true;
    return true;
}

// The options that are an action of their own and end the scan.
std::optional<ProgramOptions::Action> actionOf(int id) {
    // parseProgramOptions returns as soon as one of these is met, so a mistake after --help goes
    // unreported while one before it is still an error. --history is not among them: it has to be
    // checked against the other options and the words, which are known only after the scan.
    switch (id) {
        case kOptHelp:
            return ProgramOptions::Action::Help;
        case kOptVersion:
            return ProgramOptions::Action::Version;
        case kOptListPorts:
            return ProgramOptions::Action::ListPorts;
        default:
            return std::nullopt;
    }
}

// Takes one option with its argument. An error to report, an empty one for
// an option this program does not know.
OptionError takeOption(int id, const char* argument, Scan& scan) {
    ProgramOptions& options = scan.options;
    // The flags go first; what remains for the switch stores a value or has a check of its own.
    // getopt_long gives a required_argument option a non-null argument. Only --watch, --batch and
    // --history can come with null.
    if (takeFlag(id, options)) return std::nullopt;
    switch (id) {
        case kOptPort:
            if (auto error = portError(argument)) return error;
            // port keeps the last -p for a single download, while ports collects them all for a
            // station. stationError refuses more than one without --station.
            options.port = argument;
            options.ports.emplace_back(argument);
            return std::nullopt;
        case kOptPorts:
            return takePorts(argument, options);
        case kOptRetry:
            return takeRetry(argument, options);
        case kOptWatch:
            options.station = true;
            // An empty directory means that none was named with the option; takePositional may
            // still fill it in from the words. When --watch is repeated the last one counts, which
            // is why watchBare is assigned each time and not just set.
            options.watch = argument ? argument : "";
            scan.watchBare = argument == nullptr;
            return std::nullopt;
        case kOptSlots:
            options.slotsGlob = argument;
            return std::nullopt;
        case kOptSettle:
            return takeSettle(argument, options);
        case kOptBaud:
            return takeBaud(argument, options);
        case kOptBatch:
            return takeBatch(argument, options);
        case kOptProdBlockFile:
            options.prodBlockFile = argument;
            return std::nullopt;
        case kOptLoader:
            options.loaderFile = argument;
            return std::nullopt;
        case kOptProdBlockFrom:
            // An empty prodBlockFrom stands for "not given" in recordsOptionsError, so an empty
            // SERIAL would pass there unnoticed. It has to be refused here.
            if (*argument == '\0') return std::string("--prod-block-from needs a SERIAL, not ''");
            options.prodBlockFrom = argument;
            return std::nullopt;
        case kOptRecords:
            options.records = argument;
            return std::nullopt;
        case kOptHistory:
            scan.history = true;
            scan.historyArgument = argument;
            return std::nullopt;
        case kOptCommandLine:
            if (scan.commandLine) return "--command-line may be given only once";
            scan.commandLine = tokenizeCommandLine(argument);
            return std::nullopt;
        case kOptScreenshot:
            options.screenshot = argument;
            return std::nullopt;
        default:
            // getopt_long's '?' ends here. The empty string is the sign for parseProgramOptions to
            // name the unknown word itself.
            return std::string();
    }
}

}  // namespace

namespace {

// The flag pointer is null in each row, which makes getopt_long return the row's id. The names are
// string literals, so the copied pointers stay valid. The all-zero entry at the end is what
// getopt_long stops at; it is the 1 in the reserve.
std::vector<option> longOptionsOf(Program program) {
    std::vector<option> longOptions;
    longOptions.reserve(kOptions.size() + 1);
    for (const OptionRow& row : kOptions)
        if (row.programs & programBit(program))
            longOptions.push_back({row.name, row.hasArgument, nullptr, row.id});
    longOptions.push_back({nullptr, 0, nullptr, 0});
    return longOptions;
}

// The options that are for the station alone, or that it cannot do without.
OptionError stationError(const ProgramOptions& options) {
    // Looks at the options as given, because a value cannot tell whether it was set: "--settle 1"
    // equals the default. The test is for a beginning, since the words look like "--slots=GLOB".
    // "--port" would therefore also match "--ports"; ask only for names that do not begin another
    // one.
    const auto given = [&](std::string_view option) {
        return std::any_of(options.given.begin(), options.given.end(),
                           [&](const std::string& word) { return word.rfind(option, 0) == 0; });
    };
    if (options.watch && !options.ports.empty())
        return "--watch finds its ports in a directory; -p and --ports do not mix with it";
    if (!options.watch && (given("--slots") || given("--settle")))
        return "--slots and --settle are for --watch";
    // --watch sets station without any ports, so it has to be left out of this test.
    if (options.station && !options.watch && options.ports.empty())
        return "--station needs its ports: -p PORT -p PORT ... or --ports P1,P2,...";
    if (!options.station && (given("--ports") || given("--retry")))
        return "--ports and --retry are for --station";
    // This is reached by repeated -p; a list from --ports without --station has been refused just
    // above.
    if (!options.station && options.ports.size() > 1) return "more than one port needs --station";
    return std::nullopt;
}

// What follows the options: FIRMWARE and the positional form, or what
// --command-line holds. An empty error asks for the usage text.
OptionError takePositional(Program program, const Scan& scan, std::vector<std::string> positional,
                           int argc, bool optionsEnded) {
    ProgramOptions& options = scan.options;
    // From here on the words of --command-line take the place of the positional ones and pass
    // through the same checks.
    if (scan.commandLine) {
        if (!positional.empty())
            return "--command-line holds all the arguments; '" + positional.front() +
                   "' is one too many";
        positional = *scan.commandLine;
    }
    if (auto error = recordsOptionsError(options, scan.history, scan.historyArgument, positional))
        return error;
    // --history needs no FIRMWARE, so it leaves before the checks that ask for one. Its serial has
    // already been taken from the words.
    if (scan.history) return std::nullopt;
    // --watch DIR FIRMWARE: the word before the firmware (before none in
    // the window program, which downloads the saved one) is the directory.
    const bool window = program == Program::Window;
    // Counts the words expected after the directory. In the terminal program "--watch DIR fw.s3"
    // has 2 words, 1 more than expected, so the first is the directory; "--watch fw.s3" has 1,
    // which is the firmware. With --saved none is expected, so a single word is the directory. The
    // window program takes the first word as the directory whatever the count.
    const std::size_t firmwareWords = options.saved ? 0 : 1;
    if (scan.watchBare && !positional.empty() &&
        (window || positional.size() == firmwareWords + 1)) {
        options.watch = positional.front();
        // The directory must be gone before the checks below count the words; otherwise "--watch
        // DIR fw.s3" would be refused as a named option mixed with the positional form.
        positional.erase(positional.begin());
    }
    if (options.saved && !positional.empty())
        return "--saved downloads the saved firmware; '" + positional.front() +
               "' is one argument too many";
    // positional[0] is FIRMWARE, which both forms share; only the words after it belong to the
    // positional form.
    if (options.named && positional.size() > 1)
        return "named options do not mix with the positional form: '" + positional[1] +
               "' follows FIRMWARE";
    if (program == Program::Terminal && positional.empty() && !options.saved) {
        // A bare run used to download whatever the settings named.
        if (argc <= 1) return std::string();
        // Reached when there was something on the command line, such as "--json" alone; a run with
        // no arguments at all gets the usage text.
        return "no FIRMWARE given (--saved downloads the saved one)";
    }
    options.tokens.insert(options.tokens.end(), positional.begin(), positional.end());
    // A "--" on the real command line says nothing about words that came out of the --command-line
    // text, so it is not passed on for these.
    return positionalError(options.tokens, optionsEnded && !scan.commandLine);
}

}  // namespace

// Parses in three steps. The scan stores each option and checks its value alone, stationError
// checks the options against each other, and takePositional judges the words that are left. The
// first error ends the parse. getopt_long keeps its place in global variables, so two parses must
// not run at the same time.
ProgramOptions parseProgramOptions(Program program, const std::vector<std::string>& argv) {
    ProgramOptions options;
    const std::vector<option> longOptions = longOptionsOf(program);
    // getopt_long permutes its argument vector: give it a copy.
    std::vector<std::string> words =
        argv.empty() ? std::vector<std::string>{std::string(programName(program))} : argv;
    // These pointers lead into words, and so do optarg and Scan::historyArgument. words must not
    // be resized or reassigned until the parse is over. The null pointer at the end follows the
    // convention for argv.
    std::vector<char*> args;
    args.reserve(words.size() + 1);
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    Scan scan{.options = options, .commandLine = std::nullopt};
    optind = 0;  // a full new scan, also in a process that parsed before
    opterr = 0;  // the messages are ours
    for (;;) {
        int index = -1;
        // The leading ':' makes getopt_long return ':' for a missing value, which is how it is
        // told from an unknown option. The letters repeat the ids below 256 in OptionId, with a
        // ':' after those that take a value; a new short option has to be added in both places.
        const int id = getopt_long(argc, args.data(), ":hVp:b:q", longOptions.data(), &index);
        if (id == -1) break;
        if (isNamedForm(id)) options.named = true;
        // Recorded as it comes, with repeats and in order, and before its value is checked.
        if (auto word = longForm(id, optarg)) options.given.push_back(std::move(*word));
        if (const auto action = actionOf(id)) {
            options.action = *action;
            return options;
        }
        if (id == ':')
            return usageError(options,
                              std::string("option '") + args[optind - 1] + "' needs a value");
        OptionError error = takeOption(id, optarg, scan);
        if (error && error->empty()) {
            const std::string word = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                 : std::string(args[optind - 1]);
            error = "unknown option '" + word + "'";
        }
        if (error) return usageError(options, *error);
    }
    if (auto error = stationError(options)) return usageError(options, *error);
    // The program's name takes the first place, as in argv, so FIRMWARE is tokens[1]. words is
    // never empty, since an empty argv was replaced by the program's name.
    options.tokens = {words.front()};
    // "--" ends the options: what follows is a name, even one that starts with '-'.
    const bool optionsEnded = optind > 1 && std::string_view(args[optind - 1]) == "--";
    // getopt_long has moved the words that are not options behind the options, so they run from
    // optind to the end. The -1 leaves out the null pointer, from which no string can be built.
    if (auto error = takePositional(program, scan,
                                    std::vector<std::string>(args.begin() + optind, args.end() - 1),
                                    argc, optionsEnded))
        return usageError(options, *error);
    return options;
}

// Reads the settings file itself, because a loaded setting would already have lost the end of a
// text that is too long. A missing key is no error, and a text of exactly kMaxTextLength
// characters passes. If both texts are too long, only the port is reported.
std::optional<std::string> savedTextError(const std::filesystem::path& settingsFile) {
    const IniFile ini = IniFile::load(settingsFile);
    for (const char* key : {"Port", "Firmware"}) {
        const auto value = ini.get(kSettingsSection, key);
        if (value && value->size() > kMaxTextLength)
            return "the settings file's " + std::string(key) +
                   " is longer than 255 characters and would be cut; correct it in " +
                   settingsFile.string();
    }
    return std::nullopt;
}

// Puts the named options over the loaded settings for one run. For each setting it changes, it
// keeps the file's value and the run's value, so that restore can undo it. Call it once before
// restore: a second call would take the run's value for the file's, and the original would be
// lost. Fields of ctx.options are not recorded, and restore leaves them as they are.
void NamedSettings::apply(Context& ctx, const ProgramOptions& options) {
    AppSettings& s = ctx.settings;
    // file is a copy taken before the caller's assignment overwrites the setting. Returning run
    // lets the recording and the assignment stand in one statement, so neither can be forgotten.
    auto replace = [](auto& slot, auto file, auto run) {
        slot.emplace();
        slot->file = file;
        slot->run = run;
        return run;
    };
    if (options.saved) ctx.options.autoStart = true;
    // What is recorded is the port as portArgument gives it, not the word typed, because restore
    // compares it with the setting.
    if (options.port) s.port.set(replace(port_, s.port.get(), portArgument(*options.port)));
    if (options.adjust) s.adjustSettings = replace(adjust_, s.adjustSettings, uint16_t{1});
    if (options.log) s.logFile = replace(logFile_, s.logFile.load(), uint16_t{1});
    // --baud implies the faster rate; the rate itself travels in fasterRate, which stays empty for
    // --faster alone.
    if (options.faster || options.baud) s.use56kDl = replace(faster_, s.use56kDl, uint16_t{1});
    ctx.options.fasterRate = options.baud;
    // Only turned on here, never off, so a batch mode that was set before this call stays.
    if (options.batch) ctx.options.batchMode = true;
    if (options.timeoutFactor)
        s.timeoutFactor = replace(timeoutFactor_, s.timeoutFactor, *options.timeoutFactor);
    ctx.options.ignoreChecksums = options.ignoreChecksums;
    ctx.options.prodBlockFile = options.prodBlockFile;
    // Without --loader the path already in the context is kept.
    if (!options.loaderFile.empty()) ctx.options.loaderPath = options.loaderFile;
    ctx.options.skipUnchanged = options.skipUnchanged;
    ctx.options.verify = options.verify;
    ctx.options.noBackup = options.noBackup;
}

// Puts a file value back only where the setting still holds the run's value. With 0 in the file
// and --log given, logFile is 1 during the run and 0 again afterwards. A setting that was changed
// to something else in the meantime differs from the run's value and is kept. Settings that no
// option replaced have an empty slot and are not touched.
void NamedSettings::restore(Context& ctx) const {
    AppSettings& s = ctx.settings;
    if (port_ && s.port.get() == port_->run) s.port.set(port_->file);
    if (adjust_ && s.adjustSettings == adjust_->run) s.adjustSettings = adjust_->file;
    if (logFile_ && s.logFile == logFile_->run) s.logFile = logFile_->file;
    if (faster_ && s.use56kDl == faster_->run) s.use56kDl = faster_->file;
    if (timeoutFactor_ && s.timeoutFactor == timeoutFactor_->run)
        s.timeoutFactor = timeoutFactor_->file;
}

}  // namespace korvel
