#include "sim/sim_options.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <type_traits>

#include "download/flash_table.h"

namespace korvel::kvsim {
namespace {

template <typename T>
bool parseInteger(const std::string& text, T& value) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty()) return false;
    unsigned long long magnitude = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    if constexpr (std::is_signed_v<T>) {
        const auto limit = static_cast<unsigned long long>(std::numeric_limits<T>::max());
        if (magnitude > limit + (negative ? 1 : 0)) return false;
        value = negative ? static_cast<T>(-static_cast<long long>(magnitude))
                         : static_cast<T>(magnitude);
    } else {
        if (negative || magnitude > std::numeric_limits<T>::max()) return false;
        value = static_cast<T>(magnitude);
    }
    return true;
}

std::optional<std::vector<uint8_t>> readProdBlockFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return bytes;
}

}  // namespace

std::optional<std::vector<uint8_t>> parseHexBytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    int pending = -1;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ':' || c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (pending < 0) {
            pending = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(pending * 16 + digit));
            pending = -1;
        }
    }
    if (pending >= 0) return std::nullopt;
    return bytes;
}

std::string helpText() {
    return R"(Usage: kvsim [OPTION]...
Simulated Korvel GPS receiver on a pseudo-terminal: boot monitor (GDB remote
stub), flash loader and NOR flash. Prints the terminal's device path as the
first line of standard output and serves the tool until it is stopped.

Line and lifetime:
  --link PATH              also make PATH a symbolic link to the device
  --once                   end when the tool closes the line after it has sent
                           something (a close right after a rate switch
                           command is awaited as a reopen); default: keep
                           serving, each new session starts a freshly powered
                           receiver at the boot monitor
  --start-loader           power on with the flash loader already running
                           (no upload needed; for tests of loader commands)
  --pace                   send and take bytes at the line rate (10 bits per
                           byte) and take real time for erasing (0.7 s per
                           sector) and programming (9 us per byte)
  --stats FILE             write line statistics as JSON at exit; with --pace
                           and no --stats they go to standard error. Field
                           lower_bound_seconds: the line time of every byte
                           both ways, the flash time not hidden behind the
                           line and the tool's fixed pauses (50 ms after
                           opening, 250 ms after a rate switch command)
  --trace FILE             transcript of both directions ("> " tool to
                           receiver, "< " receiver to tool, "# " events)
  --write-loader PATH      write the simulated flash loader (flashldr.rec) and
                           exit
  --write-firmware PATH    write a sample new-style firmware file (S3) and exit;
                           --firmware-size N (default 524288) and
                           --firmware-seed N vary it
  --inspect FLASH          describe a flash dump (--flash-out) and exit: the
                           production block, the clock word and, with
                           --firmware FILE, whether the rest equals that file;
                           exit status 0 when all of it holds, else 3

Receiver:
  --flash-id ID            flash identifier (default 0x000122BA, AMD 4Mbit
                           bottom boot); any device of the flash table
  --flash-in FILE          initial flash content (binary, from the flash
                           base 0x0A000000); default: erased
  --flash-out FILE         write the flash content there after "G" or "r" and
                           at exit (replaced atomically)
  --prod-block HEX|erased  production block written into flash at start:
                           hexadecimal bytes (blanks allowed, padded with FF
                           to 64 bytes) or "erased" (64 times FF)
  --prod-block-file FILE   the same from a binary file
  --prod-block-addr ADDR   where the production block lives ("Ep" answer; 0:
                           none). Default: the 64 bytes in front of the
                           parameter-block marker of the firmware in flash,
                           else 0x0A0003C0
  --build-date TEXT        firmware build date for "B" (default "Feb 26 2002")
  --build-time TEXT        firmware build time for "B" (default "10:48:06")
  --legacy-clock N         legacy clock readout for "C" (default 96000)
  --rtc-hz HZ              real-time clock frequency for "j"/"J", counted
                           against real elapsed time (default 32768)
  --report-interval MS     pause between the report lines of a failed
                           self-test (default 500)

