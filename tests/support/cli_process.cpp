#include "support/cli_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace korvel::test {

CliProcess::CliProcess(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                       const std::string& tag)
    : out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
    const std::string program = std::string(KORVEL_BIN_DIR) + "/korvel-dl-cli";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string config = (dir / "config").string();
    const std::string out = out_.string();
    const std::string err = err_.string();

    pid_ = fork();
    if (pid_ != 0) return;
    // The child: only async-signal-safe calls from here on would be ideal;
    // the test process is single-threaded enough for these.
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(program.c_str(), args.data());
    _exit(127);
}

CliProcess::~CliProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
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
