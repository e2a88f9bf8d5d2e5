#include "support/cli_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace korvel::test {

CliProcess::CliProcess(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                       const std::string& tag, Input input)
    : out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
    const std::string program = std::string(KORVEL_BIN_DIR) + "/korvel-dl-cli";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Settings and saved production blocks stay in the test's directory.
    std::vector<std::string> env{"XDG_CONFIG_HOME=" + (dir / "config").string(),
                                 "XDG_STATE_HOME=" + (dir / "state").string()};
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("XDG_CONFIG_HOME=", 0) != 0 &&
            std::string_view(*e).rfind("XDG_STATE_HOME=", 0) != 0)
            env.emplace_back(*e);

    // Everything is prepared before fork: the test runs threads (the
    // simulated receiver), so the child may only make system calls.
    int in = -1;
    if (input == Input::Terminal) {
        terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ >= 0 && grantpt(terminal_) == 0 && unlockpt(terminal_) == 0)
            in = open(ptsname(terminal_), O_RDWR | O_NOCTTY);
    } else {
        in = open("/dev/null", O_RDONLY);
    }
    const int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);

    if (in >= 0 && o >= 0 && e >= 0) pid_ = fork();
    if (pid_ == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        execve(program.c_str(), args.data(), envp.data());
        _exit(127);
    }
    for (int fd : {in, o, e})
        if (fd >= 0) close(fd);
}

CliProcess::~CliProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (terminal_ >= 0) close(terminal_);
}

void CliProcess::type(const std::string& text) const {
    if (terminal_ < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(terminal_, text.data(), text.size());
}

void CliProcess::signal(int signalNumber) const {
    if (pid_ > 0) kill(pid_, signalNumber);
}

CliProcess::Result CliProcess::wait(std::chrono::seconds limit) {
    Result result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (pid_ > 0) {
        rusage usage{};
        const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
        if (r == pid_) {
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            pid_ = -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.out = readFile(out_);
    result.err = readFile(err_);
    return result;
}

void writeSettings(const std::filesystem::path& dir, const std::string& text) {
    const auto file = dir / "config" / "korvel-dl" / "kv-test.ini";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace korvel::test
