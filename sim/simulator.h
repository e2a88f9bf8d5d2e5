// SPDX-License-Identifier: MIT
// The simulated receiver on a pseudo-terminal or an in-memory line: the run
// loop that carries bytes between the line and the receiver's programs, the
// session lifetime, fault injection hooks, the transcript and the statistics.
//
// In-process use (tests):
//   kvsim::SimOptions options;  options.noiseSeed = 7;
//   kvsim::Simulator sim(options);
//   sim.start();                       // runs on a thread of its own
//   open(sim.devicePath().c_str(), ...) and talk to it
// or, without a pty, before start():
//   std::unique_ptr<MemoryLine> line = sim.openInMemory(setup);
//   sim.waitUntil([&] { return sim.receivedG(); });
//   sim.flash(); sim.transcript(); sim.stop();
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/memory_line.h"
#include "sim/boot_monitor.h"
#include "sim/fault_plan.h"
#include "sim/flash_loader.h"
#include "sim/line.h"
#include "sim/line_end.h"
#include "sim/line_stats.h"
#include "sim/receiver.h"
#include "sim/sim_options.h"
#include "sim/transcript.h"

namespace korvel::kvsim {

class Simulator : private Line {
  public:
    explicit Simulator(SimOptions options = {});
    ~Simulator() override;
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the pseudo-terminal, loads the flash and production block,
    // opens the trace file and makes the link. Throws std::runtime_error.
    void open();
    // Instead of open(): serves one end of an in-memory line and returns the
    // other, the tool's, opened with toolSetup. No link is made; closing the
    // tool's end ends the session as closing the pty would.
    std::unique_ptr<MemoryLine> openInMemory(const PortSetup& toolSetup);
    // Serves the line on the calling thread until a stop request, the end
    // that --once defines, or a hang-up fault; then writes the flash dump and
    // the statistics and removes the link. Calls open() first if needed.
    void run();
    // open() and run() on a thread of its own.
    void start();
    // Ends run() and waits for it; harmless when not running.
    void stop();
    // Asks run() to end; async-signal-safe, for signal handlers.
    void requestStop() noexcept;
    bool finished() const { return finished_.load(); }

    // The pty slave the tool opens, or the device name of the tool's end of
    // an in-memory line; valid after open().
    const std::string& devicePath() const { return devicePath_; }
    const SimOptions& options() const { return options_; }

    // Snapshots, safe from any thread while the simulator runs.
    std::vector<uint8_t> flash() const;
    std::vector<uint8_t> ram() const;
    std::vector<uint8_t> prodBlock() const;
    uint32_t prodBlockAddress() const;
    Program program() const;
    bool receivedG() const;
    int resets() const;   // "r" commands obeyed
    bool hungUp() const;  // a hang-up fault dropped the line
    // Whether the tool holds the line open, as far as the simulator has
    // noticed (a close is seen within milliseconds). A test that reopens the
    // device to get a fresh receiver waits for !lineOpen() in between.
    bool lineOpen() const;
    RateWindow lineRate() const;  // the receiver UART's current window
    LineStats stats() const;
    std::vector<TraceChunk> transcript() const;
    std::string bytesFromTool() const;  // everything received, as the receiver saw it
    std::string bytesToTool() const;    // everything sent, as it went on the line

    // Polls pred every few milliseconds until it holds or timeout passes.
    bool waitUntil(const std::function<bool()>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForBytesFromTool(uint64_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  private:
    // Line, for the receiver's programs.
    void send(std::string_view bytes) override;
    void noise() override;
    void switchRate(const RateWindow& window) override;
    void hangup() override;
    void flashBusy(std::chrono::nanoseconds duration) override;
    void startErase(std::chrono::nanoseconds duration) override;
    void awaitErase() override;
    void handedBack() override;
    std::chrono::steady_clock::time_point now() const override;
    void rtcStarted() override;

    // The parts of opening that do not depend on the line; mutex_ held.
    void loadState();
    void begin(std::unique_ptr<LineEnd> line);
    void powerOn();
    void sessionOpened();
    void sessionClosed();
    void process(const std::vector<uint8_t>& bytes);
    std::optional<std::chrono::milliseconds> timerTimeout() const;
    void runTimers();
    void writeFlashOut();
    void finish();
    // One turn of run(): whether to go on, and how long to wait for the line.
    bool nextWait(std::optional<std::chrono::milliseconds>& timeout);
    void lineClosed();
    void serveLine(bool dataWaiting);

    SimOptions options_;
    int wakeFd_ = -1;
    std::unique_ptr<LineEnd> line_;
    std::string devicePath_;
    Receiver receiver_;
    FaultPlan faults_;
    BootMonitor monitor_;
    FlashLoader loader_;
    Transcript transcript_;
    LineStats stats_;

    mutable std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> finished_{false};
    bool opened_ = false;
    bool cleanedUp_ = false;
    bool hungUp_ = false;
    bool ending_ = false;
    bool sessionOpen_ = false;
    bool sessionTraffic_ = false;
    bool awaitingReopen_ = false;
    bool lastWasRateSwitch_ = false;
    bool linkMade_ = false;
    uint64_t bytesReceived_ = 0;
    uint64_t noiseState_ = 0;
    std::chrono::steady_clock::time_point startedAt_{};
    std::chrono::steady_clock::time_point eraseDeadline_{};
};

}  // namespace korvel::kvsim
