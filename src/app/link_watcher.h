// SPDX-License-Identifier: MIT
// The names in a directory of links (/dev/serial/by-path, by-id, or any
// directory), as they come and go, through inotify: nothing wakes while
// nothing changes. A directory that is not there yet (udev makes
// /dev/serial/by-path with the first adapter) is watched for from its
// nearest existing parent, and one that is removed is waited for again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel {

class LinkWatcher {
  public:
    struct Change {
        std::string name;  // the entry's name in the directory
        bool appeared;     // false: it went
        friend bool operator==(const Change&, const Change&) = default;
    };

    // glob (fnmatch, as a shell matches file names) limits which names
    // count; empty: every name that does not start with '.'.
    LinkWatcher(std::filesystem::path dir, std::string glob);
    ~LinkWatcher();
    LinkWatcher(const LinkWatcher&) = delete;
    LinkWatcher& operator=(const LinkWatcher&) = delete;

    // Starts watching. False and error (one line) when inotify cannot be
    // had, or no parent of the directory exists.
    bool open(std::string& error);
    // The descriptor to poll for POLLIN; -1 before open().
    int fd() const { return fd_; }
    const std::filesystem::path& dir() const { return dir_; }

    // The names that count, there now, sorted: what a station starts with.
    // "Now" is as of open() and the changes() read since, so that present()
    // and changes() together never tell a name twice.
    std::vector<std::string> present() const;
    // What changed since the last call, in order; reads without blocking
    // and returns nothing when nothing came. A directory that appeared
    // gives its names as appeared, one that went gives them as gone.
    // A name is never told appeared while known, nor gone while not. A
    // link renamed over a known one (kvsim places its link so, over a stale
    // one) is told as gone, then appeared: a new link, perhaps a new unit.
    // Names made under a temporary name and renamed are told as they come
    // and go, unless the glob or the '.' rule leaves them out.
    std::vector<Change> changes();

  private:
    bool counts(const std::string& name) const;
    std::vector<std::string> listNames() const;
    // Tells out how names differ from known_, then knows names.
    void reconcile(const std::vector<std::string>& names, std::vector<Change>& out);
    std::filesystem::path nearestParent() const;
    // Watches the directory, or its nearest existing parent while it is
    // missing; known_ follows what is there.
    bool arm(std::vector<Change>& out, std::string& error);
    void rearm(std::vector<Change>& out);
    void handle(int wd, uint32_t mask, const std::string& name, std::vector<Change>& out);

    std::filesystem::path dir_;
    std::string glob_;
    int fd_ = -1;
    int watch_ = -1;                  // on dir_, once it exists
    int parentWatch_ = -1;            // on the nearest existing parent while dir_ does not
    std::string awaited_;             // the name in that parent on the way to dir_
    std::vector<std::string> known_;  // what the caller has been told is there, sorted
};

}  // namespace korvel
