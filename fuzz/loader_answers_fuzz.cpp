// SPDX-License-Identifier: MIT
// The loader's answers that the download parses: the RTC count ("J") over
// the line with the frequency check after it, the build date and time ("B")
// turned into a build stamp, and the flash identifier ("Ei") looked up in
// the device table.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "app/command_line.h"
#include "base/timeouts.h"
#include "download/download_worker.h"
#include "download/prod_block.h"
#include "fuzz_support.h"
#include "image/firmware_image.h"
#include "link/flash_table.h"
#include "link/loader_commands.h"

using namespace korvel;

namespace {

// A build text as the worker reads it: up to a zero byte, 31 characters kept.
std::string buildText(const std::string& answer) {
    return answer.substr(0, std::min(answer.find('\0'), std::size_t{31}));
}

void checkFlashTable(uint32_t flashId) {
    const uint8_t count = flashSectorCount(flashId);
    KORVEL_FUZZ_CHECK(count == 0 || count == 11 || count == 19 || count == 35);
    (void)flashMakerName(flashId);
    (void)flashTypeName(flashId);
    uint64_t address = kFlashBase;
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t size = flashSectorSize(flashId, static_cast<uint8_t>(i));
        KORVEL_FUZZ_CHECK(size > 0);
        KORVEL_FUZZ_CHECK(flashSectorAddress(flashId, static_cast<uint8_t>(i)) == address);
        address += size;
    }
    KORVEL_FUZZ_CHECK(flashSectorSize(flashId, count) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static fuzz::QuietContext quiet;
    Context& ctx = quiet.ctx;
    FuzzedDataProvider in(data, size);

    const std::string rtc = in.ConsumeRandomLengthString(64);
    const std::string date = buildText(in.ConsumeRandomLengthString(64));
    const std::string time = buildText(in.ConsumeRandomLengthString(64));
    const uint32_t flashId = in.ConsumeIntegral<uint32_t>();
    const uint32_t t0 = in.ConsumeIntegral<uint32_t>();
    ctx.options.batchMode = in.ConsumeBool();

    // RTC: the count's characters as they stand, then over the line with
    // enough digits and an end mark behind them that the read completes.
    (void)decodeRtcCount(parseRtcAnswer(rtc));
    {
        fuzz::FakeLine line(ctx);
        line.send(rtc);
        line.send("00000000%");
        int32_t ticks = 0;
        KORVEL_FUZZ_CHECK(readRtcMeasure(line.port(), ticks, kRtcReadTimeout) == 0);
        reportRtcFrequency(ctx, rtcFrequency(ticks, t0));
    }

    const std::string stamp = makeBuildStamp(date, time);
    KORVEL_FUZZ_CHECK(stamp.size() == 13 && stamp[6] == '-');
    (void)isVersionCheckName(stamp + "abc");

    checkFlashTable(flashId);
    return 0;
}
