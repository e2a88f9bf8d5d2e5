// SPDX-License-Identifier: MIT
#include "support/port_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace korvel::test {

// Forks a child that opens the device, takes the lock if asked, and reports one byte through a
// pipe: 'y' or 'n'. The constructor blocks on that byte, so a test continues only once the device
// is held. The child then pauses with the descriptor open until the destructor kills and reaps it.
PortHolder::PortHolder(const std::string& devicePath, const std::string& processName, Lock lock) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_ = fork();
    if (pid_ < 0) {
        close(ready[0]);
        close(ready[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // Only system calls from here on: the parent may have had threads.
        close(ready[0]);
        prctl(PR_SET_NAME, processName.c_str());
        const int fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        char answer = fd >= 0 ? 'y' : 'n';
        if (fd >= 0 && lock == Lock::Exclusive && flock(fd, LOCK_EX | LOCK_NB) != 0) answer = 'n';
        if (write(ready[1], &answer, 1) != 1) _exit(1);
        for (;;) pause();
    }
    // With the parent's write end closed, a child that dies before answering makes read return 0
    // instead of blocking forever.
    close(ready[1]);
    char answer = 0;
    ssize_t n;
    do {
        n = read(ready[0], &answer, 1);
    } while (n < 0 && errno == EINTR);
    close(ready[0]);
    if (n != 1 || answer != 'y') {
        // A constructor that throws gets no destructor call, so the child is ended here.
        this->~PortHolder();
        throw std::runtime_error("the holder could not take " + devicePath);
    }
}

PortHolder::~PortHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace korvel::test
