// SPDX-License-Identifier: MIT
#include "sim/simulator.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "base/atomic_file.h"
#include "sim/memory_end.h"
#include "sim/pty_line.h"

namespace korvel::kvsim {
namespace {

// Runs the simulated receiver as an event loop over a pty or in-memory line. Opening loads flash
// and powers the receiver on; run() then alternates between waiting on the line and feeding the
// received bytes, one at a time, to the monitor or the loader, whichever program is current. Those
// programs answer through the Line hooks, which transmit, record and add timing. The loop and the
// snapshot getters share their state under mutex_, and the hooks run with it already held. A tool
// opening the line starts a session, which normally means a fresh power-on; finish() writes the
// results once.
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kPacedReadChunk = 64;  // small, so the kernel buffer holds the tool back
// Gap between two looks at a line the tool has closed, so that run() does not spin; it also bounds
// how late a reopening is noticed.
constexpr auto kClosedLinePoll = std::chrono::milliseconds(10);
// The pauses the tool must make on a quiet line, part of the lower bound: it
// waits after opening the port before it sends, and after a rate switch
// command before it closes the port to reopen it at the new rate.
constexpr auto kToolOpenPause = std::chrono::milliseconds(50);
constexpr auto kToolRateSwitchPause = std::chrono::milliseconds(250);

// One SplitMix64 step: the state advances by a constant and the result is a scrambled copy.
// Unsigned wrap-around is intended, and a seed of 0 works like any other.
uint64_t splitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::string describeRate(std::optional<uint32_t> rate) {
    return rate ? std::to_string(*rate) : std::string("unknown");
}

}  // namespace

// The members are built in declaration order, so options_ must stay first: the others take the
// member, not the moved-from parameter. The monitor and loader get *this before transcript_,
// stats_ and mutex_ exist, so their constructors must not call back into it.
Simulator::Simulator(SimOptions options)
    : options_(std::move(options)),
      receiver_(options_),
      faults_(options_),
      monitor_(receiver_, faults_, *this),
      loader_(receiver_, faults_, *this, options_) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    noiseState_ = options_.noiseSeed.value_or(0);
}

// Joins the thread first, then covers the case of a line that was opened but never run, where
// run() had no chance to call finish(). The eventfd goes last because the line was given it.
Simulator::~Simulator() {
    stop();
    if (opened_ && !cleanedUp_) finish();
    ::close(wakeFd_);
}

// Does nothing on a second call, which lets start() and run() both call it. opened_ is set only in
// begin(), so a throw on the way leaves the simulator unopened.
void Simulator::open() {
    std::lock_guard lock(mutex_);
    if (opened_) return;
    loadState();
    auto pty = std::make_unique<PtyLine>(wakeFd_);
    devicePath_ = pty->slavePath();
    if (!options_.linkPath.empty()) {
        // Replace a stale link in one step, through a hidden name as udev
        // does, so that a watcher of the directory sees the link alone.
        const std::filesystem::path link(options_.linkPath);
        const std::string temporary =
            (link.parent_path() / ("." + link.filename().string() + ".kvsim-tmp")).string();
        ::unlink(temporary.c_str());
        if (::symlink(devicePath_.c_str(), temporary.c_str()) != 0 ||
            std::rename(temporary.c_str(), options_.linkPath.c_str()) != 0) {
            // Take the text before unlink(), which may overwrite errno.
            const std::string why = std::strerror(errno);
            ::unlink(temporary.c_str());
            throw std::runtime_error("cannot link " + options_.linkPath + ": " + why);
        }
        // Set only once the rename has succeeded, so finish() does not touch a link this object
        // did not make.
        linkMade_ = true;
    }
    begin(std::move(pty));
}

// Throws on a second call, unlike open(), because there is no other tool end to hand out. A later
// start() or run() finds opened_ set and keeps this line instead of making a pty.
std::unique_ptr<MemoryLine> Simulator::openInMemory(const PortSetup& toolSetup) {
    std::lock_guard lock(mutex_);
    if (opened_) throw std::logic_error("kvsim: the line is open already");
    loadState();
    auto ends = MemoryLine::pair(toolSetup,
                                 {.name = "kvsim", .device = "kvsim", .stop = nullptr, .log = {}});
    devicePath_ = toolSetup.device;
    begin(std::make_unique<MemoryEnd>(std::move(ends.second), wakeFd_));
    return std::move(ends.first);
}

