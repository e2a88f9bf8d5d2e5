// SPDX-License-Identifier: MIT
#include "sim/sim_options.h"

#include <cctype>
#include <charconv>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "sim/flash_chips.h"

namespace korvel::kvsim {
namespace {

// Accepts decimal or 0x hexadecimal with an optional minus sign in front, so "-0x10" is -16. The
// whole text must be a number that fits T; otherwise value is left as it was.
template <typename T>
bool parseInteger(const std::string& text, T& value) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    int base = 10;
    // from_chars does not know the 0x prefix, so it is removed here. A bare "0x" is not longer
    // than two characters, stays decimal and fails at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    // Reached with empty text or a lone minus sign.
    if (digits.empty()) return false;
    unsigned long long magnitude = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // The end test refuses trailing text such as "12k"; ec reports a missing digit or a magnitude
    // beyond unsigned long long. A second minus sign fails too, because the target is unsigned.
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    if constexpr (std::is_signed_v<T>) {
        // The negative range reaches one further than the positive: for a 32-bit int, -2147483648
        // is accepted and 2147483648 is not.
        const auto limit = static_cast<unsigned long long>(std::numeric_limits<T>::max());
        if (magnitude > limit + (negative ? 1 : 0)) return false;
        // The negation is done in long long, because the magnitude 2147483648 does not fit a
        // 32-bit int.
        value = negative ? static_cast<T>(-static_cast<long long>(magnitude))
                         : static_cast<T>(magnitude);
    } else {
        // Any minus sign is refused for unsigned types, even in "-0".
        if (negative || magnitude > std::numeric_limits<T>::max()) return false;
        value = static_cast<T>(magnitude);
    }
    return true;
}

// stod throws on text without a number and on values out of range; both become false. hz may
// already be changed when the result is false, as with "12x", which stores 12.
bool parseFrequency(const std::string& text, double& hz) {
    try {
        std::size_t used = 0;
        hz = std::stod(text, &used);
        // stod stops at the first character it cannot use, so the count has to be compared to
        // refuse "32768Hz".
        return used == text.size() && hz >= 0;  // false for NaN too
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::vector<uint8_t>> readProdBlockFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Stream buffer iterators deliver raw bytes; formatted reading would skip those that look like
    // white space. An empty file gives an empty vector, not nullopt.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return bytes;
}

}  // namespace

// Pairs hexadecimal digits into bytes and skips blanks, colons and hyphens wherever they stand:
// "DE:f0-c a" gives DE F0 CA. Another character or an odd number of digits gives nullopt, empty
// text an empty vector.
std::optional<std::vector<uint8_t>> parseHexBytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    // The high digit waiting for its partner, or -1 when the next digit starts a new byte.
    int pending = -1;
    for (const char c : text) {
        // The cast is needed because the <cctype> functions are undefined for negative values,
        // which a signed char above 0x7F would yield.
        if (std::isspace(static_cast<unsigned char>(c)) || c == ':' || c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (pending < 0) {
            pending = digit;
        } else {
            // "A" followed by "5" gives 10 * 16 + 5 = 165, that is 0xA5.
            bytes.push_back(static_cast<uint8_t>(pending * 16 + digit));
            pending = -1;
        }
    }
    if (pending >= 0) return std::nullopt;
    return bytes;
}

namespace {

// What an option's action works on: the command line being filled and the
// option's value (empty for a flag).
struct OptionValue {
    // Both references point into parseCommandLine, so an OptionValue must not be kept beyond the
    // action's call.
    ParsedCommandLine& command;
    const std::string& text;
    // Set through fail; parseCommandLine puts the option's name in front of it.
    std::string problem;

