// SPDX-License-Identifier: MIT
#include "support/cli_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace korvel::test {

// Runs a program from the build's bin directory as a child and collects its output, errors, exit
// code and processor time. Both constructors go through start(), which prepares files, pipe or
// terminals and then forks. Output sent to a pipe or terminal gathers in outputText_ whenever
// readOutput() is called, while file output and errors are read from disk. wait() reaps the child
// and sets pid_ to -1, after which signalling does nothing; a child never waited for is killed by
// the destructor.
CliProcess::CliProcess(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                       const std::string& tag, Input input)
    : dir_(dir), out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
    start(arguments, input, Setup{});
}

// The output names are fixed here, so a second process started this way in the same directory
// overwrites the first one's files.
CliProcess::CliProcess(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                       const Setup& setup)
    : dir_(dir), out_(dir / "cli.out"), err_(dir / "cli.err") {
    start(arguments, Input::None, setup);
}

void CliProcess::start(const std::vector<std::string>& arguments, Input input, const Setup& setup) {
    const std::filesystem::path& dir = dir_;
    const std::string program = std::string(KORVEL_BIN_DIR) + "/" + setup.program;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Settings and saved production blocks stay in the test's directory.
    // The child's settings, saved blocks and unit records stay in dir.
    std::vector<std::string> env{"XDG_CONFIG_HOME=" + (dir / "config").string(),
                                 "XDG_STATE_HOME=" + (dir / "state").string(),
                                 "XDG_DATA_HOME=" + (dir / "data").string()};
    // The inherited values of these three are left out, or the child would see two entries for one
    // name.
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("XDG_CONFIG_HOME=", 0) != 0 &&
            std::string_view(*e).rfind("XDG_STATE_HOME=", 0) != 0 &&
            std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0)
            env.emplace_back(*e);
    // "NAME=value" replaces a variable and "NAME=" just removes it. An entry must contain '=',
    // since an empty name would match the whole environment.
    for (const std::string& wanted : setup.env) {
        const std::string name = wanted.substr(0, wanted.find('=') + 1);
        std::erase_if(env, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
        if (wanted.size() > name.size()) env.push_back(wanted);
    }

    // Everything is prepared before fork: the test runs threads (the
    // simulated receiver), so the child may only make system calls.
    int in = -1;
    if (input == Input::Terminal) {
        terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The terminal's other end can be opened only after grantpt() and unlockpt(). O_NOCTTY
        // keeps it from becoming the test's controlling terminal.
        if (terminal_ >= 0 && grantpt(terminal_) == 0 && unlockpt(terminal_) == 0)
            in = open(ptsname(terminal_), O_RDWR | O_NOCTTY);
    } else {
        in = open("/dev/null", O_RDONLY);
    }
    int o = -1;
    if (setup.output == Output::Pipe) {
        int ends[2];
        // Close-on-exec keeps the reading end out of the program, so that closing it in the test
        // really breaks the pipe.
        if (pipe2(ends, O_CLOEXEC) == 0) {
            output_ = ends[0];
            o = ends[1];
        }
    } else if (setup.output == Output::Terminal) {
        output_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (output_ >= 0 && grantpt(output_) == 0 && unlockpt(output_) == 0)
            o = open(ptsname(output_), O_RDWR | O_NOCTTY);
        const winsize size{
            .ws_row = setup.terminalRows, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
        if (o >= 0 && setup.terminalRows > 0) ioctl(o, TIOCSWINSZ, &size);
    } else {
        o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // Lets readOutput() return when nothing is there, so the polling loops can watch their
    // deadlines.
    if (output_ >= 0) fcntl(output_, F_SETFL, O_NONBLOCK);
    const int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The pointers lead into the strings of argv and env, which must not change before execve().
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);

    if (in >= 0 && o >= 0 && e >= 0) pid_ = fork();
    if (pid_ == 0) {
        if (setup.ownProcessGroup) setpgid(0, 0);
        // _exit() skips the exit handlers and buffers copied from the test. The codes 126 and 127
        // tell a failed directory change from a failed start.
        if (chdir(dir.c_str()) != 0) _exit(126);
        // The copies made by dup2() lack the close-on-exec flag and so survive into the program.
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        execve(program.c_str(), args.data(), envp.data());
        _exit(127);
    }
    // The child has its own copies; a writing end kept here would stop the pipe from ever
    // reporting its end.
    for (int fd : {in, o, e})
        if (fd >= 0) close(fd);
}

CliProcess::~CliProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (terminal_ >= 0) close(terminal_);
    if (output_ >= 0) close(output_);
}

// Takes what is there now and stops at the first read that yields nothing, be it end, error or no
// data yet. Without a pipe or terminal it does nothing.
void CliProcess::readOutput() {
    char buffer[4096];
    for (ssize_t n; output_ >= 0 && (n = ::read(output_, buffer, sizeof buffer)) > 0;)
        outputText_.append(buffer, static_cast<std::size_t>(n));
}

bool CliProcess::readOutputUntil(std::string_view text, std::chrono::seconds limit) {
    return readOutputUntil(
        [&](std::string_view output) { return output.find(text) != std::string_view::npos; },
        limit);
}

// The condition sees all output since the start, not just the new part, and is tested before the
// deadline, so at least once.
bool CliProcess::readOutputUntil(const std::function<bool(std::string_view output)>& holds,
                                 std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        readOutput();
        if (holds(outputText_)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool CliProcess::errorHolds(std::string_view text, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (readFile(err_).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The -1 stops later reads and a second close. A program still writing to a pipe then gets
// SIGPIPE, or EPIPE if it ignores that.
void CliProcess::closeOutput() {
    if (output_ >= 0) close(output_);
    output_ = -1;
}

bool CliProcess::stopped() const {
    // The state is the field after the command name in parentheses.
    const std::string stat = readFile("/proc/" + std::to_string(pid_) + "/stat");
    // Searched from the end because the name may itself hold a parenthesis: in "12 (a) b) T 1" the
    // last one precedes the state.
    const std::size_t close = stat.rfind(')');
    return pid_ > 0 && close != std::string::npos && close + 2 < stat.size() &&
           stat[close + 2] == 'T';
}

void CliProcess::type(const std::string& text) const {
    if (terminal_ < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(terminal_, text.data(), text.size());
}

void CliProcess::signal(int signalNumber) const {
    // The check matters: kill() with -1 would signal all processes the user may signal.
    if (pid_ > 0) kill(pid_, signalNumber);
}

CliProcess::Result CliProcess::wait(std::chrono::seconds limit) {
    Result result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (pid_ > 0) {
        readOutput();  // a full pipe or terminal would hold the program up
        rusage usage{};
        // wait4() also reports the child's resource use, and WNOHANG keeps the loop polling.
        const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
        if (r == pid_) {
            // A child ended by a signal has no exit code and is reported as -1.
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            pid_ = -1;
            break;
        }
        // Past the limit the child is killed and reaped, and exitCode and cpuSeconds keep their
        // initial values.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Fetches what was written between the last read and the exit.
    readOutput();
    // Text already collected is kept even after closeOutput(); the file is read when there is
    // neither descriptor nor text.
    result.out = output_ >= 0 || !outputText_.empty() ? outputText_ : readFile(out_);
    result.err = readFile(err_);
    return result;
}

// Writes below the directory that start() passes as XDG_CONFIG_HOME.
void writeSettings(const std::filesystem::path& dir, const std::string& text) {
    const auto file = dir / "config" / "korvel-dl" / "kv-test.ini";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A file that cannot be opened gives an empty string, so errorHolds() simply keeps polling.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace korvel::test
