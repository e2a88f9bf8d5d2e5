// korvel-dl-cli as a child process, for end-to-end tests: started in a
// directory of its own with its own settings, standard input from /dev/null
// (no person to ask) or from a terminal the test types into, its output
// collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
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

    CliProcess(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
               const std::string& tag = "cli", Input input = Input::None);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    void signal(int signalNumber) const;
    // Types on the terminal that is the program's standard input.
    void type(const std::string& text) const;
    // Waits for the end; kills the process when it takes longer.
    Result wait(std::chrono::seconds limit = std::chrono::seconds(150));

  private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    int terminal_ = -1;  // the master side of the program's standard input
    pid_t pid_ = -1;
};

// Writes dir/config/korvel-dl/kv-test.ini.
void writeSettings(const std::filesystem::path& dir, const std::string& text);
std::string readFile(const std::filesystem::path& path);

}  // namespace korvel::test
