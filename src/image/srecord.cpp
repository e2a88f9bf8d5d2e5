// SPDX-License-Identifier: MIT
#include "image/srecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/byte_order.h"
#include "base/hex_text.h"
#include "base/output.h"
#include "base/regular_file.h"
#include "image/file_lookalike.h"
#include "image/progress_scale.h"

namespace korvel {
namespace {

constexpr uint8_t kNotHex = 0x80;

constexpr std::array<uint8_t, 256> makeHexTable() {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const int value = hexDigitValue(static_cast<char>(c));
        table[static_cast<std::size_t>(c)] = value < 0 ? kNotHex : static_cast<uint8_t>(value);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kHexValue = makeHexTable();

// Two hex digits of either case; false on anything else.
inline bool parseHexByte(const char* text, uint8_t& value) {
    const uint8_t high = kHexValue[static_cast<unsigned char>(text[0])];
    const uint8_t low = kHexValue[static_cast<unsigned char>(text[1])];
    value = static_cast<uint8_t>((high << 4) | (low & 0x0F));
    return ((high | low) & kNotHex) == 0;
}

inline char* putHexByte(char* out, uint8_t value) {
    out[0] = kHexDigitsUpper[value >> 4];
    out[1] = kHexDigitsUpper[value & 0x0F];
    return out + 2;
}

// Hands out a file's text as a 300-byte line buffer filled with fgets()
// would: at most 299 characters at a time, the rest of a longer line as the
// next piece. "\r\n" counts as a line end, as in a text-mode read on the
// system the files come from. The file is read in large blocks, so a
// firmware file takes one or two reads.
class LineReader {
  public:
    struct Piece {
        const char* text;
        std::size_t size;  // without the line end
        bool endsLine;     // false for a piece that a long line was split into
    };

    LineReader(int fd, std::size_t capacity, std::size_t budget)
        : fd_(fd),
          capacity_(std::max(capacity, kMinCapacity)),
          data_(new char[capacity_]),
          budget_(budget) {}

    // False at the end of the file or after a read error (see failed()).
    bool next(Piece& piece) {
        if (!eof_ && end_ - pos_ < kReach) fill();
        if (failed_ || pos_ == end_) return false;
        const char* text = data_.get() + pos_;
        const std::size_t available = end_ - pos_;
        if (const void* found = std::memchr(text, '\n', std::min(available, kReach))) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - text);
            const std::size_t size = (at > 0 && text[at - 1] == '\r') ? at - 1 : at;
            if (size <= kMaxS3LineLength) {
                piece = {text, size, true};
                pos_ += at + 1;
                return true;
            }
        }
        const std::size_t size = std::min(available, kMaxS3LineLength);
        piece = {text, size, eof_ && size == available};
        pos_ += size;
        return true;
    }

    bool failed() const { return failed_; }
    // More than the budget came: a file that grew while it was read.
    bool overBudget() const { return overBudget_; }

  private:
    // A full piece plus "\r\n" must be in view to tell where a line ends.
    static constexpr std::size_t kReach = kMaxS3LineLength + 2;
    static constexpr std::size_t kMinCapacity = 4096;

    void fill() {
        std::memmove(data_.get(), data_.get() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        while (end_ < capacity_) {
            const ssize_t got = ::read(fd_, data_.get() + end_, capacity_ - end_);
            if (got > 0) {
                end_ += static_cast<std::size_t>(got);
                total_ += static_cast<std::size_t>(got);
                if (total_ > budget_) {
                    overBudget_ = failed_ = true;
                    return;
                }
            } else if (got == 0) {
                eof_ = true;
                return;
            } else if (errno != EINTR) {
                failed_ = true;
                return;
            }
        }
    }

    int fd_;
    std::size_t capacity_;
    std::unique_ptr<char[]> data_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::size_t budget_;
    std::size_t total_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    bool overBudget_ = false;
};

class S3Parser {
  public:
    S3Parser(Reporter& out, std::span<uint8_t> buffer, uint32_t low, uint32_t high,
             bool ignoreChecksums, S3Damage& damage)
        : out_(out),
          buffer_(buffer),
          low_(low),
          high_(high),
          base_(low & ~0xFFFFFu),
          ignoreChecksums_(ignoreChecksums),
          damage_(damage) {}

    // A line too long for the reader: its pieces are read as lines.
    void splitLine(unsigned lineNumber) {
        logMessage(out_, "  Line %u longer than %zu characters, split!\n", lineNumber,
                   kMaxS3LineLength);
        malformed(lineNumber);
    }