    // Hands out changeable options from a const function, since constness does not reach through
    // the reference.
    SimOptions& sim() const { return command.options; }
    // Returns false so that an action can end with "return v.fail(...)" or chain it after ||.
    bool fail(std::string why) {
        problem = std::move(why);
        return false;
    }
    template <typename T>
    bool number(T& out) {
        return parseInteger(text, out) || fail("not a number: " + text);
    }
    // Preferred over the plain version for optional fields. It parses into a local first, so a bad
    // number leaves the field empty rather than set to 0.
    template <typename T>
    bool number(std::optional<T>& out) {
        T parsed{};
        if (!number(parsed)) return false;
        out = parsed;
        return true;
    }
    // Both limits are inclusive and must have the type of the optional's value, or T cannot be
    // deduced. range is the message for a value outside them, not for text that is no number.
    template <typename T>
    bool numberIn(T low, T high, std::optional<T>& out, const char* range) {
        T parsed{};
        if (!number(parsed)) return false;
        if (parsed < low || parsed > high) return fail(range);
        out = parsed;
        return true;
    }
    // Shorter blocks are padded as erased flash.
    bool productionBlock(std::vector<uint8_t> bytes) {
        // resize also cuts: of a longer file given to --prod-block-file the first 64 bytes count,
        // while --prod-block refuses longer text before it gets here.
        bytes.resize(64, 0xFF);
        sim().prodBlock = std::move(bytes);
        return true;
    }
};

// The field a member pointer names, in the receiver's options or in the
// command line's own results.
template <typename Owner, typename T>
T& field(OptionValue& v, T Owner::*member) {
    // The choice has to be made at compile time: a member pointer of one class cannot be applied
    // to an object of the other, so the branch not taken must be discarded.
    if constexpr (std::is_same_v<Owner, SimOptions>)
        return v.command.options.*member;
    else
        return v.command.*member;
}

// The actions most options share.
template <auto member>
bool storeText(OptionValue& v) {
    // The field is a template argument, so each use becomes an ordinary function that fits
    // Option::apply. When the option is repeated, the last text wins.
    field(v, member) = v.text;
    return true;
}
template <auto member>
bool setFlag(OptionValue& v) {
    field(v, member) = true;
    return true;
}
// Repeated options add up in command line order.
template <auto member>
bool appendText(OptionValue& v) {
    field(v, member).push_back(v.text);
    return true;
}
// The field's type selects the overload of number: a plain field is overwritten, an optional one
// becomes set.
template <auto member>
bool storeNumber(OptionValue& v) {
    return v.number(field(v, member));
}

// Rows of one group must stay together in kOptions, because helpText prints a heading whenever the
// group changes.
enum class Group { Line, Receiver, Faults, Program };

// One row drives both parsing and help, so an option cannot be accepted under one name and
// described under another.
struct Option {
    Group group;
    const char* name;
    const char* shortName;  // nullptr: none
    // Also decides the parsing: with a text here the option consumes a value, with nullptr a value
    // given by "=" is an error.
    const char* argument;   // nullptr: a flag, which takes no value
    // Help lines, split by '\n'; nullptr: described in another option's help.
    const char* help;
    // A plain function pointer, so lambdas in the table must not capture anything. On false the
    // action has to have set problem, or the message ends after the option's name.
    bool (*apply)(OptionValue&);
};

// Program has no heading of its own; the empty text leaves just the blank line that helpText puts
// before a group.
const char* heading(Group group) {
    switch (group) {
        case Group::Line:
            return "Line and lifetime:\n";
        case Group::Receiver:
            return "Receiver:\n";
        case Group::Faults:
            return "Faults (PATTERN: a monitor packet text, exact or a prefix ending in '*' such\n"
                   "as 'M*', or a loader command such as Es, 0, G; matched against the program\n"
                   "that is running; options may be repeated):\n";
        case Group::Program:
            break;
    }
    return "";
}

constexpr std::string_view kUsage =
    "Usage: kvsim [OPTION]...\n"
    "Simulated Korvel GPS receiver on a pseudo-terminal: boot monitor (GDB remote\n"
    "stub), flash loader and NOR flash. Prints the terminal's device path as the\n"
    "first line of standard output and serves the tool until it is stopped.\n";

constexpr std::string_view kExitStatus =
    "Exit status: 0 after a normal end (signal, --once, hang-up fault), 1 when the\n"
    "terminal or a file could not be set up, 2 for a wrong command line.\n";

// The order of the rows is the order of the help text. Names must be unique, since findOption
// returns the first match.
const Option kOptions[] = {
    {Group::Line, "--link", nullptr, "PATH", "also make PATH a symbolic link to the device",
     storeText<&SimOptions::linkPath>},
    {Group::Line, "--once", nullptr, nullptr,
     "end when the tool closes the line after it has sent\n"
     "something (a close right after a rate switch\n"
     "command is awaited as a reopen); default: keep\n"
     "serving, each new session starts a freshly powered\n"
     "receiver at the boot monitor",
     setFlag<&SimOptions::once>},
    {Group::Line, "--start-loader", nullptr, nullptr,
     "power on with the flash loader already running\n"
     "(no upload needed; for tests of loader commands)",
     setFlag<&SimOptions::startInLoader>},
    {Group::Line, "--pace", nullptr, nullptr,
     "send and take bytes at the line rate (10 bits per\n"
     "byte) and take real time for erasing (0.7 s per\n"
     "sector) and programming (9 us per byte)",
     setFlag<&SimOptions::pace>},
    {Group::Line, "--stats", nullptr, "FILE",
     "write line statistics as JSON at exit; with --pace\n"
     "and no --stats they go to standard error. Field\n"
     "lower_bound_seconds: the line time of every byte\n"
     "both ways, the flash time not hidden behind the\n"
     "line and the tool's fixed pauses (50 ms after\n"
     "opening, 250 ms after a rate switch command)",
     storeText<&SimOptions::statsPath>},
    {Group::Line, "--trace", nullptr, "FILE",
     "transcript of both directions (\"> \" tool to\n"
     "receiver, \"< \" receiver to tool, \"# \" events)",
     storeText<&SimOptions::tracePath>},
    {Group::Line, "--write-loader", nullptr, "PATH",
     "write the simulated flash loader (flashldr.rec) and\n"
     "exit",
     storeText<&ParsedCommandLine::writeLoaderPath>},
    {Group::Line, "--write-firmware", nullptr, "PATH",
     "write a sample new-style firmware file (S3) and exit;\n"
     "--firmware-size N (default 524288) and\n"
     "--firmware-seed N vary it",
     storeText<&ParsedCommandLine::writeFirmwarePath>},
    {Group::Line, "--firmware-size", nullptr, "N", nullptr,
     storeNumber<&ParsedCommandLine::firmwareSize>},
    {Group::Line, "--firmware-seed", nullptr, "N", nullptr,
     storeNumber<&ParsedCommandLine::firmwareSeed>},
    {Group::Line, "--inspect", nullptr, "FLASH",
     "describe a flash dump (--flash-out) and exit: the\n"
     "production block, the clock word and, with\n"
     "--firmware FILE, whether the rest equals that file;\n"
     "exit status 0 when all of it holds, else 3",
     storeText<&ParsedCommandLine::inspectPath>},
    {Group::Line, "--firmware", nullptr, "FILE", nullptr,
     storeText<&ParsedCommandLine::firmwarePath>},

    {Group::Receiver, "--flash-id", nullptr, "ID",
     "flash identifier (default 0x000122BA, AMD 4Mbit\n"
     "bottom boot); any device of the flash table",
     [](OptionValue& v) {
         // The number is stored before the chip table is asked, so an unknown chip leaves its
         // identifier in flashId next to the error; callers must look at the error first.
         return v.number(v.sim().flashId) && (!chipSectorSizes(v.sim().flashId).empty() ||
                                              v.fail("not a device of the flash table"));
     }},
    {Group::Receiver, "--flash-in", nullptr, "FILE",
     "initial flash content (binary, from the flash\n"
     "base 0x0A000000); default: erased",
     storeText<&SimOptions::flashIn>},
    {Group::Receiver, "--flash-out", nullptr, "FILE",
     "write the flash content there after \"G\" or \"r\" and\n"
     "at exit (replaced atomically)",
     storeText<&SimOptions::flashOut>},
    {Group::Receiver, "--prod-block", nullptr, "HEX|erased",
     "production block written into flash at start:\n"
     "hexadecimal bytes (blanks allowed, padded with FF\n"
     "to 64 bytes) or \"erased\" (64 times FF)",
     [](OptionValue& v) {
         // An empty vector is padded to 64 bytes of 0xFF, which is what erased flash reads.
         if (v.text == "erased") return v.productionBlock({});
         auto bytes = parseHexBytes(v.text);
         // Empty text passes this test and has the same effect as "erased".
         if (!bytes || bytes->size() > 64)
             return v.fail("expects up to 64 hexadecimal bytes or \"erased\"");
         return v.productionBlock(std::move(*bytes));
     }},
    {Group::Receiver, "--prod-block-file", nullptr, "FILE", "the same from a binary file",
     [](OptionValue& v) {
         auto bytes = readProdBlockFile(v.text);
         return bytes ? v.productionBlock(std::move(*bytes)) : v.fail("cannot read " + v.text);
     }},
    {Group::Receiver, "--prod-block-addr", nullptr, "ADDR",
     "where the production block lives (\"Ep\" answer; 0:\n"
     "none). Default: the 64 bytes in front of the\n"
     "parameter-block marker of the firmware in flash,\n"
     "else 0x0A0003C0",
     storeNumber<&SimOptions::prodBlockAddress>},
    {Group::Receiver, "--build-date", nullptr, "TEXT",
     "firmware build date for \"B\" (default \"Feb 26 2002\")", storeText<&SimOptions::buildDate>},
    {Group::Receiver, "--build-time", nullptr, "TEXT",
     "firmware build time for \"B\" (default \"10:48:06\")", storeText<&SimOptions::buildTime>},
    {Group::Receiver, "--legacy-clock", nullptr, "N",
     "legacy clock readout for \"C\" (default 96000)", storeNumber<&SimOptions::legacyClock>},
    {Group::Receiver, "--rtc-hz", nullptr, "HZ",
     "real-time clock frequency for \"j\"/\"J\", counted\n"
     "against real elapsed time (default 32768)",
     [](OptionValue& v) {
         return parseFrequency(v.text, v.sim().rtcHz) || v.fail("not a frequency: " + v.text);
     }},
    {Group::Receiver, "--report-interval", nullptr, "MS",
     "pause between the report lines of a failed\n"
     "self-test (default 500)",
     [](OptionValue& v) {
         // Being unsigned, it makes parseInteger refuse a negative pause.
         uint32_t ms = 0;
         if (!v.number(ms)) return false;
         v.sim().reportInterval = std::chrono::milliseconds(ms);
         return true;
     }},

    {Group::Faults, "--nak", nullptr, "PATTERN", "refuse the packet with \"-\"",
     appendText<&SimOptions::nak>},
    {Group::Faults, "--bad-checksum", nullptr, "PATTERN", "send the reply with a wrong checksum",
     appendText<&SimOptions::badChecksum>},
    {Group::Faults, "--reply", nullptr, "PATTERN=TEXT", "answer the packet with TEXT",
     [](OptionValue& v) {
         // The first "=" divides the two parts, so TEXT may hold more of them: "M*=OK=1" answers
         // M* with "OK=1". TEXT may be empty, PATTERN may not.
         const auto eq = v.text.find('=');
         if (eq == std::string::npos || eq == 0) return v.fail("expects PATTERN=TEXT");
         v.sim().replies.emplace_back(v.text.substr(0, eq), v.text.substr(eq + 1));
         return true;
     }},
    {Group::Faults, "--silent-after", nullptr, "PATTERN[@N]",
     "answer the Nth match (default 1st), then stay\n"
     "silent until the next session",
     appendText<&SimOptions::silentAfter>},
    {Group::Faults, "--hangup-after", nullptr, "PATTERN[@N]",
     "drop the line when the Nth match arrives\n"
     "(kvsim then ends)",
     appendText<&SimOptions::hangupAfter>},
    {Group::Faults, "--hangup-after-bytes", nullptr, "N",
     "drop the line when the Nth byte from the tool\n"
     "arrives (it is not handled)",
     storeNumber<&SimOptions::hangupAfterBytes>},
    {Group::Faults, "--bad-checksum-sector", nullptr, "N",
     "\"ES\" answers a wrong checksum inside sector N",
     [](OptionValue& v) {
         // Parsed into a local because the option may be repeated and the field is a list.
         int sector = 0;
         if (!v.number(sector)) return false;
         v.sim().badChecksumSectors.push_back(sector);
         return true;
     }},
    {Group::Faults, "--cut-erase", nullptr, "N",
     "the Nth sector erase (\"Ee\" or \"EE\") stops half way, as\n"
     "at a power loss: the sector's first half reads erased,\n"
     "the rest keeps its bits; then the line drops (kvsim\n"
     "then ends)",
     [](OptionValue& v) {
         // Counting starts at 1, so 0 is refused. The upper limit is the type's own and is there
         // because numberIn takes two.
         return v.numberIn(1, std::numeric_limits<int>::max(), v.sim().cutErase,
                           "expects a count from 1");
     }},
    {Group::Faults, "--short-prod-block", nullptr, "N",
     "\"D\" sends only the first N bytes and no end mark",
     [](OptionValue& v) { return v.numberIn(0, 64, v.sim().shortProdBlock, "expects 0 to 64"); }},
    {Group::Faults, "--prod-block-ack", nullptr, "BYTE",
     "send BYTE (a character or a number) after the 64\n"
     "production-block bytes instead of \"%\"",
     [](OptionValue& v) {
         uint32_t number = 0;
         // A single character stands for itself, even a digit: "5" sends 0x35. Byte value 5 has to
         // be written as "05" or "0x5". Numbers above 0xFF are refused.
         if (v.text.size() == 1)
             v.sim().prodBlockAck = static_cast<uint8_t>(v.text[0]);
         else if (parseInteger(v.text, number) && number <= 0xFF)
             v.sim().prodBlockAck = static_cast<uint8_t>(number);
         else
             return v.fail("expects one character or a byte value");
         return true;
     }},
    {Group::Faults, "--no-56k", nullptr, nullptr,
     "answer \"N\" to the 56K query; \"X\" is then ignored", setFlag<&SimOptions::no56k>},
    {Group::Faults, "--switch-to-rate", nullptr, "RATE",
     "every rate command (\"X\", \"P\", \"Q\", \"S\") switches the\n"
     "receiver's UART to RATE (+-2 %) instead of its window",
     storeNumber<&SimOptions::switchToRate>},
    {Group::Faults, "--fail-selftest", nullptr, "N",
     "self-test N answers \"#\" and report lines, repeated\n"
     "every report interval until the session ends",
     [](OptionValue& v) {
         // numberIn fills an optional, so the value passes through one before it joins the list.
         std::optional<int> test;
         if (!v.numberIn(0, 9, test, "expects 0 to 9")) return false;
         v.sim().failSelfTests.push_back(*test);
         return true;
     }},
    {Group::Faults, "--noise", nullptr, "SEED",
     "inject junk bytes (never + - $ % # Y N) only where\n"
     "the tool discards bytes: before a packet's\n"
     "acknowledgement, between it and the reply's \"$\",\n"
     "before the loader's first \"%\", before \"Y\"/\"N\",\n"
     "before a self-test's \"%\"/\"#\", and before the end\n"
     "mark of every loader command except \"D\" and \"B\"\n"
     "(after its fixed-size answer)",
     storeNumber<&SimOptions::noiseSeed>},

    {Group::Program, "--help", "-h", nullptr, "this text", setFlag<&ParsedCommandLine::help>},
    {Group::Program, "--version", "-V", nullptr, "the version and exit",
     setFlag<&ParsedCommandLine::version>},
};

// Names must match in full; abbreviations are not tried. The result points into the static table
// and stays valid, nullptr means unknown. The shortName test comes first because a string_view
// must not be compared with a null pointer.
const Option* findOption(std::string_view name) {
    for (const Option& option : kOptions)
        if (name == option.name || (option.shortName && name == option.shortName)) return &option;
    return nullptr;
}

// "  --name ARG" padded to the help column, or three blanks after a longer one.
void appendOptionHelp(std::string& out, const Option& option) {
    // The width in characters before the help text, for first and following lines alike.
    constexpr std::size_t kHelpColumn = 27;
    std::string left = "  ";
    if (option.shortName) left = left + option.shortName + ", ";
    left += option.name;
    if (option.argument) left = left + " " + option.argument;
    // "  --link PATH" has 13 characters and gets 14 blanks, reaching column 27. At 25 characters
    // two blanks still remain; "  --silent-after PATTERN[@N]" has 28, so its text starts after
    // three blanks and stands further right.
    left.append(left.size() + 2 <= kHelpColumn ? kHelpColumn - left.size() : 3, ' ');
    out += left;
    // help must not be null here; helpText leaves out such rows before calling.
    for (const char c : std::string_view(option.help)) {
        out += c;
        if (c == '\n') out.append(kHelpColumn, ' ');
    }
    out += '\n';
}

}  // namespace

std::string helpText() {
    std::string text(kUsage);
    // Starts empty, and an empty optional differs from every group, so the first row prints its
    // heading as well.
    std::optional<Group> group;
    for (const Option& option : kOptions) {
        // Skipped before the group is compared, so a row without help cannot bring out a heading.
        if (!option.help) continue;
        if (option.group != group) {
            text += "\n";
            text += heading(option.group);
            group = option.group;
        }
        appendOptionHelp(text, option);
    }
    return text + "\n" + std::string(kExitStatus);
}

// Works from left to right and stops at the first error. What earlier options stored stays in the
// result, so a caller must check error before using the rest.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine result;
    for (std::size_t i = 0; i < arguments.size() && result.error.empty(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;
        // Only words that begin with "--" are split, at their first "=": "--reply=M*=OK" leaves
        // the value "M*=OK". A short option such as "-h=x" stays whole and is then unknown.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        const Option* option = findOption(name);
        std::string text;
        if (!option) {
            result.error = "unknown option " + arguments[i];
        } else if (!option->argument && inlineValue) {
            // inlineValue is set even when nothing follows the "=", so "--once=" is refused too.
            result.error = name + ": takes no value";
        } else if (option->argument && !inlineValue && i + 1 >= arguments.size()) {
            result.error = name + ": needs a value";
        } else {
            // The next argument is taken whatever it looks like: "--link --once" makes "--once"
            // the path. Advancing i keeps the loop from reading the value as an option.
            if (option->argument) text = inlineValue ? *inlineValue : arguments[++i];
            // text is declared outside this branch, so the reference in value holds while apply
            // runs.
            OptionValue value{result, text, {}};
            if (!option->apply(value)) result.error = name + ": " + value.problem;
        }
    }
    return result;
}

}  // namespace korvel::kvsim
