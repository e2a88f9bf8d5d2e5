// SPDX-License-Identifier: MIT
// A throwaway PostgreSQL server for tests: initdb into a temporary
// directory, listening on a Unix socket in that directory only (no TCP),
// trusting its one user. As root the server runs as the user "postgres"
// (or "nobody"), since PostgreSQL refuses to run as root.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvel::test {

class PgCluster {
  public:
    // Makes and starts the cluster. When the server binaries are absent,
    // unavailable() says so and nothing else works; any other failure
    // throws, so that a broken server fails the test instead of skipping it.
    PgCluster();
    // Stops the server; the directory goes with the TempDir.
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // Why there is no server (the binaries are missing); empty when there is.
    const std::string& unavailable() const { return unavailable_; }

    // A new, empty database and the URL that reaches it.
    std::string freshDatabase();
    // The URL of a database (which need not exist).
    std::string url(const std::string& database) const;
    // Runs SQL (one or more statements) in the database of the URL; throws
    // with the server's message when it fails.
    static void execute(const std::string& url, const std::string& sql);

    // The server goes away (an immediate shutdown, as a crash or a lost
    // network would look) and comes back.
    void stop();
    void start();
    bool running() const { return running_; }

  private:
    void run(const std::vector<std::string>& argv) const;

    TempDir dir_;
    std::filesystem::path binDir_;
    std::string unavailable_;
    uid_t uid_ = 0;  // the server's user, when run by root
    gid_t gid_ = 0;
    bool running_ = false;
    int databases_ = 0;
};

}  // namespace korvel::test
