// SPDX-License-Identifier: MIT
#include "cli/child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace korvel::cli {
namespace {

// Starts a program with its output on two pipes and collects what it writes until its exit code
// can be fetched. After the constructor has forked, the caller polls both descriptors and calls
// readOut and readErr until each is -1; only then does reap ask for the child's status. A failed
// start closes the pipes and sets the exit code at once, so the same loop ends without a special
// case.
constexpr std::size_t kErrKept = 4096;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    // The -1 makes a second call harmless.
    fd = -1;
}

// Reads what is there; false once the pipe has ended or failed.
bool readAvailable(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means the pipe is drained but still open; a read of 0 bytes is its end. This
        // relies on the constructor having made the descriptors non-blocking.
        return n < 0 && errno == EAGAIN;
    }
}

// This process's environment with the entries of env added or replacing.
std::vector<std::string> environmentWith(const std::vector<std::string>& env) {
    std::vector<std::string> all = env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The name keeps its "=", so PATH= does not match PATHX=.
        const std::string_view name = text.substr(0, text.find('=') + 1);
        const bool replaced = std::any_of(all.begin(), all.end(), [&](const std::string& own) {
            return std::string_view(own).substr(0, own.find('=') + 1) == name;
        });
        if (!replaced) all.emplace_back(text);
    }
    return all;
}

// The pointers lead into words, which must outlive them unchanged; execve needs the null at the
// end.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& env, bool ownGroup) {
    // Everything is prepared before fork, so that the child makes system
    // calls only.
    std::vector<std::string> words = arguments;
    const std::vector<char*> argv = pointersTo(words);
    std::vector<std::string> environment = environmentWith(env);
    const std::vector<char*> envp = pointersTo(environment);
    const pid_t parent = ::getpid();
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // Close-on-exec drops these descriptors in the new program, while the dup2 copies on 0 to 2
    // stay open.
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int failure = 0;
    if (in < 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        failure = errno;
    } else {
        pid_ = ::fork();
        if (pid_ == 0) {
            // A station that dies must not leave a receiver being written
            // with no one to report it: the child is stopped as by SIGTERM.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died before prctl took effect, no signal would come; a changed parent
            // id reveals that.
            if (::getppid() != parent) _exit(127);
            if (ownGroup) ::setpgid(0, 0);
            ::dup2(in, STDIN_FILENO);
            ::dup2(outPipe[1], STDOUT_FILENO);
            ::dup2(errPipe[1], STDERR_FILENO);
            ::execve(program.c_str(), argv.data(), envp.data());
            // Unlike exit, this runs no exit handlers and flushes no stdio buffers copied from the
            // parent.
            _exit(127);
        }
        if (pid_ < 0) failure = errno;
    }
    // The parent must give up its write ends, or the pipes would never report their end.
    for (int fd : {in, outPipe[1], errPipe[1]})
        if (fd >= 0) ::close(fd);
    out_ = outPipe[0];
    err_ = errPipe[0];
    if (pid_ < 0) {
        closeFd(out_);
        closeFd(err_);
        errText_ = "cannot start " + program + ": " + std::strerror(failure) + "\n";
        exitCode_ = 127;
        return;
    }
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    closeFd(out_);
    closeFd(err_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::readOut(const std::function<void(std::string_view line)>& onLine) {
    if (out_ < 0) return;
    const bool open = readAvailable(out_, outBuffer_);
    std::size_t begin = 0;
    // The view points into outBuffer_, so onLine must copy what it wants to keep.
    for (std::size_t end; (end = outBuffer_.find('\n', begin)) != std::string::npos;
         begin = end + 1)
        onLine(std::string_view(outBuffer_).substr(begin, end - begin));
    // An unfinished line waits for the next call: "ab\ncd" delivers ab and keeps cd.
    outBuffer_.erase(0, begin);
    if (open) return;
    if (!outBuffer_.empty()) onLine(outBuffer_);
    outBuffer_.clear();
    closeFd(out_);
}

bool ChildProcess::readErr() {
    if (err_ < 0) return false;
    const std::size_t before = errText_.size();
    const bool open = readAvailable(err_, errText_);
    // Compared before trimming, which could bring the size back to what it was.
    const bool came = errText_.size() != before;
    if (errText_.size() > kErrKept) errText_.erase(0, errText_.size() - kErrKept);
    if (!open) closeFd(err_);
    return came;
}

void ChildProcess::signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
}

std::optional<int> ChildProcess::reap() {
    // Waiting for both pipes means the output is read in full before the exit code appears; later
    // calls return the stored code.
    if (exitCode_ || out_ >= 0 || err_ >= 0) return exitCode_;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return std::nullopt;
    // The system may reuse a reaped id, so signal() and the destructor must no longer use it.
    pid_ = -1;
    // A child ended by SIGKILL, number 9, gives 137.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitCode_;
}

}  // namespace korvel::cli
