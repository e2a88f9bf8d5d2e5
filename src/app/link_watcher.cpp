// SPDX-License-Identifier: MIT
#include "app/link_watcher.h"

#include <fnmatch.h>
#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace korvel {

namespace fs = std::filesystem;

namespace {

// Links are placed by rename as often as they are made in place.
constexpr uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR;
// While the directory is missing: the next part of its path appearing, or
// the watched parent itself going.
constexpr uint32_t kParentMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The watched directory went (removed, renamed, unmounted, or the watch dropped).
constexpr uint32_t kGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

std::string errnoText() {
    return std::strerror(errno);
}

}  // namespace

LinkWatcher::LinkWatcher(fs::path dir, std::string glob)
    : dir_(std::move(dir)), glob_(std::move(glob)) {}

LinkWatcher::~LinkWatcher() {
    if (fd_ >= 0) ::close(fd_);
}

bool LinkWatcher::open(std::string& error) {
    if (fd_ >= 0) return true;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        error = "inotify: " + errnoText();
        return false;
    }
    // What is there now is what present() gives, not a change.
    std::vector<Change> initial;
    if (arm(initial, error)) return true;
    ::close(fd_);
    fd_ = -1;
    return false;
}

std::vector<std::string> LinkWatcher::present() const {
    return known_;
}

bool LinkWatcher::counts(const std::string& name) const {
    if (name.empty() || name.front() == '.') return false;
    return glob_.empty() || ::fnmatch(glob_.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

std::vector<std::string> LinkWatcher::listNames() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (counts(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

void LinkWatcher::reconcile(const std::vector<std::string>& names, std::vector<Change>& out) {
    for (const std::string& name : known_)
        if (!std::binary_search(names.begin(), names.end(), name)) out.push_back({name, false});
    for (const std::string& name : names)
        if (!std::binary_search(known_.begin(), known_.end(), name)) out.push_back({name, true});
    known_ = names;
}

fs::path LinkWatcher::nearestParent() const {
    std::error_code ec;
    const fs::path target = fs::absolute(dir_, ec).lexically_normal();
    for (fs::path p = target.parent_path(); !p.empty(); p = p.parent_path()) {
        if (fs::is_directory(p, ec)) return p;
        if (p == p.root_path()) break;
    }
    return {};
}

bool LinkWatcher::arm(std::vector<Change>& out, std::string& error) {
    for (;;) {
        watch_ = ::inotify_add_watch(fd_, dir_.c_str(), kDirMask);
        if (watch_ >= 0) {
            // Watch first, list second: a name made in between is in both and
            // counted once.
            reconcile(listNames(), out);
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            error = "cannot watch " + dir_.string() + ": " + errnoText();
            return false;
        }
        reconcile({}, out);
        const fs::path parent = nearestParent();
        if (parent.empty()) {
            error = "cannot watch " + dir_.string() + ": no parent directory exists";
            return false;
        }
        parentWatch_ = ::inotify_add_watch(fd_, parent.c_str(), kParentMask);
        if (parentWatch_ < 0) {
            error = "cannot watch " + parent.string() + ": " + errnoText();
            return false;
        }
        std::error_code ec;
        const fs::path rest = fs::absolute(dir_, ec).lexically_normal().lexically_relative(parent);
        awaited_ = rest.empty() ? std::string() : rest.begin()->string();
        // A part of the path made before the watch took hold sent no event.
        if (nearestParent() == parent) return true;
        ::inotify_rm_watch(fd_, parentWatch_);
        parentWatch_ = -1;
    }
}

void LinkWatcher::rearm(std::vector<Change>& out) {
    // The kernel has dropped a watch on a removed directory already; asking
    // again fails harmlessly.
    if (watch_ >= 0) ::inotify_rm_watch(fd_, watch_);
    if (parentWatch_ >= 0) ::inotify_rm_watch(fd_, parentWatch_);
    watch_ = -1;
    parentWatch_ = -1;
    // Nothing to tell the caller: inotify worked once, and a later failure
    // leaves the names it knew reported as gone.
    std::string ignored;
    arm(out, ignored);
}

void LinkWatcher::handle(int wd, uint32_t mask, const std::string& name, std::vector<Change>& out) {
    if (mask & IN_Q_OVERFLOW) {
        // Events were lost: what the directory holds now is the truth.
        rearm(out);
        return;
    }
    if (wd == watch_ && watch_ >= 0) {
        if (mask & kGoneMask) {
            rearm(out);
            return;
        }
        if (!counts(name)) return;
        const auto at = std::lower_bound(known_.begin(), known_.end(), name);
        const bool known = at != known_.end() && *at == name;
        if (mask & (IN_DELETE | IN_MOVED_FROM)) {
            if (!known) return;
            known_.erase(at);
            out.push_back({name, false});
        } else if ((mask & IN_MOVED_TO) && known) {
            // A link renamed over another is a new one (kvsim replaces a
            // stale link so): the old one went, the new one came.
            out.push_back({name, false});
            out.push_back({name, true});
        } else if ((mask & (IN_CREATE | IN_MOVED_TO)) && !known) {
            known_.insert(at, name);
            out.push_back({name, true});
        }
    } else if (wd == parentWatch_ && parentWatch_ >= 0) {
        if ((mask & kGoneMask) || ((mask & (IN_CREATE | IN_MOVED_TO)) && name == awaited_))
            rearm(out);
    }
}

std::vector<LinkWatcher::Change> LinkWatcher::changes() {
    std::vector<Change> out;
    if (fd_ < 0) return out;
    // Room for many events per read; the kernel hands out whole events only.
    alignas(inotify_event) std::array<char, 16 * (sizeof(inotify_event) + NAME_MAX + 1)> buffer;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: all read
        const auto size = static_cast<std::size_t>(n);
        for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const std::size_t next = at + sizeof event + event.len;
            if (next > size) break;
            const char* name = buffer.data() + at + sizeof event;
            handle(event.wd, event.mask, std::string(name, ::strnlen(name, event.len)), out);
            at = next;
        }
    }
    return out;
}

}  // namespace korvel
