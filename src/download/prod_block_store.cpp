// SPDX-License-Identifier: MIT
#include "download/prod_block_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/atomic_file.h"
#include "base/output.h"
#include "base/private_path.h"
#include "base/regular_file.h"
#include "base/user_dirs.h"
#include "download/prod_block.h"

namespace korvel {
namespace {

// Keeps copies of production blocks as 64-byte files in the user's state directory and reads them
// back. Saving derives a name from the block's serial number and the UTC time, creates the
// directory, writes the file atomically and logs the outcome. Reading accepts a file only if its
// type, size and content pass, the content test being unusableBlockReason. Failures come back as
// false or an empty optional, with the reason logged or passed out through the error code.
constexpr std::size_t kSerialOffset = 16;
// Offset and size must match ProdBlock's serialNumber field, because the file name is cut from the
// raw bytes without decoding.
constexpr std::size_t kSerialSize = 32;

// Explicit ASCII ranges keep the answer independent of the locale; '/' and bytes from 0x80 up are
// refused.
bool fileSafe(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

}  // namespace

std::filesystem::path prodBlockDirectory() {
    return userStateDirectory() / "prod-blocks";
}

// Stops at the first NUL or after 32 bytes and replaces each unsafe byte by '_': "AB/12" becomes
// "AB_12", and an erased field becomes 32 underscores. An empty serial number gives "unknown".
std::string fileSafeSerial(std::span<const uint8_t, kProdBlockSize> block) {
    const auto field = block.subspan<kSerialOffset, kSerialSize>();
    std::string name;
    for (const uint8_t byte : field) {
        if (byte == 0) break;
        name += fileSafe(byte) ? static_cast<char>(byte) : '_';
    }
    // A leading dot would hide the file, and ".." would name a directory.
    if (!name.empty() && name[0] == '.') name[0] = '_';
    return name.empty() ? "unknown" : name;
}

// Milliseconds are padded to three digits, so 7 ms appears as ".007" and names with the same
// serial number sort by time. Two reads within one millisecond would share a name.
std::string prodBlockFileName(std::span<const uint8_t, kProdBlockSize> block,
                              std::chrono::system_clock::time_point readAt) {
    const auto sinceEpoch = readAt.time_since_epoch();
    const std::time_t seconds = static_cast<std::time_t>(
        std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
    return formatMessage("%s_%s.%03dZ.bin", fileSafeSerial(block).c_str(), stamp,
                         static_cast<int>(millis));
}

bool isErasedProdBlock(std::span<const uint8_t, kProdBlockSize> block) {
    return std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xFF; });
}

// Null means the block is usable. Erased and all-zero blocks lack the marker too, so they are
// tested first to get the more exact reason.
const char* unusableBlockReason(std::span<const uint8_t, kProdBlockSize> block) {
    if (isErasedProdBlock(block)) return "the block is erased (all FF)";
    if (std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; }))
        return "the block is all zero";
    if (!ProdBlock::decode(block).hasMarker())
        return "the block lacks the production block's marker 03 7F 13";
    return nullptr;
}

// Reads the clock at each call, so a caller must keep the path instead of asking for it again.
std::filesystem::path newProdBlockPath(std::span<const uint8_t, kProdBlockSize> block) {
    return prodBlockDirectory() / prodBlockFileName(block, std::chrono::system_clock::now());
}

bool storeProdBlock(const std::filesystem::path& path,
                    std::span<const uint8_t, kProdBlockSize> block, std::error_code* error) {
    const std::string_view bytes(reinterpret_cast<const char*>(block.data()), block.size());
    // The directory must exist before the file can be written; the first failing step ends the
    // call, and its error is the one handed back.
    if (!createPrivateDirectories(path.parent_path(), error) ||
        !writeFileAtomically(path, bytes, error))
        return false;
    makePrivate(path);
    return true;
}

// A failed save is logged and returned as an empty optional, leaving the caller to decide whether
// to go on.
std::optional<std::filesystem::path> saveProdBlock(Context& ctx,
                                                   std::span<const uint8_t, kProdBlockSize> block) {
    const std::filesystem::path path = newProdBlockPath(block);
    std::error_code why;
    if (!storeProdBlock(path, block, &why)) {
        logMessage(ctx.reporter, "  Unable to save the production block to %s: %s\n", path.c_str(),
                   why.message().c_str());
        return std::nullopt;
    }
    logMessage(ctx.reporter, "  Production block saved to %s\n", path.c_str());
    return path;
}

std::optional<std::array<uint8_t, kProdBlockSize>> readSavedProdBlock(
    Context& ctx, const std::filesystem::path& path) {
    const RegularFile file(path, O_RDONLY);
    // Holds the first reason found; each later step runs only while it is still null.
    const char* why = nullptr;
    if (file.notRegular())
        why = "not a regular file";
    else if (!file.isOpen())
        why = std::strerror(file.error());
    else if (file.size() != kProdBlockSize)
        why = "a saved production block has exactly 64 bytes";
    std::array<uint8_t, kProdBlockSize> block{};
    // A read may return fewer bytes than asked for, and such a partial block is refused.
    if (!why && ::read(file.fd(), block.data(), block.size()) != static_cast<ssize_t>(block.size()))
        why = "it could not be read whole";
    // Skipped after an earlier failure, since the still zeroed buffer would replace the real
    // reason with "all zero".
    if (!why) why = unusableBlockReason(block);
    if (why) {
        logMessage(ctx.reporter, "Unable to use production block file %s: %s\n", path.c_str(), why);
        return std::nullopt;
    }
    return block;
}

}  // namespace korvel