    void line(const char* text, std::size_t size, unsigned lineNumber) {
        // NUL bytes are what a damaged disk or transfer leaves, never text.
        if (std::memchr(text, '\0', size) != nullptr) {
            binary_ = true;
            badRecord(lineNumber);
        } else if (size >= 2 && text[0] == 'S' && text[1] == '3') {
            ++records_;
            record(text, size, lineNumber);
        } else if (size >= 1 && text[0] == '#') {
            // Printed as "%s" would: up to an embedded NUL.
            logMessage(out_, "  Info:  %.*s\n", static_cast<int>(strnlen(text, size)), text);
            ++infoLines_;
        } else {
            noteOtherLine(std::string_view(text, size));
        }
    }

    // What the file looks like when it held no S3 record; nullptr when it did.
    const char* lookalike() const {
        return records_ > 0 ? nullptr : fileLookalike(firstOtherLine_, binary_);
    }

    unsigned infoLines() const { return infoLines_; }
    uint32_t lowest() const { return lowest_; }
    uint32_t highest() const { return highest_; }

  private:
    // The first line that tells what kind of file this is: an S0 header
    // only until a line of another kind comes.
    void noteOtherLine(std::string_view line) {
        constexpr std::size_t kKept = 64;
        const bool blank = line.find_first_not_of(" \t\r") == std::string_view::npos;
        const bool header = line.substr(0, 2) == "S0";
        if (blank || (!firstOtherLine_.empty() && (!firstIsHeader_ || header))) return;
        firstOtherLine_.assign(line.substr(0, kKept));
        firstIsHeader_ = header;
    }

    void malformed(unsigned lineNumber) {
        // A split line that also holds a bad record is one damaged line.
        if (lineNumber != lastMalformedLine_) ++damage_.malformedLines;
        lastMalformedLine_ = lineNumber;
    }

    void badRecord(unsigned lineNumber) {
        // Once per line: a long run of NUL bytes is a single line of many pieces.
        if (lineNumber != lastBadRecordLine_)
            logMessage(out_, "  Bad record at line %u\n", lineNumber);
        lastBadRecordLine_ = lineNumber;
        malformed(lineNumber);
    }

    void record(const char* text, std::size_t size, unsigned lineNumber) {
        uint8_t count = 0;
        uint8_t a[4] = {};
        if (size < 12 || !parseHexByte(text + 2, count) || !parseHexByte(text + 4, a[0]) ||
            !parseHexByte(text + 6, a[1]) || !parseHexByte(text + 8, a[2]) ||
            !parseHexByte(text + 10, a[3])) {
            badRecord(lineNumber);
            return;
        }
        const uint32_t address = readBigEndian32(a);
        if (address < low_ || address >= high_) {
            logMessage(out_, "Invalid address %08lx!\n", static_cast<unsigned long>(address));
            return;
        }
        // Count covers address, data and checksum; all their digits must be
        // on the line, and nothing but blanks after them.
        const std::size_t checksumAt = 12 + 2 * static_cast<std::size_t>(count - 5);
        if (count < 5 || checksumAt + 2 > size ||
            text + size != std::find_if(text + checksumAt + 2, text + size,
                                        [](char c) { return c != ' ' && c != '\t'; })) {
            badRecord(lineNumber);
            return;
        }
        const unsigned dataCount = count - 5u;
        uint8_t data[255];
        unsigned sum = count + a[0] + a[1] + a[2] + a[3];
        for (unsigned i = 0; i < dataCount; ++i) {
            if (!parseHexByte(text + 12 + std::size_t{2} * i, data[i])) {
                badRecord(lineNumber);
                return;
            }
            sum += data[i];
        }
        uint8_t checksum = 0;
        if (!parseHexByte(text + checksumAt, checksum)) {
            badRecord(lineNumber);
            return;
        }
        if (checksum != static_cast<uint8_t>(~sum)) {
            if (!ignoreChecksums_) {
                logMessage(out_, "  Bad checksum at line %u\n", lineNumber);
                ++damage_.checksumMismatches;
                return;
            }
            logAt(out_, LogText::Level::Warning,
                  "  Warning: bad checksum at line %u, used anyway\n", lineNumber);
        }
        bool beyondImage = false;
        for (unsigned i = 0; i < dataCount; ++i) {
            // Counted from the window's megabyte: a byte past the buffer's
            // end, or one from a higher megabyte that the 20-bit offset would
            // fold back into the buffer, would land at the wrong place.
            const uint64_t offset = uint64_t{address} + i - base_;
            if (offset >= buffer_.size()) {
                beyondImage = true;
                continue;
            }
            const uint32_t target = address + i;
            highest_ = std::max(highest_, target);
            lowest_ = std::min(lowest_, target);
            ++parsedBytes_;
            uint8_t& slot = buffer_[static_cast<std::size_t>(offset)];
            if (slot == 0xFF) {
                slot = data[i];
            } else {
                logMessage(out_, "Value exists twice??? At %08lx (%i/%i/%i/%02x)\n",
                           static_cast<unsigned long>(address), static_cast<int>(i),
                           static_cast<int>(dataCount), static_cast<int>(parsedBytes_),
                           static_cast<unsigned>(data[i]));
            }
        }
        if (beyondImage) {
            logMessage(out_, "  Record at %08lx reaches beyond the image, not stored!\n",
                       static_cast<unsigned long>(address));
            ++damage_.recordsBeyondImage;
        }
    }

