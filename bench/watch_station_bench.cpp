// SPDX-License-Identifier: MIT
// The watching station (korvel-dl-cli --watch) on a fixture of kvsim
// receivers whose links appear in a watched directory, as udev's by-path
// links do when units are plugged in. Two parts:
//
// plug [UNITS]: UNITS (default 16) paced receivers at 192000 baud, each
// starting from a flash that holds an older build, plugged 100 ms apart,
// with --settle 1 --faster. Goals, per unit:
//   - its download starts within the settle delay + 0.2 s of its link
//     appearing: from just before the Simulator's start() (which makes the
//     link) to the "time" of the child's own start event, both UTC. The
//     child's event, not the slot's running one, because the unit waits
//     for the download itself, program start-up included; the running
//     event (the station has spawned it) is shown beside it;
//   - its wall time <= 1.02 x its own lower bound (kvsim's model of the
//     line, the flash and the tool's fixed pauses); the wall is the
//     child's "seconds" of its result event, from its start event on, as
//     station_bench reads it; the station's spawn-to-reap time is shown
//     beside it.
// idle [SLOTS] [SECONDS]: SLOTS (default 32) unpaced receivers plugged and
// flashed, then the station left alone for SECONDS (default 60). Goals: its
// CPU time (utime + stime of /proc/PID/stat) under 0.1 % of the window, and
// no voluntary context switch in it (every thread of /proc/PID/task). With
// strace on the PATH the same window is traced with strace -c -f and its
// table printed.
//
// Exits 1 when a goal is missed, 2 on a failed download or set-up.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/sample_firmware.h"
#include "sim/simulator.h"
#include "support/cli_process.h"
#include "support/temp_dir.h"

namespace {

using namespace korvel;
using korvel::test::CliProcess;
namespace fs = std::filesystem;
using nlohmann::json;
using SystemTime = std::chrono::system_clock::time_point;

constexpr double kSettleSeconds = 1.0;
constexpr double kStartGoal = kSettleSeconds + 0.2;  // link seen to download started
constexpr double kBoundGoal = 1.02;                  // a download's wall over its bound
constexpr double kIdleCpuGoal = 0.1;                 // per cent of the idle window
constexpr auto kPlugSpacing = std::chrono::milliseconds(100);
constexpr auto kLimit = std::chrono::seconds(300);
// Link names the station counts: the units' own, never a temporary name
// a link is made under before it is renamed into place.
constexpr const char* kSlotsGlob = "unit-[0-9][0-9]";

int fail(const std::string& what) {
    std::fprintf(stderr, "watch_station_bench: %s\n", what.c_str());
    return 2;
}

std::vector<json> events(std::string_view output) {
    std::vector<json> all;
    std::istringstream in{std::string(output)};
    for (std::string line; std::getline(in, line);) {
        json e = json::parse(line, nullptr, false);
        if (e.is_object()) all.push_back(std::move(e));
    }
    return all;
}

// "2026-12-18T12:00:00.123Z", as the events write a time.
SystemTime timeOf(const std::string& text) {
    std::tm utc{};
    int millis = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                    &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis) != 7)
        return {};
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(timegm(&utc)) + std::chrono::milliseconds(millis);
}

double secondsBetween(SystemTime from, SystemTime to) {
    return std::chrono::duration<double>(to - from).count();
}

// A fixture with a watched directory, the firmware and a running station.
class Fixture {
  public:
    explicit Fixture(const std::vector<std::string>& stationOptions) {
        test::writeSettings(dir_, "[Baudrate]\nFDL=192000\n");
        kvsim::writeSampleFirmware((dir_ / "fw.s3").string());
        fs::create_directories(watched_);
        std::vector<std::string> arguments{"--watch=" + watched_.string(),
                                           "--settle",
                                           std::to_string(kSettleSeconds),
                                           "--slots",
                                           kSlotsGlob,
                                           "--json",
                                           "--faster"};
        arguments.insert(arguments.end(), stationOptions.begin(), stationOptions.end());
        arguments.push_back("fw.s3");
        station_ = std::make_unique<CliProcess>(
            dir_, arguments, CliProcess::Setup{.output = CliProcess::Output::Pipe});
    }

    const fs::path& dir() const { return dir_; }
    CliProcess& station() { return *station_; }
    std::vector<std::unique_ptr<kvsim::Simulator>>& units() { return units_; }

