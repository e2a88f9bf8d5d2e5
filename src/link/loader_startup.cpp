// SPDX-License-Identifier: MIT
#include "link/loader_startup.h"

#include <array>
#include <chrono>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "base/hex_text.h"
#include "base/output.h"
#include "base/receiver_text.h"
#include "base/timeouts.h"
#include "image/srecord.h"
#include "link/gdb_remote.h"
#include "link/loader_commands.h"

namespace korvel {
namespace {

// Loads the processor registers so that the next continue runs the loader.
constexpr std::string_view kRegisterPacket =
    "G00000000080007900902000109020002000000000f0003ea000000a50902000308000d700000005a0902000000"
    "00000108000cbc08000d00000000050f0003e409000c0008000a5c150926b900000000fffffe4200000fff000000"
    "f10c382d38c3cbc2c3c3c3d3c3c3c3c3c3c3c38bc1";

// The index is the test's number: runSelfTests sends it as a digit and looks up selfTestEnabled
// with it, so both arrays need the same length and order. A one-character name marks a slot
// without a test.
constexpr std::array<std::string_view, 10> kSelfTestNames{"MON UP", "FLASH", "SRAM", "GSP", "-",
                                                          "-",      "-",     "-",    "-",   "-"};
// One report line of a failed self-test, terminator included.
constexpr std::size_t kReportLineSize = 128;

// Both bounds belong to the window: for 57600 they are 57600 x 0.96 = 55296 and 57600 x 1.04 =
// 59904. The windows do not overlap, so their order in the table does not matter.
struct BaudWindow {
    long low;
    long high;
    char command;  // 0: the link stays at 38400
};

// Each window is the nominal rate plus or minus 4 per cent.
constexpr std::array<BaudWindow, 5> kBaudWindows{{
    {36864, 39936, 0},
    {55296, 59904, 'X'},
    {92160, 99840, 'P'},
    {122880, 133120, 'Q'},
    {184320, 199680, 'S'},
}};

// Reads the loader back word by word; returns the number of faulty bytes.
long verifyUpload(Reporter& out, Line& port, const std::vector<uint8_t>& image, uint32_t lowest,
                  long count) {
    logMessage(out, "  Verifying Loader program\n");
    long faults = 0;
    uint32_t address = lowest;
    // The same mapping from address to buffer offset as in uploadLoader. The mask acts as a
    // remainder only while kImageSize is a power of two.
    std::size_t offset = lowest & (kImageSize - 1);
    // The count need not be a multiple of four: 10 bytes take three words and leave remaining at
    // -2, so it has to be signed.
    for (long remaining = count; remaining > 0;) {
        setProgressPos(out, static_cast<int>((count - remaining) / 256));
        std::string expected = hexText(std::span(image).subspan(offset, 4));
        remaining -= 4;
        if (SendGDB(out, port, formatMessage("m%08X,4", address), &expected, false) ==
            GdbResult::Matched) {
            if (out.verbosity > 1)
                logDetail(out, "  Mem Okay    at 0x%08lx (val      %s)\n",
                          static_cast<unsigned long>(address), expected.c_str());
        } else {
            if ((address & 0x200) == 0) logMessage(out, "(***)");
            // Taken from the image again, because after a mismatch the string expected is logged
            // as the value that was read.
            const uint32_t wanted = readLittleEndian32(&image[offset]);
            logMessage(out, "  Mem Problem at 0x%08lx (expected %08lx, read %s)\n",
                       static_cast<unsigned long>(address), static_cast<unsigned long>(wanted),
                       expected.c_str());
            // The loader's last word may reach past its bytes into whatever
            // the RAM held before.
            if (remaining > 3)
                faults += 4;
            else
                logMessage(out, "  Non-Fatal (last Word!)\n");
        }
        address += 4;
        offset += 4;
    }
    return faults;
}

// The self-test failed: relay its report until the download is stopped or
// the line is lost.
[[noreturn]] void relayFailureReport(Reporter& out, Line& port) {
    std::string line;
    line.reserve(kReportLineSize);
    for (;;) {
        char c = 0;  // a stop or a lost line ends the read, and with it the loop
        if (port.read(&c, 1, kWaitForAll) != 1) {
            line.clear();
            continue;
        }
        if (c == '\n') {
            logMessage(out, "PM: %s\n", escapeReceiverText(line).c_str());
            line.clear();
            continue;
        }
        line += c;
        // A report without line ends is cut into pieces of 127 characters, which bounds the
        // buffer. A line end right after such a piece logs an empty "PM:" line.
        if (line.size() == kReportLineSize - 1) {
            logMessage(out, "PM: %s\n", escapeReceiverText(line).c_str());
            line.clear();
        }
    }
}

// Returns 1 when the line could not go on at the configured rate.
int switchBaudRate(Reporter& out, Line& port, const LoaderStart& loader, bool loader56kAvailable) {
    const long rate = loader.rate;
    const std::optional<char> command = baudCommandFor(rate, loader56kAvailable);
    // A rate outside the windows is no failure: it is logged and the start goes on at the present
    // rate. Only a port that refuses the new rate gives 1.
    if (!command) {
        logMessage(out, "Baudrate %li not supported\n", rate);
        return 0;
    }
    if (*command == 0) return 0;

    // Goes out at the old rate, so it has to come before setRate; the loader could not read it at
    // the new one.
    port.write(&*command, 1);
    // Lets the command byte leave the line before the port goes.
    if (loader.stop)
        loader.stop->sleepFor(kBaudSwitchPause);
    else
        std::this_thread::sleep_for(kBaudSwitchPause);
    const std::string& portName = loader.portName;
    if (!port.setRate(rate)) {
        logMessage(out, "Unable to open port %s at %li\n", portName.c_str(), rate);
        return 1;
    }
    logMessage(out, "- %s at %li - Flushing\n", portName.c_str(), rate);
    // Bytes caught during the change of rate may be garbled. They are dropped before the probe
    // goes out, as a stray "%" among them would pass for its answer.
    port.purge();
    // The end mark that answers this byte shows that both directions work at the new rate. The
    // wait has no time-out, so a loader that did not follow holds the start here until a stop or a
    // lost line.
    port.write("0", 1);
    waitEndMark(port);
    return 0;
}

// Runs the enabled tests in index order. The first failure ends the run, since relayFailureReport
// does not return; a disabled test is logged as skipped and sends nothing.
void runSelfTests(Reporter& out, Line& port, const LoaderStartupSettings& settings) {
    for (std::size_t test = 0; test < kSelfTestNames.size(); ++test) {
        const std::string_view name = kSelfTestNames[test];
        if (name.size() <= 1) continue;
        logMessage(out, "- Test %i (%s) ", static_cast<int>(test), std::string(name).c_str());
        if (!settings.selfTestEnabled[test]) {
            logMessage(out, "Skipped\n");
            continue;
        }
        // One digit per test, test 3 being sent as '3', which holds for indexes up to 9.
        const char command = static_cast<char>('0' + test);
        port.write(&command, 1);
        if (waitForLoaderMark(port, "%#") == kLoaderEndMark) {
            logMessage(out, "Passed\n");
            continue;
        }
        logMessage(out, "Failed\n  ");
        relayFailureReport(out, port);
    }
}

}  // namespace

// The two empty-looking results differ: 38400 gives a char 0, meaning stay, while 9600 gives no
// value, meaning unsupported. 57600 gives 'X', or 0 when the loader has no 56K.
std::optional<char> baudCommandFor(long rate, bool loader56kAvailable) {
    for (const BaudWindow& window : kBaudWindows) {
        if (rate < window.low || rate > window.high) continue;
        if (window.command == 'X' && !loader56kAvailable) return char{0};
        return window.command;
    }
    return std::nullopt;
}

// Reads and checks the whole file before the first packet, so a file that is refused leaves the
// receiver's RAM untouched. The packets then go out in address order, and the first one not
// acknowledged ends the upload without a retry here.
int uploadLoader(Reporter& out, Line& port, const LoaderStart& loader) {
    std::vector<uint8_t> image;
    try {
        image.assign(kImageSize, 0xFF);
    } catch (const std::bad_alloc&) {
        logMessage(out, "Unable to Alloc\n");
        return 1;
    }
    uint32_t length = 0;
    // A loader with a lost line would run with a hole; its checksums only warn.
    S3Damage damage;
    const std::optional<uint32_t> read =
        readS3File(out, loader.path, image, length, kLoaderRamLow, kLoaderRamHigh,
                   {.stop = loader.stop, .ignoreChecksums = true}, &damage);
    if (!read || refuseDamagedFile(out, loader.path, "loader file", damage)) return 2;
    const uint32_t lowest = *read;
    // The window is far smaller than the buffer; never send beyond it anyway.
    const std::size_t start = lowest & (kImageSize - 1);
    // The four spare bytes are for verifyUpload: its last word may start at the last data byte and
    // still has to lie inside the buffer.
    const long count = static_cast<long>(std::min<std::size_t>(length, kImageSize - 4 - start));

    logMessage(out, "  Send %lu bytes, starting at 0x%lx\n", static_cast<unsigned long>(count),
               static_cast<unsigned long>(lowest));
    setProgressRange(out, Progress::Phase::Uploading, 0, static_cast<uint16_t>(count / 256));

    uint32_t address = lowest;
    std::size_t offset = start;
    for (long remaining = count; remaining > 0;) {
        // 500 bytes go out as 192, 192 and 116, with the lengths c0, c0 and 74 in the packets, as
        // the 'M' packet takes its length in hexadecimal.
        const std::size_t n =
            std::min<std::size_t>(kUploadChunk, static_cast<std::size_t>(remaining));
        const std::string packet =
            formatMessage("M%08X,%zx:", address, n) + hexText(std::span(image).subspan(offset, n));
        address += static_cast<uint32_t>(n);
        offset += n;
        remaining -= static_cast<long>(n);
        // Set afresh for each packet, because SendGDB gets a writable pointer to it.
        std::string expected = "OK";
        if (gdbFailed(SendGDB(out, port, packet, &expected, false))) {
            logMessage(out, "Error whilst downloading!\n");
            return 3;
        }
        setProgressPos(out, static_cast<int>((count - remaining) / 256));
    }

    if (loader.settings.verifyLoaderUpload) {
        const long faults = verifyUpload(out, port, image, lowest, count);
        if (faults != 0) {
            logMessage(out, "  Severe Memory problem (%li of %li Bytes faulty!)\n", faults, count);
            return 4;
        }
    }
    setProgressPos(out, 0);
    logMessage(out, "  Done\n");
    return 0;
}

// The order is fixed: up to the continue packet the boot monitor is at the other end and takes GDB
// packets, after it the loader is and takes its own byte commands. The different upload failures
// all become 1 here; the log tells them apart.
int startLoader(Reporter& out, Line& port, const LoaderStart& loader) {
    logMessage(out, "- Initiating transfer of %s\n", loader.path.c_str());
    if (uploadLoader(out, port, loader) != 0) return 1;

    // A monitor that refuses these shows up as a loader that never answers.
    static_cast<void>(SendGDB(out, port, kRegisterPacket, nullptr, false));
    static_cast<void>(SendGDB(out, port, "m9000c00,2", nullptr, false));
    static_cast<void>(SendGDB(out, port, "Hc0", nullptr, false));
    // Has to be the last packet, since it resumes the processor with the registers set above and
    // the monitor gives up the line.
    static_cast<void>(SendGDB(out, port, "c", nullptr, true));

    logMessage(out, "- Waiting for Loader\n");
    waitEndMark(port);
    logMessage(out, "- Loader Up\n");

    writeLoaderCommand(port, "O");
    const bool loader56kAvailable = waitForLoaderMark(port, "YN") != 'N';
    logMessage(out, loader56kAvailable ? "- 56K possible\n" : "- 56K not available\n");
    // The letter and the end mark are separate bytes. Left unread, this "%" would satisfy the next
    // wait before its command was done.
    waitEndMark(port);

    // Comes before the self-tests, so they and their reports already run at the new rate.
    if (loader.fasterRate && loader.settings.baudSwitchEnabled &&
        switchBaudRate(out, port, loader, loader56kAvailable) != 0)
        return 1;

    if (loader.settings.runSelfTests) runSelfTests(out, port, loader.settings);
    return 0;
}

}  // namespace korvel
