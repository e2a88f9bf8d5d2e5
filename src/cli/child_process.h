// SPDX-License-Identifier: MIT
// A program run as a child of this one, for a station: standard input from
// /dev/null, standard output and error into pipes that a poll loop reads,
// ended with SIGTERM should this process die first.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

class ChildProcess {
  public:
    // Starts program with arguments (the first is its name) and this
    // process's environment, with env's NAME=value entries added or
    // replacing: what the child must know that others must not read from
    // its command line. A child that cannot be started ends at once with
    // 127, errText() saying why.
    // ownGroup: the child leads a process group of its own, so that Ctrl-C
    // on the terminal reaches this process alone, which decides.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& env = {}, bool ownGroup = false);
    // A child not yet reaped is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The pipes still open, -1 once read to their end.
    int outFd() const { return out_; }
    int errFd() const { return err_; }
    // Reads what standard output holds; each complete line goes to onLine
    // without its "\n", a last line without one when the pipe ends.
    void readOut(const std::function<void(std::string_view line)>& onLine);
    // Reads what standard error holds; its last few KiB are kept. Whether
    // anything came.
    bool readErr();
    const std::string& errText() const { return errText_; }

    void signal(int number) const;
    // Once both pipes have ended: the exit code when the child has ended,
    // 128 + the signal number when a signal ended it.
    std::optional<int> reap();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outBuffer_;
    std::string errText_;
    std::optional<int> exitCode_;
};

}  // namespace korvel::cli
