// SPDX-License-Identifier: MIT
#include "sim/transcript.h"

namespace korvel::kvsim {

// Keeps one ordered record of the bytes in both directions and of events, in memory as chunks and,
// while a file is open, also as a text dump flushed after each entry. Nothing here locks, so
// callers must serialise access.
Transcript::~Transcript() {
    if (file_) std::fclose(file_);
}

bool Transcript::openFile(const std::string& path) {
    if (file_) std::fclose(file_);
    file_ = std::fopen(path.c_str(), "w");
    return file_ != nullptr;
}

void Transcript::add(Direction direction, std::string_view bytes) {
    if (bytes.empty()) return;
    if (!chunks_.empty() && chunks_.back().direction == direction)
        chunks_.back().bytes += bytes;
    else
        chunks_.push_back({direction, std::string(bytes)});
    if (!file_) return;
    const char mark = direction == Direction::ToReceiver ? '>' : '<';
    // Each call starts a new row, even if its bytes joined the previous chunk: 20 bytes give rows
    // of 16 and 4.
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        const std::string_view part = bytes.substr(line, 16);
        std::fprintf(file_, "%c", mark);
        for (const char c : part) std::fprintf(file_, " %02x", static_cast<unsigned char>(c));
        // Pads a short row so the text column lines up: 4 bytes leave 3 * 12 = 36 blanks.
        std::fprintf(file_, "%*s  |", static_cast<int>(3 * (16 - part.size())), "");
        for (const char c : part) std::fputc(c >= 0x20 && c < 0x7F ? c : '.', file_);
        std::fprintf(file_, "|\n");
    }
    std::fflush(file_);
}

void Transcript::event(std::string_view text) {
    chunks_.push_back({Direction::Event, std::string(text)});
    if (!file_) return;
    std::fprintf(file_, "# %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(file_);
}

std::string Transcript::all(Direction direction) const {
    std::string out;
    for (const TraceChunk& chunk : chunks_)
        if (chunk.direction == direction) out += chunk.bytes;
    return out;
}

}  // namespace korvel::kvsim
