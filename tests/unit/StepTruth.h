#pragma once
// Where frame steps should land on the test recorder's timeline recording:
// picture k of second t on a channel, as many pictures on or back as the
// presses add up to, over the pictures each second holds (picturesIn).
#include <cstdint>
#include <ostream>

#include "link/PlaybackSteps.h"
#include "recorder/TestRecorder.h"

namespace stepsim {

struct Pic {
    uint32_t second = 0;
    int picture = -1;
    bool known() const { return picture >= 0; }
    bool operator==(const Pic& o) const { return second == o.second && picture == o.picture; }
    bool operator!=(const Pic& o) const { return !(*this == o); }
};

inline std::ostream& operator<<(std::ostream& os, const Pic& p)
{
    return os << p.second << "#" << p.picture;
}

class StepTruth {
public:
    explicit StepTruth(const testrec::RecorderConfig& c) : cfg(c) {}

    int picturesIn(int ch, uint32_t s) const { return testrec::picturesIn(cfg, ch, s); }
    // The channel's picture n on from p (back when n < 0): at the ends of
    // the recording it holds, and a step back crosses at most
    // kGapWalkSeconds seconds without a picture of the channel.
    Pic moved(int ch, Pic p, int n) const
    {
        while (n > 0) {
            const Pic q = next(ch, p);
            if (!q.known())
                break;
            p = q;
            --n;
        }
        while (n < 0) {
            const Pic q = previous(ch, p);
            if (!q.known())
                break;
            p = q;
            ++n;
        }
        return p;
    }
    Pic next(int ch, Pic p) const
    {
        if (p.picture + 1 < picturesIn(ch, p.second))
            return Pic{p.second, p.picture + 1};
        for (uint32_t s = p.second + 1; s <= cfg.recordEnd; ++s)
            if (picturesIn(ch, s) > 0)
                return Pic{s, 0};
        return Pic{};
    }
    Pic previous(int ch, Pic p) const
    {
        if (p.picture > 0)
            return Pic{p.second, p.picture - 1};
        uint32_t quiet = 0;
        for (uint32_t s = p.second; s > cfg.recordStart;) {
            --s;
            const int n = picturesIn(ch, s);
            if (n > 0)
                return Pic{s, n - 1};
            if (++quiet > PlaybackSteps::kGapWalkSeconds)
                break;
        }
        return Pic{};
    }

private:
    const testrec::RecorderConfig& cfg;
};

}  // namespace stepsim