    // The station has opened the directory and said its first shift.
    bool ready() {
        return station_->readOutputUntil([](std::string_view out) { return has(out, "shift"); },
                                         std::chrono::seconds(30));
    }

    static bool has(std::string_view output, const std::string& name) {
        for (const json& e : events(output))
            if (e.value("event", "") == name) return true;
        return false;
    }

    // Unit i is plugged in: kvsim makes its link. Returns when it was,
    // taken just before the link can appear.
    SystemTime plug(int i, kvsim::SimOptions options) {
        char name[16];
        std::snprintf(name, sizeof name, "unit-%02d", i);
        options.linkPath = (watched_ / name).string();
        options.statsPath = (dir_ / (std::string(name) + ".json")).string();
        units_.push_back(std::make_unique<kvsim::Simulator>(options));
        const SystemTime at = std::chrono::system_clock::now();
        units_.back()->start();
        return at;
    }

    // Waits until count downloads have ended; the station's output so far.
    std::optional<std::string> awaitEnded(std::size_t count) {
        // The output is looked at every 10 ms and grows to megabytes of
        // progress: only its new lines are read, so that the bench takes
        // no CPU time from the station it measures.
        std::set<std::string> ended;
        std::size_t read = 0;
        std::string seen;
        const bool all = station_->readOutputUntil(
            [&](std::string_view out) {
                const std::size_t end = out.rfind('\n') + 1;
                if (end <= read) return false;
                for (const json& e : events(out.substr(read, end - read)))
                    if (e.value("event", "") == "slot" && e.value("state", "") == "ended")
                        ended.insert(e.value("port", ""));
                read = end;
                if (ended.size() < count) return false;
                seen = out;
                return true;
            },
            kLimit);
        return all ? std::optional<std::string>(seen) : std::nullopt;
    }

    // Ctrl-C, as at the end of a shift (nothing runs, so one ends it); the
    // receivers go after it.
    CliProcess::Result stop() {
        station_->signal(SIGINT);
        CliProcess::Result result = station_->wait(std::chrono::seconds(60));
        for (auto& unit : units_) unit->stop();
        return result;
    }

  private:
    test::TempDir tmp_;
    const fs::path dir_ = tmp_.path();
    const fs::path watched_ = dir_ / "fixture";
    std::unique_ptr<CliProcess> station_;
    std::vector<std::unique_ptr<kvsim::Simulator>> units_;
};

// What the station's events tell of one unit's download.
struct UnitRun {
    std::optional<SystemTime> slotSettling;  // the station saw the link
    std::optional<SystemTime> slotRunning;   // the station started the child
    std::optional<SystemTime> childStart;    // the child's own start event
    std::optional<double> seconds;           // the child's result: start event to result
    std::optional<double> stationSeconds;    // the slot's: child started to reaped
    int exitStatus = -1;
};

std::map<std::string, UnitRun> unitRuns(std::string_view output) {
    std::map<std::string, UnitRun> runs;
    for (const json& e : events(output)) {
        const std::string name = e.value("event", "");
        const std::string state = name == "slot" ? e.value("state", "") : "";
        UnitRun& run = runs[e.value("port", "")];
        if (state == "settling" && !run.slotSettling)
            run.slotSettling = timeOf(e.value("time", ""));
        if (state == "running" && !run.slotRunning) run.slotRunning = timeOf(e.value("time", ""));
        if (state == "ended" && e["seconds"].is_number())
            run.stationSeconds = e["seconds"].get<double>();
        if (name == "start") run.childStart = timeOf(e.value("time", ""));
        if (name == "result") {
            run.seconds = e.value("seconds", 0.0);
            run.exitStatus = e.value("exit_status", -1);
        }
    }
    return runs;
}

