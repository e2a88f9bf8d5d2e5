// SPDX-License-Identifier: MIT
#include "app/startup.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/app_settings.h"
#include "app/command_line.h"
#include "base/ini_file.h"
#include "base/output.h"
#include "base/result_codes.h"
#include "base/user_dirs.h"
#include "base/version.h"
#include "link/loader_file.h"

namespace korvel {

// Frames a run, with the settings coming in at its start and going back out at its end. The
// command-line tokens are applied to the context after the settings file, so a token has the last
// word over a stored value. The end of the run puts the context's settings into a freshly read
// copy of the same file and folds the status into an exit code.
void startRun(Context& ctx, const std::vector<std::string>& tokens,
              std::string_view executablePath) {
    if (ctx.options.settingsPath.empty()) ctx.options.settingsPath = defaultSettingsPath();
    readAppSettings(IniFile::load(ctx.options.settingsPath), ctx.settings);
    applyArguments(ctx, tokens);
    ctx.options.programDir = programDirOf(executablePath);
    ctx.options.loaderStartup = LoaderStartupSettings{};
    ctx.options.loaderPath = kLoaderFileName;
}

void logGreeting(Context& ctx) {
    logMessage(ctx.reporter, "%s Version %s\n", kProgramTitle, kVersionText);
    logMessage(ctx.reporter, "built %s\n", kBuiltText);
    if (ctx.options.versionCheckMode) logMessage(ctx.reporter, " 009 Software version checks!\n");
}

ProgramEnd finishRun(Context& ctx, uint32_t status) {
    ProgramEnd end;
    // Read again, so that what others wrote meanwhile (window position) stays.
    IniFile ini = IniFile::load(ctx.options.settingsPath);
    writeAppSettings(ini, ctx.settings, ctx.options.autoStart);
    std::error_code error;
    if (!ini.save(ctx.options.settingsPath, &error))
        end.settingsNotSaved =
            formatMessage("The settings were not saved to %s: %s.",
                          ctx.options.settingsPath.c_str(), error.message().c_str());
    // A failed save leaves only its message: the exit code still comes from status alone.
    end.exitStatus = status;
    end.exitCode = exitCodeFor(status);
    if (ctx.options.batchMode)
        std::fprintf(stderr, "exit status 0x%08lX\n", static_cast<unsigned long>(status));
    return end;
}

// "/opt/kv/tool" gives "/opt/kv", without the closing slash.
std::string programDirOf(std::string_view path) {
    path = path.substr(0, kMaxTextLength);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    return std::string(path.substr(0, slash));
}

std::string currentExecutablePath() {
    std::error_code ec;
    // With an error code given, a link that can't be read yields an empty path instead of an
    // exception.
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace korvel