// Runs before the line becomes usable, so a bad option fails in the opening call rather than in
// the middle of a session.
void Simulator::loadState() {
    if (receiver_.flash.sectorCount() == 0)
        throw std::runtime_error("flash identifier is not a device of the flash table");
    if (!options_.flashIn.empty()) {
        std::ifstream in(options_.flashIn, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + options_.flashIn);
        const std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
        receiver_.flash.load(kFlashBase, content);
    }
    // Comes after the flash image so that the block overlays whatever the image holds there.
    // Address 0 means there is no place for it, and nothing is written.
    if (options_.prodBlock) {
        if (const uint32_t address = receiver_.prodBlockAddress(); address != 0)
            receiver_.flash.load(address, *options_.prodBlock);
    }
    if (!options_.tracePath.empty() && !transcript_.openFile(options_.tracePath))
        throw std::runtime_error("cannot write " + options_.tracePath);
}

// The line must be stored before powerOn(), which sets its rate window.
void Simulator::begin(std::unique_ptr<LineEnd> line) {
    line_ = std::move(line);
    line_->setPacing(options_.pace);
    opened_ = true;
    transcript_.event("device " + devicePath_);
    powerOn();
}

// Opens on the caller's thread, so errors are thrown to the caller and devicePath() is valid on
// return. A thread that is still joinable is not replaced.
void Simulator::start() {
    open();
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

// The flag is stored before the write, so a loop woken by the eventfd finds it set. An atomic
// store and write() are all a signal handler may need here; taking mutex_ could deadlock.
void Simulator::requestStop() noexcept {
    stopRequested_.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void Simulator::stop() {
    requestStop();
    // The thread comparison keeps a call made on the simulator's own thread from joining itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Simulator::run() {
    open();
    startedAt_ = std::chrono::steady_clock::now();
    std::optional<std::chrono::milliseconds> timeout;
    // Each turn checks for an end, waits without holding mutex_, then acts on what the wait
    // reported. A wake-up carries no data; it only leads back to the check in nextWait().
    while (nextWait(timeout)) {
        const LineEnd::Poll state = line_->wait(timeout);
        if (state == LineEnd::Poll::Woken) continue;
        if (state == LineEnd::Poll::Closed) {
            lineClosed();
            continue;
        }
        serveLine(state == LineEnd::Poll::Data);
    }
    finish();
}

// With no session the wait is 0 ms, a mere look at whether the tool has opened the line. In a
// session it lasts until the loader's next report line, or has no limit when none is due.
bool Simulator::nextWait(std::optional<std::chrono::milliseconds>& timeout) {
    std::lock_guard lock(mutex_);
    if (stopRequested_.load() || ending_ || !line_->isOpen()) return false;
    timeout = sessionOpen_ ? timerTimeout() : std::chrono::milliseconds(0);
    return true;
}

void Simulator::lineClosed() {
    {
        std::lock_guard lock(mutex_);
        if (sessionOpen_) sessionClosed();
    }
    // Slept outside the lock, so snapshots are not held up while the line stays closed.
    line_->sleepUntil(std::chrono::steady_clock::now() + kClosedLinePoll);
}

// Takes what the tool sent (when it sent something) and runs the timers
// that are due; a session starts with the first byte or the first timer.
void Simulator::serveLine(bool dataWaiting) {
    // Received before locking, so a slow read does not block the snapshot getters.
    const std::vector<uint8_t> bytes =
        dataWaiting ? line_->receive(options_.pace ? kPacedReadChunk : kReadChunk)
                    : std::vector<uint8_t>{};
    std::lock_guard lock(mutex_);
    // Data announced but nothing read does not count as a session; a timeout does, since it shows
    // the line open with a silent tool.
    if (!dataWaiting || !bytes.empty()) {
        if (!sessionOpen_) sessionOpened();
        if (!bytes.empty()) process(bytes);
    }
    runTimers();
}

// Runs once, from run() or the destructor, whichever comes first.
void Simulator::finish() {
    std::lock_guard lock(mutex_);
    if (cleanedUp_) return;
    cleanedUp_ = true;
    transcript_.event("end");
    writeFlashOut();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
    // startedAt_ still holds the clock's epoch if run() was never entered; the elapsed time is
    // then reported as 0.
    const std::string json =
        stats_.toJson(startedAt_.time_since_epoch().count() ? elapsed : 0, options_.pace);
    if (!options_.statsPath.empty()) {
        if (!writeFileAtomically(options_.statsPath, json))
            std::fprintf(stderr, "kvsim: cannot write %s\n", options_.statsPath.c_str());
    } else if (options_.pace) {
        std::fprintf(stderr, "kvsim: %s", json.c_str());
    }
    if (linkMade_) {
        std::error_code ec;
        // Another process may have pointed the link at its own device since; only a link that
        // still names this one is removed.
        if (std::filesystem::read_symlink(options_.linkPath, ec) == devicePath_)
            std::filesystem::remove(options_.linkPath, ec);
        linkMade_ = false;
    }
    if (line_) line_->close();
    // Stored last, so whoever sees finished() true finds the output written and the line closed.
    finished_.store(true);
}

void Simulator::powerOn() {
    receiver_.powerOn(now());
    monitor_.reset();
    loader_.boot(false);
    line_->setWindow(kMonitorRate);
    // Overrides the program after both programs are reset, so the loader starts in its boot(false)
    // state and at the monitor's rate.
    if (options_.startInLoader) receiver_.program = Program::Loader;
    transcript_.event(std::string("power on: ") + programName(receiver_.program));
}

void Simulator::sessionOpened() {
    sessionOpen_ = true;
    sessionTraffic_ = false;
    transcript_.event("line opened at " + describeRate(line_->toolRate()) + " baud");
    // A session that continues after a rate switch keeps the receiver's state and its new rate;
    // any other opening acts as switching the receiver on.
    if (!awaitingReopen_) {
        stats_.fixedWait(kToolOpenPause);
        powerOn();
    }
    awaitingReopen_ = false;
}

void Simulator::sessionClosed() {
    sessionOpen_ = false;
    transcript_.event("line closed");
    // A close with no byte after the rate command is the tool reopening at the new rate. It does
    // not end a "once" run, even though traffic was seen.
    if (lastWasRateSwitch_)
        awaitingReopen_ = true;
    else if (options_.once && sessionTraffic_)
        ending_ = true;
}

void Simulator::process(const std::vector<uint8_t>& bytes) {
    sessionTraffic_ = true;
    transcript_.add(Direction::ToReceiver,
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Charged for the whole chunk at the rate in force now, before a byte in it can switch the
    // rate.
    stats_.fromTool(bytes.size(), line_->effectiveRate());
    for (const uint8_t byte : bytes) {
        if (ending_) break;
        // Counts across sessions, and the byte that reaches the limit is not delivered: with a
        // limit of 3, two bytes reach the program and the third drops the line.
        if (options_.hangupAfterBytes && ++bytesReceived_ >= *options_.hangupAfterBytes) {
            hangup();
            break;
        }
        // Cleared before the byte is fed, so that a switchRate() caused by this byte survives and
        // any later byte cancels it.
        lastWasRateSwitch_ = false;
        // Read again for each byte, since a byte may hand over to another program and the rest of
        // the chunk then belongs to that one. Bytes arriving while the firmware runs are recorded
        // but fed to nobody.
        const Program before = receiver_.program;
        if (before == Program::Monitor)
            monitor_.feed(byte);
        else if (before == Program::Loader)
            loader_.feed(byte);
        const Program after = receiver_.program;
        if (after != before) {
            transcript_.event(std::string("program: ") + programName(after));
            if (before == Program::Monitor && after == Program::Loader) loader_.boot(true);
            if (before == Program::Loader && after == Program::Monitor) {
                monitor_.reset();
                line_->setWindow(kMonitorRate);
            }
        }
    }
}

std::optional<std::chrono::milliseconds> Simulator::timerTimeout() const {
    if (receiver_.program != Program::Loader) return std::nullopt;
    const auto due = loader_.nextReportLine();
    if (!due) return std::nullopt;
    // Rounded up: 12.3 ms left gives 13. Rounding down would wake the loop early and make it spin
    // through 0 ms waits until the line is due. An overdue line gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now());
    return std::max(left, std::chrono::milliseconds(0));
}

void Simulator::runTimers() {
    if (receiver_.program == Program::Loader && !ending_) loader_.tick(now());
}

void Simulator::writeFlashOut() {
    if (options_.flashOut.empty()) return;
    const auto& bytes = receiver_.flash.bytes();
    if (!writeFileAtomically(
            options_.flashOut,
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        std::fprintf(stderr, "kvsim: cannot write %s\n", options_.flashOut.c_str());
}

// Line.

void Simulator::send(std::string_view bytes) {
    // After a hang-up fault the program may still try to answer; those bytes are dropped and not
    // recorded.
    if (!line_->isOpen()) return;
    // transmit() returns what went on the wire, and that, not the requested text, is recorded and
    // counted.
    const std::string wire = line_->transmit(bytes);
    transcript_.add(Direction::ToTool, wire);
    stats_.toTool(wire.size(), line_->effectiveRate());
}

void Simulator::noise() {
    if (!options_.noiseSeed) return;
    // The lowest bit decides whether there is any junk, the others its length from 1 to 6: a roll
    // of 10 is even, and 5 % 6 + 1 gives 6 bytes. The same seed and sequence of calls repeat the
    // same junk.
    const uint64_t roll = splitMix(noiseState_);
    if (roll & 1) return;
    const int count = 1 + static_cast<int>((roll >> 1) % 6);
    std::string junk;
    for (int i = 0; i < count; ++i) {
        auto c = static_cast<char>(splitMix(noiseState_) & 0xFF);
        // Never a byte the tool is waiting for at any discard point.
        if (std::strchr("+-$%#YN", c) != nullptr && c != '\0') c = static_cast<char>(c ^ 0x40);
        junk += c;
    }
    send(junk);
}

void Simulator::switchRate(const RateWindow& window) {
    line_->setWindow(window);
    lastWasRateSwitch_ = true;
    stats_.fixedWait(kToolRateSwitchPause);
    transcript_.event("line rate " + std::to_string(window.nominal) + " (" +
                      std::to_string(window.low) + ".." + std::to_string(window.high) + ")");
}

void Simulator::hangup() {
    transcript_.event("hang-up");
    hungUp_ = true;
    // Makes process() drop the rest of its chunk and nextWait() end the loop.
    ending_ = true;
    line_->close();
}

// When pacing, the sleep happens with mutex_ held, so snapshots wait until the flash operation is
// over.
void Simulator::flashBusy(std::chrono::nanoseconds duration) {
    stats_.flashBusy(duration);
    if (line_->pacing()) line_->sleepUntil(now() + duration);
}

// Returns at once and only notes the deadline, so work done during the erase overlaps it: 400 ms
// into a 1 s erase, a paced awaitErase() sleeps just the remaining 600 ms.
void Simulator::startErase(std::chrono::nanoseconds duration) {
    stats_.startErase(duration);
    eraseDeadline_ = now() + duration;
}

void Simulator::awaitErase() {
    stats_.awaitErase();
    if (line_->pacing()) line_->sleepUntil(eraseDeadline_);
}

void Simulator::handedBack() {
    transcript_.event(receiver_.program == Program::Firmware ? "firmware started" : "reset");
    // Written here as well as in finish(), so the dump can be read while the simulator is still
    // running.
    writeFlashOut();
}

void Simulator::rtcStarted() {
    constexpr std::chrono::milliseconds kUnpacedRtcSpan{500};
    // The reverse of the other timing hooks: only an unpaced line sleeps here, to let real time
    // pass.
    if (!line_->pacing()) line_->sleepUntil(now() + kUnpacedRtcSpan);
}

std::chrono::steady_clock::time_point Simulator::now() const {
    return std::chrono::steady_clock::now();
}

// Snapshots.

std::vector<uint8_t> Simulator::flash() const {
    std::lock_guard lock(mutex_);
    return receiver_.flash.bytes();
}

std::vector<uint8_t> Simulator::ram() const {
    std::lock_guard lock(mutex_);
    return receiver_.ram;
}

std::vector<uint8_t> Simulator::prodBlock() const {
    std::lock_guard lock(mutex_);
    return receiver_.prodBlock();
}

uint32_t Simulator::prodBlockAddress() const {
    std::lock_guard lock(mutex_);
    return receiver_.prodBlockAddress();
}

Program Simulator::program() const {
    std::lock_guard lock(mutex_);
    return receiver_.program;
}

bool Simulator::receivedG() const {
    std::lock_guard lock(mutex_);
    return receiver_.receivedG;
}

int Simulator::resets() const {
    std::lock_guard lock(mutex_);
    return receiver_.resets;
}

bool Simulator::hungUp() const {
    std::lock_guard lock(mutex_);
    return hungUp_;
}

bool Simulator::lineOpen() const {
    std::lock_guard lock(mutex_);
    return sessionOpen_;
}

RateWindow Simulator::lineRate() const {
    std::lock_guard lock(mutex_);
    // Before opening there is no line to ask, so the power-on rate is given.
    return line_ ? line_->window() : kMonitorRate;
}

LineStats Simulator::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

std::vector<TraceChunk> Simulator::transcript() const {
    std::lock_guard lock(mutex_);
    return transcript_.chunks();
}

std::string Simulator::bytesFromTool() const {
    std::lock_guard lock(mutex_);
    return transcript_.all(Direction::ToReceiver);
}

std::string Simulator::bytesToTool() const {
    std::lock_guard lock(mutex_);
    return transcript_.all(Direction::ToTool);
}

// Takes no lock itself, because pred usually calls getters that lock the non-recursive mutex_.
// pred is tested before the deadline, so it runs at least once even with a zero timeout.
bool Simulator::waitUntil(const std::function<bool()>& pred,
                          std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool Simulator::waitForBytesFromTool(uint64_t count, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return stats().bytesFromTool >= count; }, timeout);
}

}  // namespace korvel::kvsim
