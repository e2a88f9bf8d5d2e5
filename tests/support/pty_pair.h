// SPDX-License-Identifier: MIT
// A pseudo-terminal pair for tests: the code under test opens the slave path
// as its serial port; the test plays the device on the master side.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::test {

class PtyPair {
  public:
    // Opens a new master; throws std::system_error when the system has none.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // The device to open as the serial port, e.g. "/dev/pts/3".
    const std::string& slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }

    // Writes all bytes to the line; false once the master is closed.
    bool write(std::string_view bytes);
    // Reads until count bytes have arrived or the time-out has passed and
    // returns what arrived. Waits out a slave that is not (yet) open.
    std::string read(std::size_t count, std::chrono::milliseconds timeout);
    // Reads until the line has been quiet for the given time.
    std::string readAll(std::chrono::milliseconds quiet);
    // The rate the slave side is set to (TCGETS2 through the master).
    uint32_t lineRate() const;
    // Drops the device side: the slave sees a hang-up.
    void closeMaster();

  private:
    int master_ = -1;
    std::string slavePath_;
};

}  // namespace korvel::test
