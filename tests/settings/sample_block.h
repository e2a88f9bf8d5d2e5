// SPDX-License-Identifier: MIT
// The sample parameter block with its FirmwareInfo, as the image holds them,
// read from the hex text in resources/sample.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "settings/param_block.h"

namespace korvel::test {

inline constexpr std::size_t kSampleBytes = kParamBlockBytes + kFirmwareInfoBytes;

inline std::vector<uint8_t> readSampleBlock() {
    const auto path =
        std::filesystem::path(KORVEL_SOURCE_DIR) / "resources" / "sample" / "param_block.hex";
    std::ifstream file(path);
    EXPECT_TRUE(file) << "cannot open " << path;
    std::vector<uint8_t> bytes;
    std::string token;
    while (file >> token) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    }
    EXPECT_EQ(bytes.size(), kSampleBytes);
    bytes.resize(kSampleBytes);
    return bytes;
}

// The image bytes of the sample, and a host-order copy of its block with its
// FirmwareInfo the way an edit gives them to the editor.
struct HostSample {
    std::vector<uint8_t> image = readSampleBlock();
    ParamBlock block{};

    HostSample() {
        std::memcpy(&block, image.data(), sizeof block);
        paramBlockToHost(block, info());
    }
    HostSample(const HostSample&) = delete;
    HostSample& operator=(const HostSample&) = delete;

    std::span<uint8_t> info() { return std::span(image).subspan(kParamBlockBytes); }
    // The block and what its FirmwareInfo bytes say now.
    EditedBlock edited() { return {block, firmwareInfoOf(info())}; }
    std::vector<uint8_t> blockBytes() const {
        const auto* p = reinterpret_cast<const uint8_t*>(&block);
        return {p, p + sizeof block};
    }
};

}  // namespace korvel::test
