#pragma once
// A link's clock moved on by a test: a rule about time is judged by moving
// the clock and letting the link's watch look at it, never by waiting for
// the time to pass, so no verdict depends on the machine's speed.
#include <chrono>
#include <functional>
#include <utility>

#include "link/CoNetwork.h"

namespace linktest {

class LinkClock {
public:
    // Polls a condition until it holds or the time is up; the window tests
    // handle events meanwhile.
    using Wait = std::function<bool(const std::function<bool()>&, std::chrono::milliseconds)>;
    // Long enough for anything a busy machine delays; waits end as soon as
    // what they wait for holds.
    static constexpr std::chrono::milliseconds kPatience{20000};

    // link answers the link of the moment, wait is the tests' own.
    LinkClock(std::function<CoNetwork*()> link, Wait wait) : link_(std::move(link)), wait_(std::move(wait)) {}

    // The watch has judged the clock as it stands: two of its passes began
    // since (so the first has ended), or done holds. False when neither came
    // about in time.
    bool judged(const std::function<bool()>& done = {}) const
    {
        CoNetwork* link = link_();
        if (!link)
            return false;
        const uint64_t from = link->watchPasses();
        return wait_([&] { return (done && done()) || link->watchPasses() >= from + 2; }, kPatience);
    }
    // Moves the clock on and lets the watch judge it.
    bool moveOn(std::chrono::milliseconds d) const
    {
        if (CoNetwork* link = link_())
            link->advanceClock(d);
        return judged();
    }
    // Moves the clock on in steps until done holds; answers how far it
    // moved, or -1 ms when done did not hold by `most`.
    std::chrono::milliseconds moveOnUntil(const std::function<bool()>& done, std::chrono::milliseconds step,
                                          std::chrono::milliseconds most) const
    {
        std::chrono::milliseconds moved{0};
        while (!done()) {
            CoNetwork* link = link_();
            if (!link || moved >= most)
                return std::chrono::milliseconds(-1);
            link->advanceClock(step);
            moved += step;
            if (!judged(done))
                return done() ? moved : std::chrono::milliseconds(-1);
        }
        return moved;
    }

private:
    std::function<CoNetwork*()> link_;
    Wait wait_;
};

}  // namespace linktest
