// SPDX-License-Identifier: MIT
#include "records/unit_record.h"

#include <array>
#include <random>
#include <span>

#include "base/output.h"
#include "download/prod_block_store.h"

namespace korvel {

// Makes random record ids and judges whether a stored production block can be used.
std::string newRecordId() {
    std::random_device random;  // the kernel's generator
    std::array<uint8_t, 16> bytes{};
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    // Keeps the low four random bits and forces the high ones: 0xA7 becomes 0x47.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Groups the digits 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += formatMessage("%02x", bytes[i]);
    }
    return text;
}

bool isUsableProdBlock(const std::vector<uint8_t>& block) {
    // The size test comes first because the fixed-size span requires exactly that many bytes.
    return block.size() == kProdBlockSize &&
           !isErasedProdBlock(
               std::span<const uint8_t, kProdBlockSize>(block.data(), kProdBlockSize));
}

}  // namespace korvel
