// SPDX-License-Identifier: MIT
#include "download/edit_session.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace korvel {

// The block and its FirmwareInfo as the settings layer sees them are the
// bytes the image holds.
static_assert(kParamBlockSize == sizeof(ParamBlock));
static_assert(kFirmwareInfoSize == kFirmwareInfoBytes);

std::optional<FirmwareEditSession> FirmwareEditSession::open(FirmwareImage& image) {
    const std::span<uint8_t> at = bytesAtMarker(image, 0, kParamBlockBytes);
    if (at.empty() || !std::equal(kMagicBytes.begin(), kMagicBytes.end(),
                                  at.begin() + static_cast<std::ptrdiff_t>(kLastMagicOffset)))
        return std::nullopt;
    FirmwareEditSession session(at);
    std::memcpy(&session.block_, at.data(), sizeof session.block_);
    // The FirmwareInfo is converted as a copy, so the image keeps its order.
    std::array<uint8_t, kFirmwareInfoBytes> info{};
    const std::span<const uint8_t> infoInImage = firmwareInfoBytes(image);
    const bool hasInfo = infoInImage.size() == info.size();
    if (hasInfo) std::copy(infoInImage.begin(), infoInImage.end(), info.begin());
    paramBlockToHost(session.block_, hasInfo ? std::span<uint8_t>(info) : std::span<uint8_t>());
    if (hasInfo) session.info_ = firmwareInfoOf(info);
    return session;
}

void FirmwareEditSession::commit() {
    ParamBlock inImageOrder = block_;
    paramBlockToImage(inImageOrder, {});
    std::memcpy(blockInImage_.data(), &inImageOrder, sizeof inImageOrder);
}

}  // namespace korvel
