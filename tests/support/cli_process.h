// SPDX-License-Identifier: MIT
// korvel-dl-cli as a child process, for end-to-end tests: started in a
// directory of its own with its own settings, standard input from /dev/null
// (no person to ask) or from a terminal the test types into, its output
// collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::test {

class CliProcess {
  public:
    struct Result {
        int exitCode = -1;  // -1 when it had to be killed
        std::string out;
        std::string err;
        double cpuSeconds = 0;  // user and system time the program used
    };

    // Starts bin/korvel-dl-cli with the arguments, in dir, with
    // XDG_CONFIG_HOME=dir/config and XDG_STATE_HOME=dir/state; its output
    // goes to dir/<tag>.out and .err.
    enum class Input { None, Terminal };

    // Where standard output goes: the file, a pipe the test reads and may
    // close (a reader that went away), or a terminal the test reads.
    enum class Output { File, Pipe, Terminal };
    struct Setup {
        Output output = Output::File;
        std::vector<std::string> env = {};      // NAME=value; an empty value removes NAME
        bool ownProcessGroup = false;           // so that job-control stops reach it
        std::string program = "korvel-dl-cli";  // or the window program, "korvel-dl"
        unsigned short terminalRows = 0;        // Output::Terminal: its rows; 0 says none
    };

    CliProcess(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
               const std::string& tag = "cli", Input input = Input::None);
    CliProcess(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
               const Setup& setup);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    void signal(int signalNumber) const;
    // The program's process, for a look at its children.
    pid_t pid() const { return pid_; }
    // Types on the terminal that is the program's standard input.
    void type(const std::string& text) const;
    // Waits for the end; kills the process when it takes longer.
    Result wait(std::chrono::seconds limit = std::chrono::seconds(150));

    // With Output::Pipe or Terminal: reads standard output until it holds
    // text (true) or the time is up (false).
    bool readOutputUntil(std::string_view text, std::chrono::seconds limit);
    // The same until what has come so far satisfies holds.
    bool readOutputUntil(const std::function<bool(std::string_view output)>& holds,
                         std::chrono::seconds limit);
    // What readOutputUntil has read so far.
    const std::string& outputSoFar() const { return outputText_; }
    // Waits until standard error (its file) holds text; whether it came.
    bool errorHolds(std::string_view text, std::chrono::seconds limit) const;
    // With Output::Pipe: the reader goes away; later output finds no reader.
    void closeOutput();
    // Whether the process stands stopped (by SIGTSTP or SIGSTOP).
    bool stopped() const;

  private:
    void start(const std::vector<std::string>& arguments, Input input, const Setup& setup);
    void readOutput();

    std::filesystem::path dir_;
    std::filesystem::path out_;
    std::filesystem::path err_;
    int terminal_ = -1;  // the master side of the program's standard input
    pid_t pid_ = -1;
    int output_ = -1;  // the test's end of a piped or terminal standard output
    std::string outputText_;
};

// Writes dir/config/korvel-dl/kv-test.ini.
void writeSettings(const std::filesystem::path& dir, const std::string& text);
std::string readFile(const std::filesystem::path& path);

}  // namespace korvel::test
