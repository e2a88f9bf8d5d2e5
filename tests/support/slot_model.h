// SPDX-License-Identifier: MIT
// One slot driven the way a station drives it, beside a model of what is
// physically there, checking after every step what a production line
// relies on. Shared by the slot machine's property test and its fuzz
// target, which feed it random and fuzzer-made steps.
#pragma once

#include <chrono>
#include <cstdint>

#include "app/slot_machine.h"

namespace korvel::test {

enum class SlotStep : uint8_t { Plug, Unplug, Tick, End, Retry, Drain, Stop };
inline constexpr int kSlotStepKinds = 7;

class SlotModel {
  public:
    explicit SlotModel(std::chrono::milliseconds settle) : machine_(settle), settle_(settle) {}

    int starts() const { return starts_; }

    // The clock moves on by advance, then the step happens. End and Retry
    // are skipped while no download runs, as a station only ends what it
    // started. Returns the rule the machine broke, or nullptr.
    const char* apply(SlotStep step, std::chrono::milliseconds advance) {
        now_ += advance;
        if (const char* broken = act(step)) return broken;
        return checkState();
    }

  private:
    const char* act(SlotStep step) {
        switch (step) {
            case SlotStep::Plug:
                linkPresent_ = true;
                lastPlug_ = now_;
                return machine_.plugged(now_) == SlotAction::None ? nullptr : "a plug acted";
            case SlotStep::Unplug:
                if (linkPresent_) absentSince_ = now_;
                linkPresent_ = false;
                if (running_) wentDuringRun_ = true;
                return machine_.unplugged(now_) == SlotAction::None ? nullptr : "an unplug acted";
            case SlotStep::Tick:
                return afterTick();
            case SlotStep::End:
            case SlotStep::Retry:
                return running_ ? afterEnd(step == SlotStep::Retry) : nullptr;
            case SlotStep::Drain:
                draining_ = true;
                return machine_.drain() == SlotAction::None ? nullptr : "a drain acted";
            case SlotStep::Stop:
                return afterStop();
        }
        return nullptr;
    }

    const char* afterTick() {
        // Away for the settle delay, as the clock shows it: the unit has left.
        if (!linkPresent_ && now_ - absentSince_ >= settle_) left_ = true;
        const bool startable =
            !running_ && linkPresent_ && left_ && !draining_ && now_ - lastPlug_ >= settle_;
        const SlotAction action = machine_.tick(now_);
        if (action == SlotAction::Stop) return "a tick stopped a download";
        if (action == SlotAction::None)
            return startable ? "a settled unit was not started" : nullptr;
        if (running_) return "a second download started on the slot";
        if (!linkPresent_) return "a download started with no unit there";
        if (!left_) return "a unit that has not left was flashed again";
        if (draining_) return "a download started while draining";
        if (now_ - lastPlug_ < settle_) return "a download started before the unit settled";
        begin();
        return nullptr;
    }

    const char* afterEnd(bool again) {
        const SlotAction action = machine_.ended(again);
        const bool retry = again && linkPresent_ && !draining_;
        if (action == SlotAction::Stop) return "an end stopped a download";
        if (action == SlotAction::Start) {
            if (!retry) return "a retry started that was not wanted or not allowed";
            begin();
            return nullptr;
        }
        if (retry) return "a wanted retry for a present unit was refused";
        running_ = false;
        stopAsked_ = false;
        left_ = !linkPresent_;
        return nullptr;
    }

    const char* afterStop() {
        const bool expected = running_ && !stopAsked_;
        draining_ = true;
        const SlotAction action = machine_.stop();
        if (action == SlotAction::Start) return "a stop started a download";
        if ((action == SlotAction::Stop) != expected)
            return expected ? "a running download was not stopped" : "a stop for no download";
        stopAsked_ = stopAsked_ || expected;
        return nullptr;
    }

    void begin() {
        running_ = true;
        stopAsked_ = false;
        wentDuringRun_ = false;
        ++starts_;
    }

    const char* checkState() const {
        const SlotState state = machine_.state();
        const bool runs = state == SlotState::Running || state == SlotState::Stopping;
        if (runs != running_) return "the state does not say whether a download runs";
        if (machine_.unitPresent() != linkPresent_) return "unitPresent does not follow the link";
        if (machine_.draining() != draining_) return "draining does not follow drain and stop";
        if (machine_.removedDuringRun() != wentDuringRun_)
            return "removedDuringRun does not say whether the unit went during the download";
        // A wake-up owed where something waits on the clock, and none elsewhere.
        const bool waits =
            (state == SlotState::Settling && !draining_) || state == SlotState::Leaving;
        if (machine_.deadline().has_value() != waits)
            return "deadline() does not say whether something waits on the clock";
        return nullptr;
    }

    SlotMachine machine_;
    std::chrono::milliseconds settle_;
    SlotClock::time_point now_{};
    SlotClock::time_point lastPlug_{};
    SlotClock::time_point absentSince_{};
    bool linkPresent_ = false;
    bool left_ = true;  // no download has ended yet
    bool running_ = false;
    bool stopAsked_ = false;
    bool wentDuringRun_ = false;
    bool draining_ = false;
    int starts_ = 0;
};

}  // namespace korvel::test
