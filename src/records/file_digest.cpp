// SPDX-License-Identifier: MIT
#include "records/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <span>

#include "base/hex_text.h"
#include "base/regular_file.h"

namespace korvel {

// Streams a regular file through OpenSSL's SHA-256 in pieces of at most 64 KiB, so memory use does
// not grow with the file, and gives nothing when opening, reading or hashing fails at any point.
std::optional<std::string> sha256OfFile(const std::filesystem::path& path) {
    const RegularFile file(path, O_RDONLY);
    if (!file.isOpen()) return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
    bool ok = md && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) == 1;
    std::array<unsigned char, 65536> buffer;
    while (ok) {
        const ssize_t n = ::read(file.fd(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero is the end of the file and keeps ok true. A negative count is a read error: it
            // must not let the digest of a part pass for that of the whole.
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(md.get(), buffer.data(), static_cast<std::size_t>(n)) == 1;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int size = 0;
    if (!ok || EVP_DigestFinal_ex(md.get(), digest.data(), &size) != 1) return std::nullopt;
    return hexText(std::span<const uint8_t>(digest.data(), size));
}

}  // namespace korvel
