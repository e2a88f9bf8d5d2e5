// SPDX-License-Identifier: MIT
#include "app/startup.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/app_settings.h"
#include "app/command_line.h"
#include "app/ini_file.h"
#include "app/output.h"
#include "app/user_dirs.h"
#include "app/version.h"

namespace korvel {

namespace {
constexpr const char* kLoaderFileName = "flashldr.rec";
}

void startRun(Context& ctx, const std::vector<std::string>& tokens,
              std::string_view executablePath) {
    if (ctx.settingsPath.empty()) ctx.settingsPath = defaultSettingsPath();
    readAppSettings(IniFile::load(ctx.settingsPath), ctx.settings);
    applyArguments(ctx, tokens);
    ctx.programDir = programDirOf(executablePath);
    ctx.loaderStartup = LoaderStartupSettings{};
    ctx.loaderPath = kLoaderFileName;
}

void logGreeting(Context& ctx) {
    logMessage(ctx, "%s Version %s\n", kProgramTitle, kVersionText);
    logMessage(ctx, "built %s\n", kBuiltText);
    if (ctx.versionCheckMode) logMessage(ctx, " 009 Software version checks!\n");
}

RunEnd finishRun(Context& ctx) {
    RunEnd end;
    // Read again, so that what others wrote meanwhile (window position) stays.
    IniFile ini = IniFile::load(ctx.settingsPath);
    writeAppSettings(ini, ctx.settings, ctx.autoStart);
    std::error_code error;
    if (!ini.save(ctx.settingsPath, &error))
        end.settingsNotSaved = formatMessage("The settings were not saved to %s: %s.",
                                             ctx.settingsPath.c_str(), error.message().c_str());
    if (!ctx.batchMode) return end;
    std::fprintf(stderr, "exit status 0x%08lX\n",
                 static_cast<unsigned long>(ctx.exitStatus.load()));
    end.exitCode = exitCodeFor(ctx.exitStatus);
    return end;
}

int exitCodeFor(uint32_t status) {
    if (status < 256) return static_cast<int>(status);
    return static_cast<int>(((status >> 16) & 0x0F) * 16 + (status & 0x0F));
}

std::string programDirOf(std::string_view path) {
    path = path.substr(0, kMaxTextLength);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    return std::string(path.substr(0, slash));
}

std::string currentExecutablePath() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

std::filesystem::path sharedDataPath(const std::string& programDir, std::string_view file) {
    return (std::filesystem::path(programDir) / ".." / "share" / "korvel-dl" / file)
        .lexically_normal();
}

std::vector<std::filesystem::path> loaderSearchPath(const std::string& programDir,
                                                    const std::filesystem::path& systemDir) {
    return {userConfigDirectory() / kLoaderFileName, systemDir / kLoaderFileName,
            std::filesystem::path(programDir) / kLoaderFileName,
            sharedDataPath(programDir, kLoaderFileName)};
}

std::optional<std::filesystem::path> findLoaderFile(const std::string& programDir,
                                                    const std::filesystem::path& systemDir) {
    for (const std::filesystem::path& candidate : loaderSearchPath(programDir, systemDir)) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::string describeLoaderFile(const std::string& programDir,
                               const std::filesystem::path& systemDir) {
    if (const auto found = findLoaderFile(programDir, systemDir))
        return "Flash loader: " + found->string();
    std::string text = "Flash loader: none found in";
    const char* separator = " ";
    for (const std::filesystem::path& candidate : loaderSearchPath(programDir, systemDir)) {
        text += separator + candidate.parent_path().string();
        separator = ", ";
    }
    return text;
}

void completeLoaderPath(Context& ctx, const std::filesystem::path& systemDir) {
    if (ctx.loaderPath != kLoaderFileName) return;
    const std::optional<std::filesystem::path> found = findLoaderFile(ctx.programDir, systemDir);
    ctx.loaderPath = found ? found->string()
                           : (std::filesystem::path(ctx.programDir) / kLoaderFileName).string();
}

}  // namespace korvel
