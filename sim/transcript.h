// SPDX-License-Identifier: MIT
// A record of what crossed the line in both directions, kept in memory for
// tests and optionally written to a file as it happens:
//   "> 24 48 63 ...  |$Hc|"  tool to receiver
//   "< 2b              |+|"  receiver to tool
//   "# text"                 events (sessions, rate changes, hand-back)
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::kvsim {

enum class Direction { ToReceiver, ToTool, Event };

struct TraceChunk {
    Direction direction;
    std::string bytes;  // for Event: the text
};

class Transcript {
  public:
    Transcript() = default;
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    bool openFile(const std::string& path);
    // Consecutive bytes of one direction join one chunk.
    void add(Direction direction, std::string_view bytes);
    void event(std::string_view text);

    const std::vector<TraceChunk>& chunks() const { return chunks_; }
    // Everything of one direction, concatenated.
    std::string all(Direction direction) const;

  private:
    std::FILE* file_ = nullptr;
    std::vector<TraceChunk> chunks_;
};

}  // namespace korvel::kvsim