    Reporter& out_;
    std::span<uint8_t> buffer_;
    uint32_t low_;
    uint32_t high_;
    uint32_t base_;
    uint32_t lowest_ = 0xFFFFFFFF;
    uint32_t highest_ = 0;
    uint32_t parsedBytes_ = 0;
    unsigned infoLines_ = 0;
    bool ignoreChecksums_;
    S3Damage& damage_;
    unsigned lastMalformedLine_ = 0;
    unsigned lastBadRecordLine_ = 0;
    unsigned records_ = 0;
    bool binary_ = false;
    std::string firstOtherLine_;
    bool firstIsHeader_ = false;
};

constexpr const char* kTooLarge = "is larger than any S-record file of an image";

// How often a read looks at the stop request: a few hundred kilobytes.
constexpr unsigned kPiecesPerStopCheck = 4096;

std::string countText(unsigned count, const char* one, const char* many) {
    return formatMessage("%u %s", count, count == 1 ? one : many);
}

// Why the file is not read at all, logged; nothing when it can be read.
std::optional<std::string> openRefusal(Reporter& out, const std::string& path,
                                       const RegularFile& file) {
    const char* refusal = nullptr;
    if (file.notRegular())
        refusal = "is not a regular file";
    else if (file.isOpen() && file.size() > kMaxS3FileSize)
        refusal = kTooLarge;
    if (file.isOpen() && !refusal) return std::nullopt;
    if (refusal) logMessage(out, "  %s %s\n", path.c_str(), refusal);
    logMessage(out, "Unable to open %s\n", path.c_str());
    return refusal ? refusal : std::strerror(file.error());
}

// Hands every line to the parser, a line too long for the reader in pieces.
void parseLines(LineReader& reader, S3Parser& parser, const S3ReadOptions& options) {
    LineReader::Piece piece{};
    unsigned lineNumber = 0;
    unsigned pieces = 0;
    bool atLineStart = true;
    while (reader.next(piece)) {
        if (options.stop && ++pieces % kPiecesPerStopCheck == 0) options.stop->check();
        if (atLineStart) {
            ++lineNumber;
            if (!piece.endsLine) parser.splitLine(lineNumber);
        }
        atLineStart = piece.endsLine;
        parser.line(piece.text, piece.size, lineNumber);
    }
}

}  // namespace

std::optional<uint32_t> readS3File(Reporter& out, const std::string& path,
                                   std::span<uint8_t> buffer, uint32_t& length, uint32_t low,
                                   uint32_t high, const S3ReadOptions& options, S3Damage* damage) {
    logMessage(out, "  Read s3 from %s\n", path.c_str());
    const RegularFile file(path, O_RDONLY);
    if (std::optional<std::string> refusal = openRefusal(out, path, file)) {
        if (damage) damage->unreadable = std::move(*refusal);
        return std::nullopt;
    }
    logMessage(out, "- Parsing %s\n", path.c_str());

    constexpr std::size_t kMaxBlock = std::size_t{4} << 20;
    LineReader reader(file.fd(), std::min(static_cast<std::size_t>(file.size()) + 1, kMaxBlock),
                      kMaxS3FileSize);
    S3Damage found;
    S3Parser parser(out, buffer, low, high, options.ignoreChecksums, found);
    parseLines(reader, parser, options);
    if (reader.failed()) {
        // A file read in part would pass for a complete image.
        if (reader.overBudget()) logMessage(out, "  %s %s\n", path.c_str(), kTooLarge);
        logMessage(out, "Unable to read %s\n", path.c_str());
        if (damage) damage->unreadable = reader.overBudget() ? kTooLarge : "it could not be read";
        return std::nullopt;
    }
    if (parser.infoLines() == 0) logMessage(out, "  No Info in S3! Use with caution!\n");
    if (damage) {
        damage->malformedLines += found.malformedLines;
        damage->recordsBeyondImage += found.recordsBeyondImage;
        damage->checksumMismatches += found.checksumMismatches;
        damage->lookalike = parser.lookalike();
    }
    length = parser.highest() - parser.lowest() + 1;
    return parser.lowest();
}

std::string damageText(const std::string& path, const char* what, const S3Damage& damage) {
    if (damage.lookalike)
        return formatMessage("%s holds no S3 records; it looks like %s", path.c_str(),
                             damage.lookalike);
    if (!damage.any()) return {};
    std::string why;
    const auto add = [&why](const std::string& part) {
        why += why.empty() ? "" : ", ";
        why += part;
    };
    if (damage.malformedLines)
        add(countText(damage.malformedLines, "malformed line", "malformed lines"));
    if (damage.recordsBeyondImage)
        add(countText(damage.recordsBeyondImage, "record beyond the image",
                      "records beyond the image"));
    if (damage.checksumMismatches)
        add(countText(damage.checksumMismatches, "bad checksum", "bad checksums"));
    // Only checksums may be let through: a converter may never have written
    // them right, while a malformed line has lost data.
    const bool checksumsOnly = damage.malformedLines + damage.recordsBeyondImage == 0;
    return formatMessage(
        "Damaged %s refused: %s%s", what, why.c_str(),
        checksumsOnly ? " (--ignore-checksums or IgnoreChecksums=1 lets them through)" : "");
}

bool refuseDamagedFile(Reporter& out, const std::string& path, const char* what,
                       const S3Damage& damage) {
    const std::string text = damageText(path, what, damage);
    if (text.empty()) return false;
    logMessage(out, "%s\n", text.c_str());
    return true;
}

namespace {

// "S0", the count, address 0000, the text's bytes and the checksum.
std::string s0Record(std::string_view header) {
    const std::string_view text = header.substr(0, 252);
    const auto count = static_cast<uint8_t>(text.size() + 3);
    std::string line(4 + 4 + 2 * text.size() + 2, '0');
    char* p = line.data();
    *p++ = 'S';
    *p++ = '0';
    p = putHexByte(p, count);
    p += 4;  // the address, 0000
    unsigned sum = count;
    for (const char c : text) {
        p = putHexByte(p, static_cast<uint8_t>(c));
        sum += static_cast<uint8_t>(c);
    }
    putHexByte(p, static_cast<uint8_t>(~sum));
    return line + "\n";
}

}  // namespace

std::optional<std::string> readS0Header(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return std::nullopt;
    char line[600];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read || std::strncmp(line, "S0", 2) != 0) return std::nullopt;
    std::size_t size = std::strcspn(line, "\r\n");
    uint8_t count = 0;
    if (size < 10 || !parseHexByte(line + 2, count) || size != 4 + 2 * std::size_t{count})
        return std::nullopt;
    std::string text;
    for (std::size_t i = 8; i + 2 < size; i += 2) {
        uint8_t byte = 0;
        if (!parseHexByte(line + i, byte)) return std::nullopt;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

bool writeS3File(Reporter& out, const std::string& path, std::span<const uint8_t> data,
                 uint32_t startAddress, std::string_view header) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        logMessage(out, "Unable to write %s\n", path.c_str());
        return false;
    }
    const std::string headerRecord = header.empty() ? std::string() : s0Record(header);
    if (std::fwrite(headerRecord.data(), 1, headerRecord.size(), file) != headerRecord.size()) {
        std::fclose(file);
        logMessage(out, "Unable to write %s\n", path.c_str());
        return false;
    }
    const ProgressScale scale(data.size());
    setProgressRange(out, Progress::Phase::Reading, 0, scale.high());

