// SPDX-License-Identifier: MIT
#include "sim/flash_loader.h"

#include <algorithm>
#include <cstdio>

#include "sim/loader_protocol.h"

namespace korvel::kvsim {
namespace {

// Indexed by the digit of the self-test command, so it needs an entry for each of 0 to 9.
constexpr const char* kSelfTestNames[10] = {"MON UP", "FLASH", "SRAM", "GSP", "-",
                                            "-",      "-",     "-",    "-",   "-"};

// Typical datasheet timing of the flash families of the device table: a
// sector erase takes 0.7 s whatever the sector's size (the small boot
// sectors too), programming 9 us per byte.
constexpr auto kSectorEraseTime = std::chrono::milliseconds(700);
constexpr auto kProgramTimePerByte = std::chrono::microseconds(9);

// erasedBytes is 0 when the address lay outside the flash: nothing to do.
std::chrono::nanoseconds eraseTime(uint32_t erasedBytes) {
    return erasedBytes == 0 ? std::chrono::nanoseconds::zero()
                            : std::chrono::nanoseconds(kSectorEraseTime);
}

// Arguments of the two-letter commands.
int argumentCount(char second) {
    switch (second) {
        case 's':
        case 'b':
        case 'c':
        case 'S':
            return 2;
        case 'e':
        case 'E':
        case 'f':
            return 1;
        case 'i':
        case 'p':
        case 'W':
            return 0;
        default:
            // 0 is a valid count, so an unknown letter needs a negative one; feed() then drops
            // both letters.
            return -1;
    }
}

}  // namespace

// All four are kept as references and must outlive the loader. The receiver is shared state:
// commands change its program, flash and clock start in place.
FlashLoader::FlashLoader(Receiver& receiver, FaultPlan& faults, Line& line,
                         const SimOptions& options)
    : receiver_(receiver), faults_(faults), line_(line), options_(options) {}

void FlashLoader::boot(bool announce) {
    pending_.clear();
    incoming_.clear();
    receivingBlock_ = false;
    // Needed before anything else can work, since feed() ignores every byte while a failed test is
    // set.
    failedTest_.reset();
    reportCount_ = 0;
    if (announce) {
        line_.noise();
        line_.send("%");
    }
}

// Collects bytes until a command is complete, then runs it. Bytes are either raw "Ef" data,
// counted by length and never read as letters, or part of pending_, which holds at most one
// command.
void FlashLoader::feed(uint8_t byte) {
    if (failedTest_) return;  // the report loop no longer listens
    if (receivingBlock_) {
        incoming_.push_back(byte);
        if (incoming_.size() < incomingLength_) return;
        // Cleared before the block is executed, so that the next byte starts a new command.
        receivingBlock_ = false;
        const uint32_t args[1] = {incomingLength_};
        execute("Ef", args);
        return;
    }
    pending_ += static_cast<char>(byte);
    const char first = pending_[0];
    std::string name;
    int argc = 0;
    if (first == 'E') {
        // An "E" alone is not yet a command; its second letter decides how many arguments follow.
        if (pending_.size() < 2) return;
        argc = argumentCount(pending_[1]);
        if (argc < 0) {  // unknown: the loader drops it
            pending_.clear();
            return;
        }
        name = pending_.substr(0, 2);
    } else if (std::string_view("OXPQSDBCjJrG0123456789").find(first) != std::string_view::npos) {
        name = pending_.substr(0, 1);
    } else {
        // A byte that starts no command is dropped by itself, and the next one is tried as a first
        // letter.
        pending_.clear();
        return;
    }
    const auto count = static_cast<std::size_t>(argc);
    // "Es" with two arguments runs once 2 + 4 * 2 = 10 bytes are in; a one-letter command has no
    // arguments and runs at once.
    if (pending_.size() < name.size() + 4 * count) return;
    uint32_t args[2] = {0, 0};
    const auto* argumentBytes = reinterpret_cast<const uint8_t*>(pending_.data()) + name.size();
    for (std::size_t i = 0; i < count; ++i)
        args[i] = argumentValue(std::span<const uint8_t, 4>(argumentBytes + 4 * i, 4));
    // Only after the arguments are decoded, because argumentBytes points into this string.
    pending_.clear();
    if (name == "Ef") {
        if (args[0] > kMaxBlockLength) {  // would overrun the loader's RAM
            receiver_.program = Program::Silent;
            return;
        }
        incomingLength_ = args[0];
        incoming_.clear();
        incoming_.reserve(incomingLength_);
        // An empty block has no data byte to trigger execution later, so it falls through and
        // executes now.
        if (incomingLength_ > 0) {
            receivingBlock_ = true;
            return;
        }
    }
    execute(name, args);
}

void FlashLoader::endMark() {
    line_.noise();
    line_.send("%");
}

void FlashLoader::switchRate(const RateWindow& window) {
    // The forced rate gets a window of 2 percent to each side: 57600 / 50 = 1152, which gives
    // 56448 to 58752.
    if (const auto rate = options_.switchToRate)
        line_.switchRate(RateWindow{*rate, *rate / 50 * 49, *rate / 50 * 51});
    else
        line_.switchRate(window);
}

// Applies the faults around a complete command. A hangup comes first and suppresses the command
// altogether; silence is decided before the command but takes effect after it, so the command
// still does its work and answers.
void FlashLoader::execute(const std::string& name, const uint32_t* args) {
    if (faults_.hangupAfter(name)) {
        line_.hangup();
        return;
    }
    // cutErase() counts on every call, so it stands last in the condition: only erase commands may
    // advance it. An erase already replaced by a hangup is not counted.
    if ((name == "Ee" || name == "EE") && faults_.cutErase()) {
        receiver_.flash.eraseHalfSectorAt(args[0]);
        line_.hangup();
        return;
    }
    const bool silence = faults_.silentAfter(name);
    if (name.size() == 1)
        runReceiverCommand(name[0]);
    else
        runFlashCommand(name[1], args);
    // A failed self-test goes on reporting; a reset or a start has left the loader.
    if (silence && !failedTest_ && receiver_.program == Program::Loader)
        receiver_.program = Program::Silent;
}

void FlashLoader::runReceiverCommand(char command) {
    switch (command) {
        case 'O':
            line_.noise();
            line_.send(options_.no56k ? "N" : "Y");
            endMark();
            break;
        case 'X':
            // The rate commands send no end mark here, unlike most others. Without 57600 support
            // the command is ignored silently, matching the "N" answered to "O".
            if (!options_.no56k) switchRate(kRate57600);
            break;
        case 'P':
            switchRate(kRate96000);
            break;
        case 'Q':
            switchRate(kRate128000);
            break;
        case 'S':
            switchRate(kRate192000);
            break;
        case 'D':
            sendProdBlock();
            break;
        case 'B':
            sendBuildTexts();
            break;
        case 'C':
            line_.send(littleEndian32(static_cast<uint32_t>(receiver_.legacyClock)));
            endMark();
            break;
        case 'j':
            // The reference point for "J", which reports the ticks elapsed up to its own moment.
            receiver_.rtcStart = line_.now();
            line_.rtcStarted();
            endMark();
            break;
        case 'J':
            sendRtcCount();
            break;
        case 'r':
            ++receiver_.resets;
            receiver_.program = Program::Monitor;
            line_.handedBack();
            break;
        case 'G':
            receiver_.receivedG = true;
            receiver_.program = Program::Firmware;
            line_.handedBack();
            break;
        default:  // the digits, which run a self-test
            runSelfTest(command - '0');
            break;
    }
}

// Commands that break out of the switch share the end mark below it, so an answer always precedes
// its mark. The default returns instead and sends nothing.
void FlashLoader::runFlashCommand(char command, const uint32_t* args) {
    NorFlash& flash = receiver_.flash;
    switch (command) {
        case 'i':
            line_.send(littleEndian32(flash.flashId()));
            break;
        case 's':
            // Built by count because a zero byte in a plain C string would end it and leave an
            // empty answer.
            line_.send(std::string(1, flash.isBlank(args[0], args[1]) ? '\x01' : '\x00'));
            break;
        case 'e':
            line_.flashBusy(eraseTime(flash.eraseSectorAt(args[0])));
            break;
        case 'p':
            line_.send(littleEndian32(receiver_.prodBlockAddress()));
            break;
        case 'b':
            line_.send(littleEndian32(firstBlankSlot(args[0], args[1])));
            break;
        case 'E':
            // Unlike "Ee", which reports its duration through flashBusy(), this goes through
            // startErase(), and "EW" is the command that waits for it.
            line_.startErase(eraseTime(flash.eraseSectorAt(args[0])));
            break;
        case 'W':
            line_.awaitErase();
            break;
        case 'f':
            // The block stays here for later "Ec" commands, which may program it more than once. A
            // moved-from vector has unspecified contents, hence the clear().
            block_ = std::move(incoming_);
            incoming_.clear();
            break;
        case 'c': {
            // first() must not exceed the block: a request for 512 bytes after a 300-byte "Ef"
            // programs 300, and the busy time follows that count.
            const std::size_t count = std::min<std::size_t>(args[1], block_.size());
            flash.program(args[0], std::span(block_).first(count));
            line_.flashBusy(
                std::chrono::duration_cast<std::chrono::nanoseconds>(kProgramTimePerByte) *
                static_cast<int64_t>(count));
            break;
        }
        case 'S':
            line_.send(littleEndian32(rangeChecksum(args[0], args[1])));
            break;
        default:
            return;
    }
    endMark();
}

void FlashLoader::runSelfTest(int test) {
    if (std::find(options_.failSelfTests.begin(), options_.failSelfTests.end(), test) !=
        options_.failSelfTests.end()) {
        failSelfTest(test);
        return;
    }
    endMark();
}

void FlashLoader::sendProdBlock() {
    // Read as one fixed block and one single byte: nothing may come between.
    const std::vector<uint8_t> block = receiver_.prodBlock();
    const std::size_t count = options_.shortProdBlock ? *options_.shortProdBlock : block.size();
    std::string answer(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
    // A shortened block goes out without its closing byte, as if the transmission had broken off.
    if (!options_.shortProdBlock) answer += static_cast<char>(options_.prodBlockAck.value_or('%'));
    line_.send(answer);
}

void FlashLoader::sendBuildTexts() {
    std::string answer = receiver_.buildDate;
    answer += '\0';
    answer += receiver_.buildTime;
    answer += '\0';
    answer += '%';
    line_.send(answer);
}

void FlashLoader::sendRtcCount() {
    // Eight hex digits and the terminator snprintf() writes; only the digits are sent.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", encodeRtcCount(receiver_.rtcTicks(line_.now())));
    line_.send(std::string_view(digits, 8));
    endMark();
}

uint32_t FlashLoader::firstBlankSlot(uint32_t address, uint32_t length) const {
    // The first unused record slot of that length in the sector, 0 when full.
    const NorFlash& flash = receiver_.flash;
    const auto sector = flash.sectorAt(address);
    // A zero length would also keep the loop below from ever advancing.
    if (!sector || length == 0) return 0;
    const uint32_t end = flash.sectorAddress(*sector) + flash.sectorSize(*sector);
    // Comparing with the space left avoids overflow in at + length. With 8192 bytes from address
    // to end and a length of 3000, offsets 0 and 3000 are tried; at 6000 only 2192 bytes remain,
    // so the search ends.
    for (uint32_t at = address; at < end && length <= end - at; at += length)
        if (flash.isBlank(at, length)) return at;
    return 0;
}

uint32_t FlashLoader::rangeChecksum(uint32_t address, uint32_t length) const {
    const NorFlash& flash = receiver_.flash;
    const uint32_t sum = blockChecksum(flash.read(address, length));
    const auto sector = flash.sectorAt(address);
    const bool corrupt =
        sector && std::find(options_.badChecksumSectors.begin(), options_.badChecksumSectors.end(),
                            *sector) != options_.badChecksumSectors.end();
    // Adding one within the modulus keeps the value in the checksum's range yet different from the
    // true one; the highest value wraps to 0.
    return corrupt ? (sum + 1) % kBlockChecksumModulus : sum;
}

void FlashLoader::failSelfTest(int test) {
    line_.noise();
    line_.send("#");
    // Must be set before reportLine(), which dereferences it. From here on feed() discards input
    // until boot() clears it.
    failedTest_ = test;
    reportCount_ = 0;
    line_.send(reportLine());
    nextReport_ = line_.now() + options_.reportInterval;
}

std::string FlashLoader::reportLine() {
    char text[128];
    const int test = *failedTest_;
    // The first call sees 0 and names the test. The second raises the count to 2, so its address
    // is kRamBase + 0x10000 + 4, and each further line moves up by 2.
    if (reportCount_++ == 0) {
        std::snprintf(text, sizeof text, "Self-test %d (%s) failed\n", test, kSelfTestNames[test]);
    } else {
        const uint32_t address = kRamBase + 0x10000 + 2 * static_cast<uint32_t>(reportCount_);
        std::snprintf(text, sizeof text, "T%d: fault at 0x%08X, wrote 55AA read 55A8\n", test,
                      address);
    }
    return text;
}

std::optional<std::chrono::steady_clock::time_point> FlashLoader::nextReportLine() const {
    if (!failedTest_) return std::nullopt;
    return nextReport_;
}

void FlashLoader::tick(std::chrono::steady_clock::time_point now) {
    // Sends at most one line per call.
    if (!failedTest_ || now < nextReport_) return;
    line_.send(reportLine());
    // Counted from now rather than from the missed time, so a late call does not cause a burst of
    // lines.
    nextReport_ = now + options_.reportInterval;
}

}  // namespace korvel::kvsim
