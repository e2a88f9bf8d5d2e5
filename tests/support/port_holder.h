// SPDX-License-Identifier: MIT
// Another program that holds a serial device: a child process under a name of
// its own that opens the device (and locks it, as a careful program would)
// and keeps it until the holder is destroyed.
#pragma once

#include <sys/types.h>

#include <string>

namespace korvel::test {

class PortHolder {
  public:
    enum class Lock { None, Exclusive };
    // Returns once the child holds the device; throws when it cannot.
    PortHolder(const std::string& devicePath, const std::string& processName,
               Lock lock = Lock::Exclusive);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

}  // namespace korvel::test
