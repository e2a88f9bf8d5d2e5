// SPDX-License-Identifier: MIT
// The user interface on a terminal: the log on standard output, a progress
// line (a bar on a terminal that understands it, plain progress lines
// otherwise), message boxes on standard error, and questions and prompts
// answered on standard input. Output is queued and written by a thread of its
// own, so the download never waits for a slow or stopped terminal (Ctrl-S, a
// full pipe); bar redraws that pile up meanwhile are drawn once. Output that
// cannot be written (a closed pipe, a hung-up terminal) is dropped. With
// --json the person's text goes to standard error and the same writer puts
// the events on standard output.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/prompter.h"
#include "base/run_events.h"
#include "cli/progress_meter.h"
#include "download/context.h"

namespace korvel::cli {

// Where a TerminalUi's text goes: the log and progress (out), boxes and
// prompts (err), and the lines of writeEvent (events; -1: none).
struct OutputStreams {
    int out = 1;
    int err = 2;
    int events = -1;
    // Only warnings and the run's ending lines on out: no log, no progress.
    bool quiet = false;
};

class TerminalUi : public RunObserver, public Prompter {
  public:
    // stopFd: becomes readable once the download is stopped; a prompt then
    // gives up. wakeFd: written when the main loop should look again.
    TerminalUi(int stopFd, int wakeFd, OutputStreams streams = {});
    // Writes what is still queued.
    ~TerminalUi() override;
    TerminalUi(const TerminalUi&) = delete;
    TerminalUi& operator=(const TerminalUi&) = delete;

    // Returns once everything queued so far has been written.
    void flush();

    // The settings editor for a terminal; without one every edit is refused.
    std::function<bool(EditedBlock)> settingsEditor;

    bool canAsk() const { return canAsk_; }

    // Reads one line from standard input; false on a stop or when the
    // input has ended (a closed or hung-up terminal).
    bool readLine(std::string& line, bool hidden = false);
    // Writes a prompt or a report on the terminal outside the log.
    void say(std::string_view text);
    // Queues one line for the events stream.
    void writeEvent(std::string_view line);

    void onEvent(const RunEvent& event) override;

    void showMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                     bool ownedByMainWindow) override;
    // The run's end puts the failure on standard error as one line instead.
    void showFailure(std::string_view, std::string_view, MessageIcon, bool) override {}
    Answer askYesNo(std::string_view text, std::string_view caption) override;
    Answer askText(std::string_view caption, std::string_view prompt, std::string& text,
                   std::size_t maxLength, bool hidden) override;
    Answer editFirmwareSettings(const EditedBlock& edited) override;

  private:
    void appendLog(std::string_view text);
    void progressChanged(const Progress& progress);
    void setStatusText(const StatusText& status);
    void started();
    void ended(const RunEnded& end);

    // With mutex_ held: queue text for standard output or error, or ask for
    // the bar to be drawn again.
    void queueOut(std::string_view text);
    void queueErr(std::string_view text);
    void barChanged();
    std::string barLine() const;
    // The percentage with elapsed time and, programming, time left.
    std::string progressText() const;
    void writerLoop();
    void wake();

    std::mutex mutex_;
    std::condition_variable changed_;  // work for the writer, or work done
    std::string pendingOut_;
    std::string pendingErr_;
    std::string pendingEvents_;
    bool barDirty_ = false;
    bool writing_ = false;  // the writer holds text it has not written yet
    bool stopWriter_ = false;
    const int stopFd_;
    const int wakeFd_;
    const OutputStreams streams_;
    const bool canAsk_;      // standard input is a terminal
    const bool barMode_;     // the log's stream is a terminal that takes control sequences
    bool lineOpen_ = false;  // the last log text did not end its line
    bool barShown_ = false;
    bool running_ = false;

    std::atomic<bool> inputEnded_{false};
    UnattendedPrompter unattended_;
    ProgressMeter meter_;
    std::string lastPrinted_;
    std::chrono::steady_clock::time_point lastPrint_{};
    std::thread writer_;  // last: starts once everything above is set up
};

}  // namespace korvel::cli
