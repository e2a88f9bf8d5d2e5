// SPDX-License-Identifier: MIT
#include "support/pg_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace korvel::test {
namespace {

namespace fs = std::filesystem;

// Finds the PostgreSQL server programs, builds a cluster in a temporary directory and controls its
// server through pg_ctl. The constructor searches, runs initdb and calls start; without binaries
// it only fills unavailable_ and returns. The server programs are launched through run, which
// changes to the server's user when needed and throws with the end of the log on failure. SQL goes
// through libpq instead, using URLs that point at the socket in the cluster's directory. running_
// tells the destructor whether there is still a server to stop.
bool hasServer(const fs::path& dir) {
    std::error_code ec;
    for (const char* tool : {"initdb", "pg_ctl", "postgres"})
        if (!fs::exists(dir / tool, ec)) return false;
    return true;
}

// The search path first, then Debian's versioned directories, newest first.
fs::path findServerBinaries() {
    if (const char* path = std::getenv("PATH")) {
        std::stringstream dirs(path);
        for (std::string dir; std::getline(dirs, dir, ':');)
            if (!dir.empty() && hasServer(dir)) return dir;
    }
    std::vector<std::pair<int, fs::path>> versions;
    std::error_code ec;
    // With the error_code overloads a missing directory sets ec and ends the loop instead of
    // throwing.
    for (fs::directory_iterator it("/usr/lib/postgresql", ec), end; !ec && it != end;
         it.increment(ec))
        versions.emplace_back(std::atoi(it->path().filename().c_str()), it->path() / "bin");
    // Sorting through reverse iterators gives descending order, and the number is compared as an
    // int, so 16 comes before 9. A name that does not start with a number counts as 0 and lands at
    // the end.
    std::sort(versions.rbegin(), versions.rend());
    for (const auto& [version, bin] : versions)
        if (hasServer(bin)) return bin;
    return {};
}

std::string tail(const fs::path& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the last 2000 bytes, where the reason for a failure is most likely to stand, so that
    // an exception text stays readable.
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

PgCluster::PgCluster() {
    binDir_ = findServerBinaries();
    if (binDir_.empty()) {
        unavailable_ =
            "the PostgreSQL server programs (initdb, pg_ctl, postgres) are not installed; "
            "scripts/test.sh installs the package postgresql";
        return;
    }
    if (geteuid() == 0) {
        const passwd* user = getpwnam("postgres");
        if (!user) user = getpwnam("nobody");
        if (!user) throw std::runtime_error("as root, the server needs a user postgres or nobody");
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        // initdb and the server run as this user and must be able to create files in the
        // directory, which root made.
        if (::chown(dir_.path().c_str(), uid_, gid_) != 0)
            throw std::runtime_error("cannot hand " + dir_.path().string() + " to the server");
    }
    run({(binDir_ / "initdb").string(), "-D", (dir_ / "data").string(), "-U", "korvel",
         "--auth=trust", "--no-sync", "--encoding=UTF8", "--locale=C"});
    start();
}

PgCluster::~PgCluster() {
    if (!running_) return;
    try {
        run({(binDir_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "fast", "-w",
             "stop"});
    } catch (const std::exception&) {
        // A server that will not stop notices its directory gone and ends.
    }
}

void PgCluster::run(const std::vector<std::string>& argv) const {
    const fs::path log = dir_ / "server.log";
    // execv takes pointers to non-const char, so the words are copied; args points into these
    // copies, which must stay unchanged until the fork.
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // The log may have been created by root just now. pg_ctl later opens it by name as the
    // server's user, so it has to belong to that user.
    if (out < 0 || (uid_ != 0 && ::fchown(out, uid_, gid_) != 0))
        throw std::runtime_error("cannot open " + log.string());
    const pid_t pid = fork();
    if (pid == 0) {
        // The duplicates do not inherit O_CLOEXEC: output and errors stay open across execv, while
        // the original descriptor closes.
        dup2(out, 1);
        dup2(out, 2);
        // Groups and group ID go first, because after setuid the process no longer has the right
        // to change them.
        if (uid_ != 0 && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
            _exit(125);
        if (chdir(dir_.path().c_str()) != 0) _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    ::close(out);
    int status = 0;
    // A child that could not change user, enter the directory or execute the program ends with
    // 125, 126 or 127, and so arrives here like a failure of the program itself.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed:\n" + tail(log));
}

void PgCluster::start() {
    // No TCP at all: the socket lies in the cluster's own directory.
    run({(binDir_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-l",
         (dir_ / "server.log").string(), "-w", "-t", "60", "-o",
         "-c listen_addresses='' -c unix_socket_directories='" + dir_.path().string() +
             "' -c fsync=off -c full_page_writes=off",
         "start"});
    // Reached only when pg_ctl -w has reported the server ready; a throw from run leaves the flag
    // as it was.
    running_ = true;
}

void PgCluster::stop() {
    run({(binDir_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "immediate", "-w",
         "stop"});
    // Keeps the destructor from stopping the server a second time; start sets the flag again on
    // the same data directory.
    running_ = false;
}

std::string PgCluster::url(const std::string& database) const {
    // The host part after the two slashes is empty; the host parameter carries a directory
    // instead, which libpq takes as the place of a Unix socket.
    return "postgresql:///" + database + "?host=" + dir_.path().string() + "&user=korvel";
}

void PgCluster::execute(const std::string& url, const std::string& sql) {
    PGconn* conn = PQconnectdb(url.c_str());
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    // The message belongs to the connection and is copied before PQfinish frees it. A failed
    // connection needs no check of its own: PQexec then yields a null result, whose status is
    // PGRES_FATAL_ERROR.
    const std::string why = PQerrorMessage(conn);
    PQclear(result);
    PQfinish(conn);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(sql.substr(0, 60) + ": " + why);
}

std::string PgCluster::freshDatabase() {
    const std::string name = "records_" + std::to_string(++databases_);
    // CREATE DATABASE needs a connection to a database that already exists, and initdb has made
    // "postgres". The counter gives records_1, records_2 and so on, so names do not repeat within
    // a cluster.
    execute(url("postgres"), "CREATE DATABASE " + name);
    return url(name);
}

}  // namespace korvel::test
