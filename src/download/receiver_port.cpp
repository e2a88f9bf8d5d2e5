// SPDX-License-Identifier: MIT
#include "download/receiver_port.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/output.h"
#include "base/report_failure.h"
#include "base/user_dirs.h"
#include "link/open_line.h"
#include "link/port_url.h"
#include "link/port_users.h"

namespace korvel {
namespace {

std::string groupName(gid_t gid) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(4096);
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

std::string userName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

// The group that may open the device: its own group, unless that is root's
// (a device nobody set up), where the usual dialout is meant.
std::string deviceGroup(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) == 0 && st.st_gid != 0) return groupName(st.st_gid);
    return "dialout";
}

// Where the example udev rule lies: beside an installed program's data, else
// only its name.
std::string udevRuleFile(const Context& ctx) {
    constexpr const char* kRule = "60-korvel-dl.rules";
    const std::filesystem::path rule = sharedDataPath(ctx.options.programDir, kRule);
    std::error_code ec;
    if (!ctx.options.programDir.empty() && std::filesystem::exists(rule, ec)) return rule.string();
    return kRule;
}

// What a user can do about a device the system refused: join its group
// when that is dialout, else ask whoever owns it.
std::string accessHint(const Context& ctx, const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return "check its permissions";
    const std::string group = groupName(st.st_gid);
    if (group == "dialout")
        return "add your user to group dialout (sudo usermod -aG dialout $USER, then log in again)";
    return formatMessage(
        "it belongs to %s:%s with mode %04o: ask an administrator for access, or "
        "install the udev rule %s in /etc/udev/rules.d",
        userName(st.st_uid).c_str(), group.c_str(), static_cast<unsigned>(st.st_mode & 07777),
        udevRuleFile(ctx).c_str());
}

// Why an open failed, as one detail line that says what to do about it, and
// the run's failure line with the same cause.
void logOpenFailure(Context& ctx, const std::string& device, int error) {
    std::string hint;
    if (error == EACCES || error == EPERM) {
        const std::string group = deviceGroup(device);
        logMessage(ctx.reporter,
                   "  %s: %s: add your user to group %s (sudo usermod -aG %s $USER, then log "
                   "in again) or install the udev rule %s in /etc/udev/rules.d\n",
                   device.c_str(), std::strerror(error), group.c_str(), group.c_str(),
                   udevRuleFile(ctx).c_str());
        hint = accessHint(ctx, device);
    } else if (error == EBUSY || error == EWOULDBLOCK) {
        std::string holder = describePortUsers(findPortUsers(device));
        if (holder.empty()) holder = "another program";
        logMessage(ctx.reporter, "  %s: in use by %s\n", device.c_str(), holder.c_str());
        hint = formatMessage("it is in use by %s: end that program or choose another port",
                             holder.c_str());
    } else {
        logMessage(ctx.reporter, "  %s: %s\n", device.c_str(), std::strerror(error));
        hint = error == ENOTTY ? "it is not a serial port: choose a serial port"
                               : "check the port's name (--list-ports lists the serial ports)";
    }
    noteProblem(ctx.reporter,
                formatMessage("%s: %s; %s", device.c_str(), std::strerror(error), hint.c_str()));
}

}  // namespace

PortSetup receiverPortSetup(Context& ctx, const LineSettings& line) {
    PortLog log{
        .message =
            [&ctx](const std::string& text) { logMessage(ctx.reporter, "%s", text.c_str()); },
        .detail =
            [&ctx](const std::string& text) {
                if (ctx.reporter.verbosity > 2) logDetail(ctx.reporter, "%s", text.c_str());
            },
        .openRefused = [&ctx](const std::string& device,
                              int error) { logOpenFailure(ctx, device, error); },
    };
    return {.name = portNameShown(line.portName),
            .device = line.device,
            .stop = &ctx.session.stop,
            .log = std::move(log)};
}

std::unique_ptr<Line> openReceiverPort(Context& ctx, const LineSettings& line, long baud) {
    return openLine(receiverPortSetup(ctx, line), baud);
}

std::unique_ptr<TtyLine> openReceiverPort(Context& ctx, const std::string& device, long baud) {
    return initUart(receiverPortSetup(ctx, LineSettings{.portName = device, .device = device}),
                    baud);
}

}  // namespace korvel
