// SPDX-License-Identifier: MIT
// A production station at full size: RECEIVERS (default 16) paced kvsim
// receivers at 192000 baud, each starting from a flash that holds an older
// build, flashed by one korvel-dl-cli --station --json, against the goals:
//   - each download's wall time <= 1.05 x its own lower bound (kvsim's model
//     of the line, the flash and the tool's fixed pauses);
//   - the whole station <= 1.05 x the slowest solo download of the same
//     receiver (KORVEL_BENCH_SOLOS of them, default 2, run one at a time
//     before the station);
//   - the station process and its children use < 5 % of one core (user +
//     system time of everything the station reaped, over its wall time).
// The receivers run in this process; their time is not the station's.
// Exits 1 when a goal is missed, 2 on a failed download or set-up.
//
// Usage: station_bench [RECEIVERS]
// Takes about (KORVEL_BENCH_SOLOS + 1) x 35 s.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/sample_firmware.h"
#include "sim/simulator.h"

namespace {

using namespace korvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kBoundGoal = 1.05;    // a download's wall over its bound
constexpr double kStationGoal = 1.05;  // the station's wall over the slowest solo
constexpr double kCpuGoal = 5.0;       // per cent of one core

double cpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
    int exitCode = -1;
    double wall = 0;
};

// Runs the program with its output in files; waits for it.
Run run(const std::string& program, std::vector<std::string> arguments, const fs::path& out,
        const fs::path& err) {
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& word : arguments) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Run result;
    const auto started = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    result.wall = std::chrono::duration<double>(Clock::now() - started).count();
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// The result events of a --json run, by port.
std::map<std::string, nlohmann::json> resultsOf(const fs::path& events) {
    std::map<std::string, nlohmann::json> results;
    std::ifstream in(events);
    for (std::string line; std::getline(in, line);) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object() && event.value("event", "") == "result")
            results[event.value("port", "")] = event;
    }
    return results;
}

std::unique_ptr<kvsim::Simulator> pacedReceiver(const fs::path& link, const fs::path& flash) {
    kvsim::SimOptions options;
    options.linkPath = link.string();
    options.flashIn = flash.string();
    options.pace = true;
    options.statsPath = link.string() + ".json";  // the figures come from stats()
    auto sim = std::make_unique<kvsim::Simulator>(options);
    sim->start();
    return sim;
}

int fail(const char* what, const fs::path& log) {
    std::fprintf(stderr, "station_bench: %s; see %s\n", what, log.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int receivers = argc > 1 ? std::atoi(argv[1]) : 16;
    const char* solosText = std::getenv("KORVEL_BENCH_SOLOS");
    const int solos = std::max(1, solosText ? std::atoi(solosText) : 2);
    if (receivers < 1) {
        std::fputs("usage: station_bench [RECEIVERS]\n", stderr);
        return 2;
    }
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const std::string program = (bin / "korvel-dl-cli").string();
    if (!fs::exists(program) || !fs::exists(bin / "flashldr.rec")) {
        std::fprintf(stderr, "station_bench: build korvel-dl-cli and flashldr.rec into %s\n",
                     bin.c_str());
        return 2;
    }
    char pattern[] = "/tmp/korvel-station-bench-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    fs::create_directories(work / "config" / "korvel-dl");
    std::ofstream(work / "config" / "korvel-dl" / "kv-test.ini") << "[Baudrate]\nFDL=192000\n";
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
    if (chdir(work.c_str()) != 0) return 2;
    kvsim::writeSampleFirmware("fw.s3");
    kvsim::writeSampleFirmware("old.s3", kvsim::kSampleFirmwareSize, 2);

    // Every receiver starts from the flash an older build left: each sector
    // is erased, as on a receiver in the field. One unpaced download makes it.
    {
        kvsim::SimOptions options;
        options.linkPath = (work / "prep-tty").string();
        kvsim::Simulator sim(options);
        sim.start();
        if (run(program, {"--batch", "-p", options.linkPath, "old.s3"}, "prep.out", "prep.err")
                .exitCode != 0)
            return fail("preparing the old flash failed", work / "prep.out");
        const std::vector<uint8_t> flash = sim.flash();
        std::ofstream("old.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(flash.data()),
                   static_cast<std::streamsize>(flash.size()));
        sim.stop();
    }

    std::printf("%-28s %9s %9s %7s\n", "download", "wall_s", "bound_s", "ratio");
    bool met = true;
    const auto row = [&](const std::string& name, double wall, double bound) {
        const double ratio = wall / bound;
        const bool ok = ratio <= kBoundGoal;
        met = met && ok;
        std::printf("%-28s %9.2f %9.2f %7.4f%s\n", name.c_str(), wall, bound, ratio,
                    ok ? "" : "   MISSED");
    };

    double slowestSolo = 0;
    for (int i = 0; i < solos; ++i) {
        const fs::path link = work / ("solo-tty" + std::to_string(i));
        auto sim = pacedReceiver(link, "old.bin");
        const Run solo =
            run(program, {"--batch", "--faster", "--json", "-p", link.string(), "fw.s3"},
                "solo.jsonl", "solo.err");
        if (solo.exitCode != 0) return fail("a solo download failed", work / "solo.err");
        sim->stop();
        slowestSolo = std::max(slowestSolo, solo.wall);
        row("solo " + std::to_string(i + 1), solo.wall, sim->stats().modelSeconds);
    }

    std::vector<std::unique_ptr<kvsim::Simulator>> sims;
    std::string ports;
    for (int i = 0; i < receivers; ++i) {
        const fs::path link = work / ("tty" + std::to_string(i));
        sims.push_back(pacedReceiver(link, "old.bin"));
        ports += (i ? "," : "") + link.string();
    }
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    const Run station = run(program, {"--station", "--json", "--faster", "--ports", ports, "fw.s3"},
                            "station.jsonl", "station.err");
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    for (auto& sim : sims) sim->stop();
    if (station.exitCode != 0) return fail("the station failed", work / "station.err");

    const std::map<std::string, nlohmann::json> results = resultsOf("station.jsonl");
    for (int i = 0; i < receivers; ++i) {
        const std::string port = sims[static_cast<std::size_t>(i)]->options().linkPath;
        const auto it = results.find(port);
        if (it == results.end() || it->second.value("exit_status", -1) != 0)
            return fail("a station download failed", work / "station.jsonl");
        row("station port " + std::to_string(i + 1), it->second.value("seconds", 0.0),
            sims[static_cast<std::size_t>(i)]->stats().modelSeconds);
    }

    const double stationRatio = station.wall / slowestSolo;
    const double cpu = cpuSeconds(after) - cpuSeconds(before);
    const double cpuPercent = 100 * cpu / station.wall;
    met = met && stationRatio <= kStationGoal && cpuPercent < kCpuGoal;
    std::printf("station of %d: %.2f s, slowest of %d solo: %.2f s, ratio %.4f%s\n", receivers,
                station.wall, solos, slowestSolo, stationRatio,
                stationRatio <= kStationGoal ? "" : "   MISSED");
    std::printf("station and children: %.2f s CPU, %.2f %% of one core%s\n", cpu, cpuPercent,
                cpuPercent < kCpuGoal ? "" : "   MISSED");
    std::printf(
        "goals: each download <= %.2f x its bound, station <= %.2f x the slowest solo, "
        "CPU < %.0f %% of one core: %s\n",
        kBoundGoal, kStationGoal, kCpuGoal, met ? "met" : "MISSED");
    fs::remove_all(work);
    return met ? 0 : 1;
}
