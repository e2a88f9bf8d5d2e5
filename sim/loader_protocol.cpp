#include "sim/loader_protocol.h"

#include "app/byte_order.h"

namespace korvel::kvsim {

uint32_t encodeRtcCount(uint64_t ticks) {
    constexpr uint64_t kMinute = 1966080;
    constexpr uint64_t kSecond = 32768;
    uint64_t minutes = ticks / kMinute;
    uint64_t rest = ticks % kMinute;
    if (minutes > 255) {
        minutes = 255;
        rest = kMinute - 1;
    }
    return static_cast<uint32_t>(minutes << 24 | (rest / kSecond) << 16 | (rest % kSecond));
}

std::string littleEndian32(uint32_t value) {
    std::string bytes;
    appendLittleEndian32(bytes, value);
    return bytes;
}

}  // namespace korvel::kvsim