Faults (PATTERN: a monitor packet text, exact or a prefix ending in '*' such
as 'M*', or a loader command such as Es, 0, G; matched against the program
that is running; options may be repeated):
  --nak PATTERN            refuse the packet with "-"
  --bad-checksum PATTERN   send the reply with a wrong checksum
  --reply PATTERN=TEXT     answer the packet with TEXT
  --silent-after PATTERN[@N]   answer the Nth match (default 1st), then stay
                           silent until the next session
  --hangup-after PATTERN[@N]   drop the line when the Nth match arrives
                           (kvsim then ends)
  --hangup-after-bytes N   drop the line when the Nth byte from the tool
                           arrives (it is not handled)
  --bad-checksum-sector N  "ES" answers a wrong checksum inside sector N
  --short-prod-block N     "D" sends only the first N bytes and no end mark
  --prod-block-ack BYTE    send BYTE (a character or a number) after the 64
                           production-block bytes instead of "%"
  --no-56k                 answer "N" to the 56K query; "X" is then ignored
  --switch-to-rate RATE    every rate command ("X", "P", "Q", "S") switches the
                           receiver's UART to RATE (+-2 %) instead of its window
  --fail-selftest N        self-test N answers "#" and report lines, repeated
                           every report interval until the session ends
  --noise SEED             inject junk bytes (never + - $ % # Y N) only where
                           the tool discards bytes: before a packet's
                           acknowledgement, between it and the reply's "$",
                           before the loader's first "%", before "Y"/"N",
                           before a self-test's "%"/"#", and before the end
                           mark of every loader command except "D" and "B"
                           (after its fixed-size answer)

  -h, --help               this text
  -V, --version            the version and exit

Exit status: 0 after a normal end (signal, --once, hang-up fault), 1 when the
terminal or a file could not be set up, 2 for a wrong command line.
)";
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine result;
    SimOptions& o = result.options;
    for (std::size_t i = 0; i < arguments.size() && result.error.empty(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        auto fail = [&](const std::string& why) {
            result.error = name + ": " + why;
            return false;
        };
        auto value = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= arguments.size()) return fail("needs a value");
            out = arguments[++i];
            return true;
        };
        std::string text;
        auto integer = [&](auto& out) {
            if (!value(text)) return false;
            if (!parseInteger(text, out)) return fail("not a number: " + text);
            return true;
        };
        if (name == "-h" || name == "--help") {
            result.help = true;
        } else if (name == "-V" || name == "--version") {
            result.version = true;
        } else if (name == "--link") {
            value(o.linkPath);
        } else if (name == "--once") {
            o.once = true;
        } else if (name == "--pace") {
            o.pace = true;
        } else if (name == "--stats") {
            value(o.statsPath);
        } else if (name == "--trace") {
            value(o.tracePath);
        } else if (name == "--start-loader") {
            o.startInLoader = true;
        } else if (name == "--write-loader") {
            value(result.writeLoaderPath);
        } else if (name == "--write-firmware") {
            value(result.writeFirmwarePath);
        } else if (name == "--firmware-size") {
            integer(result.firmwareSize);
        } else if (name == "--firmware-seed") {
            integer(result.firmwareSeed);
        } else if (name == "--inspect") {
            value(result.inspectPath);
        } else if (name == "--firmware") {
            value(result.firmwarePath);
        } else if (name == "--flash-id") {
            if (integer(o.flashId) && flashSectorCount(o.flashId) == 0)
                fail("not a device of the flash table");
        } else if (name == "--flash-in") {
            value(o.flashIn);
        } else if (name == "--flash-out") {
            value(o.flashOut);
        } else if (name == "--prod-block") {
            if (value(text)) {
                if (text == "erased") {
                    o.prodBlock = std::vector<uint8_t>(64, 0xFF);
                } else if (auto bytes = parseHexBytes(text); bytes && bytes->size() <= 64) {
                    bytes->resize(64, 0xFF);
                    o.prodBlock = std::move(*bytes);
                } else {
                    fail("expects up to 64 hexadecimal bytes or \"erased\"");
                }
            }
        } else if (name == "--prod-block-file") {
            if (value(text)) {
                auto bytes = readProdBlockFile(text);
                if (!bytes) {
                    fail("cannot read " + text);
                } else {
                    bytes->resize(64, 0xFF);
                    o.prodBlock = std::move(*bytes);
                }
            }
        } else if (name == "--prod-block-addr") {
            uint32_t address = 0;
            if (integer(address)) o.prodBlockAddress = address;
        } else if (name == "--build-date") {
            value(o.buildDate);
        } else if (name == "--build-time") {
            value(o.buildTime);
        } else if (name == "--legacy-clock") {
            integer(o.legacyClock);
        } else if (name == "--rtc-hz") {
            if (value(text)) {
                try {
                    std::size_t used = 0;
                    o.rtcHz = std::stod(text, &used);
                    if (used != text.size() || !(o.rtcHz >= 0)) fail("not a frequency: " + text);
                } catch (const std::exception&) {
                    fail("not a frequency: " + text);
                }
            }
        } else if (name == "--report-interval") {
            uint32_t ms = 0;
            if (integer(ms)) o.reportInterval = std::chrono::milliseconds(ms);
        } else if (name == "--nak") {
            if (value(text)) o.nak.push_back(text);
        } else if (name == "--bad-checksum") {
            if (value(text)) o.badChecksum.push_back(text);
        } else if (name == "--reply") {
            if (value(text)) {
                const auto eq = text.find('=');
                if (eq == std::string::npos || eq == 0)
                    fail("expects PATTERN=TEXT");
                else
                    o.replies.emplace_back(text.substr(0, eq), text.substr(eq + 1));
            }
        } else if (name == "--silent-after") {
            if (value(text)) o.silentAfter.push_back(text);
        } else if (name == "--hangup-after") {
            if (value(text)) o.hangupAfter.push_back(text);
        } else if (name == "--hangup-after-bytes") {
            uint64_t count = 0;
            if (integer(count)) o.hangupAfterBytes = count;
        } else if (name == "--bad-checksum-sector") {
            int sector = 0;
            if (integer(sector)) o.badChecksumSectors.push_back(sector);
        } else if (name == "--short-prod-block") {
            int count = 0;
            if (integer(count)) {
                if (count < 0 || count > 64)
                    fail("expects 0 to 64");
                else
                    o.shortProdBlock = count;
            }
        } else if (name == "--prod-block-ack") {
            if (value(text)) {
                uint32_t number = 0;
                if (text.size() == 1)
                    o.prodBlockAck = static_cast<uint8_t>(text[0]);
                else if (parseInteger(text, number) && number <= 0xFF)
                    o.prodBlockAck = static_cast<uint8_t>(number);
                else
                    fail("expects one character or a byte value");
            }
        } else if (name == "--no-56k") {
            o.no56k = true;
        } else if (name == "--switch-to-rate") {
            uint32_t rate = 0;
            if (integer(rate)) o.switchToRate = rate;
        } else if (name == "--fail-selftest") {
            int test = 0;
            if (integer(test)) {
                if (test < 0 || test > 9)
                    fail("expects 0 to 9");
                else
                    o.failSelfTests.push_back(test);
            }
        } else if (name == "--noise") {
            uint64_t seed = 0;
            if (integer(seed)) o.noiseSeed = seed;
        } else {
            result.error = "unknown option " + arguments[i];
        }
        if (inlineValue && result.error.empty() &&
            (name == "--once" || name == "--pace" || name == "--no-56k" ||
             name == "--start-loader" || name == "--help" || name == "--version"))
            result.error = name + ": takes no value";
    }
    return result;
}

}  // namespace korvel::kvsim