// When the file system says the link was made (a symbolic link keeps the
// time it was made; the rename into place leaves it).
SystemTime linkMade(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// The flash an older build left: every sector holds data, so a download
// erases each, as on a receiver in the field.
bool writeOlderBuildFlash(const fs::path& path) {
    const std::vector<uint8_t> image = kvsim::makeSampleFirmware(kvsim::kSampleFirmwareSize, 2);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(out);
}

// The worst and best of each column over the units.
struct Spread {
    double low = 1e9;
    double high = -1e9;
    void add(double value) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
};

struct PlugFigures {
    Spread linked, seen, running, start, ratio;
    bool met = true;
};

// One unit's row, from its plug time on; whether its run could be read.
bool unitRow(int i, SystemTime plugged, const kvsim::Simulator& unit,
             const std::map<std::string, UnitRun>& runs, PlugFigures& figures) {
    const auto found = runs.find(unit.options().linkPath);
    if (found == runs.end()) return false;
    const UnitRun& run = found->second;
    if (!run.slotSettling || !run.slotRunning || !run.childStart || !run.seconds ||
        run.exitStatus != 0)
        return false;
    const double linked = secondsBetween(plugged, linkMade(unit.options().linkPath));
    const double seen = secondsBetween(plugged, *run.slotSettling);
    const double running = secondsBetween(plugged, *run.slotRunning);
    const double start = secondsBetween(plugged, *run.childStart);
    const double bound = unit.stats().modelSeconds;
    const double ratio = *run.seconds / bound;
    const bool ok = start <= kStartGoal && ratio <= kBoundGoal;
    figures.met = figures.met && ok;
    figures.linked.add(linked);
    figures.seen.add(seen);
    figures.running.add(running);
    figures.start.add(start);
    figures.ratio.add(ratio);
    std::printf("unit-%02d %7.3f %7.3f %9.3f %7.3f %8.2f %8.2f %8.2f %7.4f%s\n", i, linked, seen,
                running, start, *run.seconds, run.stationSeconds.value_or(0), bound, ratio,
                ok ? "" : "   MISSED");
    return true;
}

void plugSummary(int count, const PlugFigures& f) {
    std::printf("\n| %d units plugged %lld ms apart, --settle 1 | figure | goal |\n|---|---|---|\n",
                count, static_cast<long long>(kPlugSpacing.count()));
    const auto stage = [](const char* what, const Spread& s, const char* goal) {
        std::printf("| plug to %s | %.3f-%.3f s | %s |\n", what, s.low, s.high, goal);
    };
    stage("link made", f.linked, "-");
    stage("station sees the link (slot settling)", f.seen, "-");
    stage("child started (slot running)", f.running, "-");
    char goal[16];
    std::snprintf(goal, sizeof goal, "<= %.1f s", kStartGoal);
    stage("the child's start event", f.start, goal);
    std::printf("| each download: wall / bound | %.4f-%.4f | <= %.2f |\n", f.ratio.low,
                f.ratio.high, kBoundGoal);
    std::printf("goals: %s\n", f.met ? "met" : "MISSED");
}

int plugBench(int count) {
    Fixture fixture({});
    const fs::path oldFlash = fixture.dir() / "old.bin";
    if (!writeOlderBuildFlash(oldFlash)) return fail("cannot write " + oldFlash.string());
    if (!fixture.ready()) return fail("the station did not start");
    std::vector<SystemTime> plugged;
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(first + i * kPlugSpacing);
        kvsim::SimOptions options;
        options.flashIn = oldFlash.string();
        options.pace = true;
        plugged.push_back(fixture.plug(i, options));
    }
    const std::optional<std::string> output = fixture.awaitEnded(static_cast<std::size_t>(count));
    if (!output) return fail("not every download ended:\n" + fixture.stop().err);
    const std::map<std::string, UnitRun> runs = unitRuns(*output);
    // Times in seconds from the plug; the start goal holds the child's start.
    // The link's time is the file system's, which is coarse (a clock tick):
    // it may read a few milliseconds before the plug.
    std::printf("%-7s %7s %7s %9s %7s %8s %8s %8s %7s\n", "unit", "link", "seen", "running",
                "start", "wall", "reaped", "bound", "ratio");
    PlugFigures figures;
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (!unitRow(i, plugged[at], *fixture.units()[at], runs, figures))
            return fail("unit " + std::to_string(i) + "'s download failed:\n" + *output);
    }
    (void)fixture.stop();
    plugSummary(count, figures);
    return figures.met ? 0 : 1;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the kernel counts for the station, over all of its threads.
struct ProcessCounts {
    double cpuSeconds = 0;  // utime + stime
    long voluntary = 0;     // context switches: waits
    long involuntary = 0;   // context switches: preempted
    int threads = 0;
};

