// SPDX-License-Identifier: MIT
#include "link/loader_startup.h"

#include <array>
#include <chrono>
#include <new>
#include <string_view>
#include <vector>

#include "base/byte_order.h"
#include "base/hex_text.h"
#include "base/output.h"
#include "base/receiver_text.h"
#include "base/timeouts.h"
#include "image/srecord.h"
#include "link/gdb_remote.h"
#include "link/loader_commands.h"
#include "link/loader_file.h"

namespace korvel {
namespace {

// Loads the processor registers so that the next continue runs the loader.
constexpr std::string_view kRegisterPacket =
    "G00000000080007900902000109020002000000000f0003ea000000a50902000308000d700000005a0902000000"
    "00000108000cbc08000d00000000050f0003e409000c0008000a5c150926b900000000fffffe4200000fff000000"
    "f10c382d38c3cbc2c3c3c3d3c3c3c3c3c3c3c38bc1";

constexpr std::array<std::string_view, 10> kSelfTestNames{"MON UP", "FLASH", "SRAM", "GSP", "-",
                                                          "-",      "-",     "-",    "-",   "-"};
// One report line of a failed self-test, terminator included.
constexpr std::size_t kReportLineSize = 128;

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
long verifyUpload(Context& ctx, Line& port, const std::vector<uint8_t>& image, uint32_t lowest,
                  long count) {
    logMessage(ctx, "  Verifying Loader program\n");
    long faults = 0;
    uint32_t address = lowest;
    std::size_t offset = lowest & (kImageSize - 1);
    for (long remaining = count; remaining > 0;) {
        setProgressPos(ctx, static_cast<int>((count - remaining) / 256));
        std::string expected = hexText(std::span(image).subspan(offset, 4));
        remaining -= 4;
        if (SendGDB(ctx, port, formatMessage("m%08X,4", address), &expected, false) ==
            GdbResult::Matched) {
            if (ctx.verbosity > 1)
                logDetail(ctx, "  Mem Okay    at 0x%08lx (val      %s)\n",
                          static_cast<unsigned long>(address), expected.c_str());
        } else {
            if ((address & 0x200) == 0) logMessage(ctx, "(***)");
            const uint32_t wanted = readLittleEndian32(&image[offset]);
            logMessage(ctx, "  Mem Problem at 0x%08lx (expected %08lx, read %s)\n",
                       static_cast<unsigned long>(address), static_cast<unsigned long>(wanted),
                       expected.c_str());
            // The loader's last word may reach past its bytes into whatever
            // the RAM held before.
            if (remaining > 3)
                faults += 4;
            else
                logMessage(ctx, "  Non-Fatal (last Word!)\n");
        }
        address += 4;
        offset += 4;
    }
    return faults;
}

// The self-test failed: relay its report until the download is stopped or
// the line is lost.
[[noreturn]] void relayFailureReport(Context& ctx, Line& port) {
    std::string line;
    line.reserve(kReportLineSize);
    for (;;) {
        char c = 0;  // a stop or a lost line ends the read, and with it the loop
        if (port.read(&c, 1, kWaitForAll) != 1) {
            line.clear();
            continue;
        }
        if (c == '\n') {
            logMessage(ctx, "PM: %s\n", escapeReceiverText(line).c_str());
            line.clear();
            continue;
        }
        line += c;
        if (line.size() == kReportLineSize - 1) {
            logMessage(ctx, "PM: %s\n", escapeReceiverText(line).c_str());
            line.clear();
        }
    }
}

// Returns 1 when the line could not go on at the configured rate.
int switchBaudRate(Context& ctx, Line& port) {
    const long rate = ctx.line.fasterRate;
    const std::optional<char> command = baudCommandFor(rate, ctx.loader56kAvailable);
    if (!command) {
        logMessage(ctx, "Baudrate %li not supported\n", rate);
        return 0;
    }
    if (*command == 0) return 0;

    port.write(&*command, 1);
    // Lets the command byte leave the line before the port goes.
    ctx.stop.sleepFor(kBaudSwitchPause);
    const std::string portName = ctx.settings.port.get();
    if (!port.setRate(rate)) {
        logMessage(ctx, "Unable to open port %s at %li\n", portName.c_str(), rate);
        return 1;
    }
    logMessage(ctx, "- %s at %li - Flushing\n", portName.c_str(), rate);
    port.purge();
    port.write("0", 1);
    waitEndMark(port);
    return 0;
}

void runSelfTests(Context& ctx, Line& port) {
    for (std::size_t test = 0; test < kSelfTestNames.size(); ++test) {
        const std::string_view name = kSelfTestNames[test];
        if (name.size() <= 1) continue;
        logMessage(ctx, "- Test %i (%s) ", static_cast<int>(test), std::string(name).c_str());
        if (!ctx.loaderStartup.selfTestEnabled[test]) {
            logMessage(ctx, "Skipped\n");
            continue;
        }
        const char command = static_cast<char>('0' + test);
        port.write(&command, 1);
        if (waitForLoaderMark(port, "%#") == kLoaderEndMark) {
            logMessage(ctx, "Passed\n");
            continue;
        }
        logMessage(ctx, "Failed\n  ");
        relayFailureReport(ctx, port);
    }
}

}  // namespace

std::optional<char> baudCommandFor(long rate, bool loader56kAvailable) {
    for (const BaudWindow& window : kBaudWindows) {
        if (rate < window.low || rate > window.high) continue;
        if (window.command == 'X' && !loader56kAvailable) return char{0};
        return window.command;
    }
    return std::nullopt;
}

int uploadLoader(Context& ctx, Line& port, const std::string& path) {
    std::vector<uint8_t> image;
    try {
        image.assign(kImageSize, 0xFF);
    } catch (const std::bad_alloc&) {
        logMessage(ctx, "Unable to Alloc\n");
        return 1;
    }
    uint32_t length = 0;
    // A loader with a lost line would run with a hole; its checksums only warn.
    S3Damage damage;
    const std::optional<uint32_t> read =
        readS3File(ctx, path, image, length, kLoaderRamLow, kLoaderRamHigh,
                   {.stop = &ctx.stop, .ignoreChecksums = true}, &damage);
    if (!read || refuseDamagedFile(ctx, "loader file", damage)) return 2;
    const uint32_t lowest = *read;
    // The window is far smaller than the buffer; never send beyond it anyway.
    const std::size_t start = lowest & (kImageSize - 1);
    const long count = static_cast<long>(std::min<std::size_t>(length, kImageSize - 4 - start));

    logMessage(ctx, "  Send %lu bytes, starting at 0x%lx\n", static_cast<unsigned long>(count),
               static_cast<unsigned long>(lowest));
    setProgressRange(ctx, Progress::Phase::Uploading, 0, static_cast<uint16_t>(count / 256));

    uint32_t address = lowest;
    std::size_t offset = start;
    for (long remaining = count; remaining > 0;) {
        const std::size_t n =
            std::min<std::size_t>(kUploadChunk, static_cast<std::size_t>(remaining));
        const std::string packet =
            formatMessage("M%08X,%zx:", address, n) + hexText(std::span(image).subspan(offset, n));
        address += static_cast<uint32_t>(n);
        offset += n;
        remaining -= static_cast<long>(n);
        std::string expected = "OK";
        if (gdbFailed(SendGDB(ctx, port, packet, &expected, false))) {
            logMessage(ctx, "Error whilst downloading!\n");
            return 3;
        }
        setProgressPos(ctx, static_cast<int>((count - remaining) / 256));
    }

    if (ctx.loaderStartup.verifyLoaderUpload) {
        const long faults = verifyUpload(ctx, port, image, lowest, count);
        if (faults != 0) {
            logMessage(ctx, "  Severe Memory problem (%li of %li Bytes faulty!)\n", faults, count);
            return 4;
        }
    }
    setProgressPos(ctx, 0);
    logMessage(ctx, "  Done\n");
    return 0;
}

int startLoader(Context& ctx, Line& port) {
    completeLoaderPath(ctx);
    logMessage(ctx, "- Initiating transfer of %s\n", ctx.loaderPath.c_str());
    if (uploadLoader(ctx, port, ctx.loaderPath) != 0) return 1;

    // A monitor that refuses these shows up as a loader that never answers.
    static_cast<void>(SendGDB(ctx, port, kRegisterPacket, nullptr, false));
    static_cast<void>(SendGDB(ctx, port, "m9000c00,2", nullptr, false));
    static_cast<void>(SendGDB(ctx, port, "Hc0", nullptr, false));
    static_cast<void>(SendGDB(ctx, port, "c", nullptr, true));

    logMessage(ctx, "- Waiting for Loader\n");
    waitEndMark(port);
    logMessage(ctx, "- Loader Up\n");

    writeLoaderCommand(port, "O");
    if (waitForLoaderMark(port, "YN") == 'N') {
        logMessage(ctx, "- 56K not available\n");
        ctx.loader56kAvailable = false;
    } else {
        logMessage(ctx, "- 56K possible\n");
        ctx.loader56kAvailable = true;
    }
    waitEndMark(port);

    if (ctx.settings.use56kDl && ctx.loaderStartup.baudSwitchEnabled &&
        switchBaudRate(ctx, port) != 0)
        return 1;

    if (ctx.loaderStartup.runSelfTests) runSelfTests(ctx, port);
    return 0;
}

}  // namespace korvel
