// SPDX-License-Identifier: MIT
// A directory whose file system a test can make read-only, full or out of
// inodes: a tiny tmpfs mounted there when the test may mount one (as root),
// else a plain directory that only its permissions guard, which stops
// everyone but root.
#pragma once

#include <filesystem>
#include <string>

namespace korvel::test {

class TinyFileSystem {
  public:
    enum class Fault { ReadOnly, Full, NoInodes };

    // Creates the directory and mounts the tmpfs when possible.
    explicit TinyFileSystem(std::filesystem::path at);
    ~TinyFileSystem();
    TinyFileSystem(const TinyFileSystem&) = delete;
    TinyFileSystem& operator=(const TinyFileSystem&) = delete;

    const std::filesystem::path& path() const { return at_; }
    // Why the fault cannot be made here; empty when it can.
    std::string cannot(Fault fault) const;
    // Makes the fault; the files already there stay as they are.
    void make(Fault fault);

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

}  // namespace korvel::test