ProcessCounts countsOf(pid_t pid) {
    ProcessCounts counts;
    const fs::path proc = "/proc/" + std::to_string(pid);
    // The fields after the command name, which may hold blanks: state is
    // field 3, utime and stime fields 14 and 15.
    const std::string stat = readText(proc / "stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() > 12) {
        const double ticks = std::stod(words[11]) + std::stod(words[12]);  // fields 14, 15
        counts.cpuSeconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
        ++counts.threads;
        std::istringstream status(readText(task.path() / "status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                counts.voluntary += std::atol(line.c_str() + line.find(':') + 1);
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                counts.involuntary += std::atol(line.c_str() + line.find(':') + 1);
        }
    }
    return counts;
}

// strace -c -f attached to the station; its summary when it is detached.
class Tracer {
  public:
    Tracer(pid_t pid, const fs::path& dir)
        : summary_(dir / "strace.txt"), messages_(dir / "strace.err") {
        const std::string pidText = std::to_string(pid);
        pid_ = fork();
        if (pid_ == 0) {
            if (!freopen(messages_.c_str(), "w", stderr)) _exit(127);
            execlp("strace", "strace", "-c", "-f", "-p", pidText.c_str(), "-o", summary_.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Tracer() {
        if (pid_ > 0) (void)detach();
    }
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    // Attaching interrupts the station's wait once: the window starts
    // after that.
    bool attached() const {
        for (int i = 0; i < 100; ++i) {
            if (readText(messages_).find("attached") != std::string::npos) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // The summary; strace writes none when nothing was called.
    std::string detach() {
        kill(pid_, SIGINT);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        const std::string table = readText(summary_);
        return table.empty() ? "no system call\n" : table;
    }

  private:
    fs::path summary_;
    fs::path messages_;
    pid_t pid_ = -1;
};

int idleBench(int count, int seconds) {
    Fixture fixture({});
    if (!fixture.ready()) return fail("the station did not start");
    for (int i = 0; i < count; ++i) (void)fixture.plug(i, {});
    const std::optional<std::string> output = fixture.awaitEnded(static_cast<std::size_t>(count));
    if (!output) return fail("not every download ended:\n" + fixture.stop().err);
    for (const auto& [port, run] : unitRuns(*output))
        if (!port.empty() && run.exitStatus != 0)
            return fail(port + "'s download failed:\n" + *output);
    const pid_t pid = fixture.station().pid();
    // The last end is told after its child was reaped; the window starts
    // once that output has been written.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::unique_ptr<Tracer> tracer;
    if (std::system("command -v strace >/dev/null") == 0) {
        tracer = std::make_unique<Tracer>(pid, fixture.dir());
        if (!tracer->attached()) return fail("strace could not attach to the station");
    }
    const ProcessCounts before = countsOf(pid);
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const ProcessCounts after = countsOf(pid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string trace = tracer ? tracer->detach() : "strace not installed\n";
    const CliProcess::Result stopped = fixture.stop();

    const double cpu = after.cpuSeconds - before.cpuSeconds;
    const double cpuPercent = 100 * cpu / wall;
    const long voluntary = after.voluntary - before.voluntary;
    const long involuntary = after.involuntary - before.involuntary;
    const bool met = cpuPercent < kIdleCpuGoal && voluntary == 0;
    std::printf("| %d slots flashed, station idle %.1f s | figure | goal |\n|---|---|---|\n", count,
                wall);
    // The counts since the station started show that they are read.
    std::printf("| CPU (utime + stime) | %.2f s (%.2f s in all), %.3f %% | < %.1f %% |\n", cpu,
                after.cpuSeconds, cpuPercent, kIdleCpuGoal);
    std::printf("| voluntary context switches (%d threads) | %ld (%ld in all) | 0 |\n",
                after.threads, voluntary, after.voluntary);
    std::printf("| involuntary context switches | %ld (%ld in all) | - |\n", involuntary,
                after.involuntary);
    std::printf("\nstrace -c -f over the window:\n%s", trace.c_str());
    std::printf("station exit status after Ctrl-C: %d\n", stopped.exitCode);
    std::printf("goals: %s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string part = argc > 1 ? argv[1] : "";
    const int first = argc > 2 ? std::atoi(argv[2]) : 0;
    // A receiver that cannot be made (no pty, no link) is a set-up failure.
    try {
        if (part == "plug" && argc <= 3) return plugBench(first > 0 ? first : 16);
        if (part == "idle" && argc <= 4) {
            const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
            return idleBench(first > 0 ? first : 32, seconds > 0 ? seconds : 60);
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    std::fputs("usage: watch_station_bench plug [UNITS] | idle [SLOTS] [SECONDS]\n", stderr);
    return 2;
}
