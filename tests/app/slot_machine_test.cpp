// SPDX-License-Identifier: MIT
#include "app/slot_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/slot_model.h"

namespace korvel {
namespace {

using std::chrono::milliseconds;
using test::SlotModel;
using test::SlotStep;

// Drives a SlotMachine with made-up times, so no test has to wait for a real delay. The first test
// sends lists of events through feed and compares the state, the last answer, the deadline and the
// two unit flags once a list is done. A settle delay runs out in a tick whose time has reached the
// deadline, not by itself, which is why the lists carry their own ticks. The last test feeds
// random steps to a SlotModel, which reports the first rule it finds broken.
constexpr milliseconds kSettle{1000};

// One thing that happens to the slot; at: milliseconds on the slot's clock.
struct Event {
    SlotStep step;
    // Zero by default because End, Retry, Drain and Stop take no time; feed ignores it for them.
    int at = 0;
};
Event plug(int at) {
    return {SlotStep::Plug, at};
}
Event unplug(int at) {
    return {SlotStep::Unplug, at};
}
Event tick(int at) {
    return {SlotStep::Tick, at};
}
constexpr Event kEnd{SlotStep::End};
constexpr Event kRetry{SlotStep::Retry};
constexpr Event kDrain{SlotStep::Drain};
constexpr Event kStop{SlotStep::Stop};

// Turns an event into the matching call and hands back the machine's answer. The time counts from
// the clock's epoch, so deadlines can be compared as plain milliseconds.
SlotAction feed(SlotMachine& slot, const Event& e) {
    const SlotClock::time_point now{milliseconds(e.at)};
    switch (e.step) {
        case SlotStep::Plug:
            return slot.plugged(now);
        case SlotStep::Unplug:
            return slot.unplugged(now);
        case SlotStep::Tick:
            return slot.tick(now);
        case SlotStep::End:
            return slot.ended();
        case SlotStep::Retry:
            // A retry is the end of a download with a wish for another attempt; the machine may
            // refuse it and end the run as usual.
            return slot.ended(true);
        case SlotStep::Drain:
            return slot.drain();
        case SlotStep::Stop:
            return slot.stop();
    }
    // Reached only by a step without a case above; running off the end without a value would be
    // undefined behaviour.
    return SlotAction::None;
}

TEST(SlotMachine, Transitions) {
    // Rows may leave out the trailing fields, which then mean a unit that is present, was not
    // removed, and a settle delay of 1000 ms.
    struct Case {
        const char* what;
        std::vector<Event> events;
        SlotState state;
        SlotAction last;         // what the last event answered
        // Empty means the machine waits for nothing. That can differ within one state: a drain
        // while settling leaves the state at Settling but takes the deadline away.
        std::optional<int> due;  // deadline() afterwards, in milliseconds
        bool present = true;     // unitPresent() afterwards
        // Pulling the unit sets this during a download without stopping it. The mark outlasts the
        // end of the run and goes away when a retry starts.
        bool removed = false;    // removedDuringRun() afterwards
        milliseconds settle = kSettle;
    };
    // The shortest way into a download: plugged at 0, settled at 1000.
    const std::vector<Event> run = {plug(0), tick(1000)};
    // Takes the first list by value, so run and done stay unchanged and can begin many rows.
    auto after = [](std::vector<Event> first, std::initializer_list<Event> then) {
        first.insert(first.end(), then);
        return first;
    };
    const std::vector<Event> done = after(run, {kEnd});
    // Delays count from the latest plug or pull. In the bounce row the second plug at 500 moves
    // the deadline to 1500, so the tick at 1000 starts nothing. After a pull at 3000 the deadline
    // is 4000: a plug at 3999 is still the same unit, while a tick at exactly 4000 empties the
    // slot.
    const Case cases[] = {
        {"a plug waits the settle delay", {plug(0)}, SlotState::Settling, SlotAction::None, 1000},
        {"not settled yet", {plug(0), tick(999)}, SlotState::Settling, SlotAction::None, 1000},
        {"settled: start", run, SlotState::Running, SlotAction::Start, {}},
        {"a bounce restarts the wait",
         {plug(0), plug(500), tick(1000)},
         SlotState::Settling,
         SlotAction::None,
         1500},
        {"gone while settling starts nothing",
         {plug(0), unplug(400), tick(2000)},
         SlotState::Empty,
         SlotAction::None,
         {},
         false},
        {"draining: a settled unit waits for nothing",
         {plug(0), kDrain, tick(1000)},
         SlotState::Settling,
         SlotAction::None,
         {}},
        {"settle 0 starts on the same tick",
         {plug(0), tick(0)},
         SlotState::Running,
         SlotAction::Start,
         {},
         true,
         false,
         milliseconds(0)},
        {"pulled out mid-download",
         after(run, {unplug(2000)}),
         SlotState::Running,
         SlotAction::None,
         {},
         false,
         true},
        {"pulled out mid-download ends empty",
         after(run, {unplug(2000), kEnd}),
         SlotState::Empty,
         SlotAction::None,
         {},
         false,
         true},
        {"back during the download: ended, still marked",
         after(run, {unplug(2000), plug(2100), kEnd}),
         SlotState::Ended,
         SlotAction::None,
         {},
         true,
         true},
        {"a retry while the unit is there",
         after(run, {kRetry}),
         SlotState::Running,
         SlotAction::Start,
         {}},
        {"a retry clears the mark of the attempt before",
         after(run, {unplug(2000), plug(2100), kRetry}),
         SlotState::Running,
         SlotAction::Start,
         {}},
        {"no retry for a unit that went",
         after(run, {unplug(2000), kRetry}),
         SlotState::Empty,
         SlotAction::None,
         {},
         false,
         true},
        {"no retry while draining",
         after(run, {kDrain, kRetry}),
         SlotState::Ended,
         SlotAction::None,
         {}},
        {"stop asks the download to stop",
         after(run, {kStop}),
         SlotState::Stopping,
         SlotAction::Stop,
         {}},
        {"a stopped download takes no retry",
         after(run, {kStop, kRetry}),
         SlotState::Ended,
         SlotAction::None,
         {}},
        {"a second stop asks nothing more",
         after(run, {kStop, kStop}),
         SlotState::Stopping,
         SlotAction::None,
         {}},
        {"stop while settling starts nothing",
         {plug(0), kStop, tick(5000)},
         SlotState::Settling,
         SlotAction::None,
         {}},
        {"ended keeps its result while the unit stays",
         after(done, {plug(3000), tick(9000)}),
         SlotState::Ended,
         SlotAction::None,
         {}},
        {"the unit leaves", after(done, {unplug(3000)}), SlotState::Leaving, SlotAction::None, 4000,
         false},
        {"back within the settle delay: the same unit",
         after(done, {unplug(3000), plug(3999), tick(5000)}),
         SlotState::Ended,
         SlotAction::None,
         {}},
        {"gone for the settle delay: empty",
         after(done, {unplug(3000), tick(4000)}),
         SlotState::Empty,
         SlotAction::None,
         {},
         false},
        {"the next unit settles and starts",
         after(done, {unplug(3000), tick(4000), plug(4500), tick(5500)}),
         SlotState::Running,
         SlotAction::Start,
         {}},
        {"an end with no download", {plug(0), kEnd}, SlotState::Settling, SlotAction::None, 1000},
        {"a tick with nothing due", {tick(5000)}, SlotState::Empty, SlotAction::None, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new machine for each row, so no state or mark carries over.
        SlotMachine slot(c.settle);
        SlotAction last = SlotAction::None;
        // Keeps just the answer to the final event; earlier ones, such as the Start inside run,
        // are overwritten.
        for (const Event& e : c.events) last = feed(slot, e);
        // Comparing names makes a failure readable, and the std::string on one side makes it a
        // comparison of text, not of pointers.
        EXPECT_EQ(slotStateName(slot.state()), std::string(slotStateName(c.state)));
        EXPECT_EQ(last, c.last);
        const std::optional<SlotClock::time_point> due =
            c.due ? std::optional(SlotClock::time_point(milliseconds(*c.due))) : std::nullopt;
        // Two empty optionals compare equal, so rows without a deadline need no separate check.
        EXPECT_EQ(slot.deadline(), due);
        EXPECT_EQ(slot.unitPresent(), c.present);
        EXPECT_EQ(slot.removedDuringRun(), c.removed);
    }
}

TEST(SlotMachine, StateNames) {
    // The names are spelled out here because the transition test calls slotStateName on both sides
    // and would not notice two states sharing one name.
    const std::array<std::pair<SlotState, std::string>, 6> names = {{
        {SlotState::Empty, "empty"},
        {SlotState::Settling, "settling"},
        {SlotState::Running, "running"},
        {SlotState::Stopping, "stopping"},
        {SlotState::Ended, "ended"},
        {SlotState::Leaving, "leaving"},
    }};
    for (const auto& [state, name] : names) EXPECT_EQ(slotStateName(state), name);
}

// Random plugs, pulls, clock steps, ends, retries, drains and stops, as a
// station would feed them; the model checks every answer against what is
// physically there.
TEST(SlotMachine, RandomSequencesKeepTheProductionRules) {
    // Fixed seeds make a failure repeatable with the same standard library. The output of mt19937
    // is laid down by the standard, but that of discrete_distribution is not, so sequences can
    // differ between libraries.
    const unsigned seeds[] = {1, 2, 3, 7, 42, 1234, 99991, 20261218};
    const milliseconds settles[] = {milliseconds(0), milliseconds(1), kSettle};
    // Summed over 8 seeds with 40 sequences each, 320 in all. More than 1000 starts means somewhat
    // over three downloads per sequence on average.
    int starts = 0;
    for (const unsigned seed : seeds) {
        std::mt19937 random(seed);
        for (int sequence = 0; sequence < 40; ++sequence) {
            const milliseconds settle = settles[random() % std::size(settles)];
            // Each sequence gets its own model, so a drain or stop in one does not silence the
            // next.
            SlotModel model(settle);
            // Drains and stops are rare, as they end what the sequence can do.
            std::discrete_distribution<int> kind({30, 20, 40, 10, 6, 0.3, 0.3});
            for (int step = 0; step < 500; ++step) {
                // The drawn index is cast straight to a step, so the weights must stand in the
                // order of the SlotStep enumerators, one for each. Drain and stop have 0.3 of
                // 106.6 each, which is about 1.4 of either in 500 steps.
                const auto what = static_cast<SlotStep>(kind(random));
                // The edges of the settle delay, and anything up to three seconds.
                const milliseconds advances[] = {
                    milliseconds(0), std::max(milliseconds(0), settle - milliseconds(1)), settle,
                    milliseconds(random() % 3000)};
                // The clock moves by an amount, not to a time, and must not run backwards: with a
                // settle delay of 0, settle - 1 ms would be -1, which the max above lifts to 0.
                const char* broken = model.apply(what, advances[random() % std::size(advances)]);
                // Stops at the first broken rule, as later steps would build on a wrong state.
                // Seed, sequence and step are printed to find the spot again.
                ASSERT_TRUE(broken == nullptr) << broken << " (seed " << seed << ", sequence "
                                               << sequence << ", step " << step << ")";
            }
            starts += model.starts();
        }
    }
    // The sequences reach downloads, not only the states before them.
    EXPECT_GT(starts, 1000);
}

}  // namespace
}  // namespace korvel