    constexpr std::size_t kRecordText = 2 + 2 + 8 + 2 * kS3BytesPerRecord + 2 + 1;
    constexpr std::size_t kFlushAt = std::size_t{64} * 1024;
    std::string text;
    text.reserve(kFlushAt + kRecordText);
    bool ok = true;
    uint32_t address = startAddress;
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t n = std::min(kS3BytesPerRecord, data.size() - done);
        const uint8_t count = static_cast<uint8_t>(n + 5);
        uint8_t addressBytes[4];
        writeBigEndian32(addressBytes, address);
        char line[kRecordText];
        char* p = line;
        *p++ = 'S';
        *p++ = '3';
        p = putHexByte(p, count);
        unsigned sum = count;
        for (uint8_t b : addressBytes) {
            p = putHexByte(p, b);
            sum += b;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const uint8_t b = data[done + i];
            p = putHexByte(p, b);
            sum += b;
        }
        p = putHexByte(p, static_cast<uint8_t>(~sum));
        *p++ = '\n';
        text.append(line, p);
        if (text.size() >= kFlushAt) {
            ok = ok && std::fwrite(text.data(), 1, text.size(), file) == text.size();
            text.clear();
        }
        address += kS3BytesPerRecord;
        done += n;
        setProgressPos(out, scale.position(done));
    }
    ok = ok && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    setProgressPos(out, 0);
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) logMessage(out, "Unable to write %s\n", path.c_str());
    return ok;
}

}  // namespace korvel
