// Frame steps and playback moves against recorders as they are, in virtual
// time: a seek acted on late while the old stream goes on, channels that
// send a varying number of pictures a second and have gaps, a link of
// seconds each way, the recording ended at any moment, and every other
// button pressed while a run is on its way. Each cell must land on its own
// picture, so many frames from the one it showed, and show nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "StepSim.h"

using stepsim::Pic;
using stepsim::Sim;
using Phase = PlaybackSteps::Phase;

namespace {

struct Link {
    int fps;
    double linkDelay;  // each way
    double seekMin;
    double seekMax;
};

std::string describe(const Link& l)
{
    std::ostringstream os;
    os << l.fps << "fps_link" << int(l.linkDelay * 1000) << "ms_seek" << int(l.seekMin * 1000) << "to"
       << int(l.seekMax * 1000) << "ms";
    return os.str();
}

class StepRun : public ::testing::TestWithParam<Link> {
protected:
    static constexpr int kChannels = 4;

    // Plays from an hour into the recording for `seconds`, then pauses
    // there: T is the second playback paused in.
    void playThenPause(testrec::RecorderConfig cfg = {}, double seconds = 8)
    {
        const Link l = GetParam();
        cfg.channels = kChannels;
        cfg.fps = l.fps;
        sim = std::make_unique<Sim>(cfg);
        sim->linkDelay = l.linkDelay;
        sim->seekDelay = l.seekMin;
        sim->seekDelayMax = l.seekMax;
        sim->onRunShow = [this](int ch, const Pic& p) { checkRunShow(ch, p); };
        sim->search(cfg.recordStart + 3600);
        sim->runFor(seconds + 2 * l.linkDelay + l.seekMax);
        sim->pause();
        sim->runFor(2 * l.linkDelay + l.seekMax + 1);
        T = sim->shownLog.empty() ? 0 : sim->shownLog.back().pic.second;
        for (int ch = 0; ch < kChannels; ++ch)
            ASSERT_TRUE(sim->onScreen[size_t(ch)].known()) << "channel " << ch << " shows a picture";
    }
    // Virtual seconds a run may take: the recorder plays the seconds it
    // crosses about twice (counting, then landing), each pass a seek.
    double limitFor() const
    {
        const Link l = GetParam();
        uint32_t span = 0;
        for (int ch = 0; ch < kChannels; ++ch) {
            const Pic w = want(ch);
            const uint32_t a = std::min(w.second, runFrom[ch].second);
            const uint32_t b = std::max(w.second, runFrom[ch].second);
            span = std::max(span, b - a);
        }
        return 3.0 * span + 12 * (2 * l.linkDelay + l.seekMax) + 20;
    }

    // One press, as a user makes it; the truth follows the run it joins.
    void press(int dir)
    {
        if (sim->steps.phase() != Phase::OnItsWay)
            startTruth();
        runPresses += dir;
        sim->step(dir);
    }
    void presses(int dir, int n, double apart)
    {
        for (int i = 0; i < n; ++i) {
            press(dir);
            sim->runFor(apart);
        }
    }
    // The second the cells stand in together: the middle one (the later
    // of two).
    uint32_t head() const
    {
        std::vector<uint32_t> seconds;
        for (int ch = 0; ch < kChannels; ++ch)
            if (sim->onScreen[size_t(ch)].known())
                seconds.push_back(sim->onScreen[size_t(ch)].second);
        std::sort(seconds.begin(), seconds.end());
        return seconds.empty() ? 0 : seconds[seconds.size() / 2];
    }
    void startTruth()
    {
        const uint32_t head = this->head();
        bool any = false;
        for (int ch = 0; ch < kChannels; ++ch) {
            runFrom[ch] = sim->onScreen[size_t(ch)];
            const uint32_t s = runFrom[ch].second;
            runActive[ch] = runFrom[ch].known() &&
                            (s > head ? s - head : head - s) <= PlaybackSteps::kQuietSeconds;
            any = any || runActive[ch];
        }
        ASSERT_TRUE(any);
        runPresses = 0;
    }
    Pic want(int ch) const { return runActive[ch] ? sim->moved(ch, runFrom[ch], runPresses) : runFrom[ch]; }
    bool allWhereWanted() const
    {
        for (int ch = 0; ch < kChannels; ++ch)
            if (sim->onScreen[size_t(ch)] != want(ch))
                return false;
        return true;
    }
    // A run shows nothing but what the presses so far ask for.
    void checkRunShow(int ch, const Pic& p)
    {
        EXPECT_TRUE(runActive[ch]) << "channel " << ch << " keeps its picture, yet " << p << " was shown";
        EXPECT_EQ(p, want(ch)) << "channel " << ch << " after " << runPresses << " presses from " << runFrom[ch];
    }
    // The run lands every cell and the recorder is paused for it.
    void lands(double limit)
    {
        const bool ok = sim->runUntilTrue([&] { return sim->held() && allWhereWanted(); }, limit);
        for (int ch = 0; ch < kChannels; ++ch)
            EXPECT_EQ(sim->onScreen[size_t(ch)], want(ch))
                << "channel " << ch << " after " << runPresses << " presses from " << runFrom[ch];
        ASSERT_TRUE(ok) << "landed and held";
        sim->runFor(2 * GetParam().linkDelay + 1);
        EXPECT_EQ(sim->rstate, Sim::RState::Paused);
    }
    // The first picture each channel shows from now on.
    std::array<Pic, 16> firstShownSince(size_t from) const
    {
        std::array<Pic, 16> first{};
        for (size_t i = from; i < sim->shownLog.size(); ++i) {
            const auto& s = sim->shownLog[i];
            if (!first[size_t(s.ch)].known())
                first[size_t(s.ch)] = s.pic;
        }
        return first;
    }

    std::unique_ptr<Sim> sim;
    uint32_t T = 0;
    Pic runFrom[16];
    bool runActive[16] = {};
    int runPresses = 0;
};

testrec::RecorderConfig uneven()
{
    testrec::RecorderConfig cfg;
    cfg.unevenPictures = true;
    return cfg;
}

// Steps back far past anything counted land each cell on its own picture
// with uneven channels and a channel with a gap in the seconds crossed;
// then steps on and back from there.
TEST_P(StepRun, StepsBackAtAnyDistanceLandEveryCellOnItsOwnPicture)
{
    const int fps = GetParam().fps;
    testrec::RecorderConfig cfg = uneven();
    const uint32_t t0 = cfg.recordStart + 3600;
    cfg.gaps = {{2, t0 - 9, t0 - 4}};  // within what the steps cross
    ASSERT_NO_FATAL_FAILURE(playThenPause(cfg));
    for (int back : fps == 1 ? std::vector<int>{10, 25} : std::vector<int>{4 * fps}) {
        SCOPED_TRACE(back);
        presses(-1, back, fps == 1 ? 0.2 : 0.01);
        ASSERT_NO_FATAL_FAILURE(lands(limitFor()));
    }
    presses(+1, 3, 0.05);
    ASSERT_NO_FATAL_FAILURE(lands(limitFor()));
    press(-1);
    ASSERT_NO_FATAL_FAILURE(lands(limitFor()));
}

// 60 and 300 back at one picture a second, 200 back at 25.
TEST_P(StepRun, LongStepsBack)
{
    const int fps = GetParam().fps;
    ASSERT_NO_FATAL_FAILURE(playThenPause(uneven()));
    const int back = fps == 1 ? 60 : 8 * fps;
    presses(-1, back, 0.001);
    ASSERT_NO_FATAL_FAILURE(lands(limitFor()));
    if (fps == 1) {
        presses(-1, 300, 0.001);
        ASSERT_NO_FATAL_FAILURE(lands(limitFor()));
    }
}

// Bursts of mixed presses land where they add up to, over and over.
TEST_P(StepRun, MixedBurstsLandWhereThePressesAddUp)
{
    ASSERT_NO_FATAL_FAILURE(playThenPause(uneven()));
    for (int round = 0; round < 7; ++round) {
        SCOPED_TRACE(round);
        presses(-1, 5, 0.12);
        presses(+1, 3, 0.12);
        presses(-1, 2, 0.6);
        ASSERT_NO_FATAL_FAILURE(lands(limitFor()));
    }
}

// Play, Fast Forward and Reverse pressed while a run counts or lands play
// from the pictures on screen: the first new picture of each channel near
// the newest one shown is the one after its picture (forward) or at or
// before it (reverse); a channel whose picture the run had not moved yet
// joins the others' time. The first new picture comes within the time a
// seek takes.
TEST_P(StepRun, AnyButtonDuringARunPlaysFromThePicturesOnScreen)
{
    const Link l = GetParam();
    const int fps = l.fps;
    struct Case {
        const char* what;
        double speed;
        bool duringLanding;
    };
    for (const Case& c : {Case{"play while counting", 1.0, false}, Case{"fast forward while counting", 2.0, false},
                          Case{"play while landing", 1.0, true}, Case{"fast forward while landing", 4.0, true},
                          Case{"reverse while counting", -1.0, false}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(playThenPause(uneven()));
        if (c.duringLanding) {
            presses(-1, 3, 0.0);
            ASSERT_TRUE(sim->runUntilTrue(
                [&] {
                    return sim->steps.phase() == Phase::OnItsWay &&
                           std::any_of(sim->shownLog.begin(), sim->shownLog.end(), [](const auto& s) { return s.byRun; });
                },
                limitFor()));
        } else {
            presses(-1, 30 * fps, 0.0);
            sim->runFor(0.5 + 2 * l.linkDelay);
            ASSERT_EQ(sim->steps.phase(), Phase::OnItsWay);
        }
        const std::array<Pic, 16> onScreen = sim->onScreen;
        const size_t from = sim->shownLog.size();
        const double pressed = sim->t;
        const uint32_t head = this->head();
        uint32_t resumeAt = head;
        auto near = [head](const Pic& p) {
            return (p.second > head ? p.second - head : head - p.second) <= PlaybackSteps::kQuietSeconds;
        };
        for (int ch = 0; ch < kChannels; ++ch)
            if (near(onScreen[size_t(ch)]))
                resumeAt = std::min(resumeAt, onScreen[size_t(ch)].second);
        sim->play(c.speed);
        const double firstLimit = 2 * l.linkDelay + l.seekMax + 2.0 + 2.0 / fps;
        ASSERT_TRUE(sim->runUntilTrue(
            [&] {
                const auto first = firstShownSince(from);
                for (int ch = 0; ch < kChannels; ++ch)
                    if (!first[size_t(ch)].known())
                        return false;
                return true;
            },
            firstLimit + 10))
            << "every channel shows a new picture";
        const auto first = firstShownSince(from);
        EXPECT_LE(sim->shownLog[from].at - pressed, firstLimit) << "the first new picture comes within a seek's time";
        for (int ch = 0; ch < kChannels; ++ch) {
            const Pic was = onScreen[size_t(ch)];
            const Pic got = first[size_t(ch)];
            if (!near(was)) {
                EXPECT_TRUE(c.speed < 0 ? got.second <= resumeAt : got.second >= resumeAt)
                    << "channel " << ch << ": " << got << " with the others from " << resumeAt;
                continue;
            }
            if (c.speed == 1.0)
                EXPECT_EQ(got, sim->next(ch, was)) << "channel " << ch << " from " << was;
            else if (c.speed > 0)
                EXPECT_TRUE(got.second > was.second || (got.second == was.second && got.picture > was.picture))
                    << "channel " << ch << ": " << got << " from " << was;
            else
                EXPECT_TRUE(got.second <= was.second && got.picture == 0) << "channel " << ch << ": " << got << " from " << was;
        }
    }
}

// Steps back pressed while playback runs in reverse: the reverse frames
// still on their way pass through the seconds the steps seek and are never
// taken for the run's own stream.
TEST_P(StepRun, StepsBackFromReverseShowOnlyTheirPictures)
{
    const Link l = GetParam();
    ASSERT_NO_FATAL_FAILURE(playThenPause(uneven()));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        sim->play(-1.0);
        sim->runFor(4 + 2 * l.linkDelay + l.seekMax);
        presses(-1, 6, 0.0);
        ASSERT_NO_FATAL_FAILURE(lands(limitFor()));
    }
}

// Pause during a count, then Play: playback goes on from the picture on
// screen at once, not from where the count began.
TEST_P(StepRun, PauseDuringACountThenPlayGoesOnFromThePictureOnScreen)
{
    const Link l = GetParam();
    ASSERT_NO_FATAL_FAILURE(playThenPause(uneven()));
    presses(-1, 20 * l.fps, 0.0);
    sim->runFor(1 + 2 * l.linkDelay);
    ASSERT_EQ(sim->steps.phase(), Phase::OnItsWay);
    sim->pause();
    sim->runFor(1 + 2 * l.linkDelay);
    const std::array<Pic, 16> onScreen = sim->onScreen;
    const size_t from = sim->shownLog.size();
    const double pressed = sim->t;
    sim->play(1.0);
    ASSERT_TRUE(sim->runUntilTrue([&] { return sim->shownLog.size() > from; }, 30));
    EXPECT_LE(sim->t - pressed, 2 * l.linkDelay + l.seekMax + 2.0 + 2.0 / l.fps);
    sim->runFor(8);
    const auto first = firstShownSince(from);
    for (int ch = 0; ch < kChannels; ++ch)
        EXPECT_EQ(first[size_t(ch)], sim->next(ch, onScreen[size_t(ch)])) << "channel " << ch;
}

// The recorder ends the recording (31) at any moment around a run.
TEST_P(StepRun, TheEndOfTheRecordingActsOnlyOnTheStreamItEnds)
{
    const Link l = GetParam();
    // A 31 on its way when a step seeks: the recorder, out of playback,
    // drops the seek, so it is asked again with playback entered first.
    ASSERT_NO_FATAL_FAILURE(playThenPause(uneven()));
    presses(-1, 2 * l.fps, 0.0);
    sim->endRecordingNow();
    ASSERT_NO_FATAL_FAILURE(lands(limitFor()));
    EXPECT_GE(sim->entersSent, 1);

    // 31 while held: the picture stays; the next press enters playback again.
    sim->endRecordingNow();
    sim->runFor(2 * l.linkDelay + 1);
    EXPECT_TRUE(sim->steps.inPlayback());
    const int enters = sim->entersSent;
    press(-1);
    ASSERT_NO_FATAL_FAILURE(lands(limitFor()));
    EXPECT_EQ(sim->entersSent, enters + 1);

    // 31 while counting: the run still lands.
    presses(-1, 12 * l.fps, 0.0);
    sim->runFor(0.5 + 2 * l.linkDelay + l.seekMax);
    sim->endRecordingNow();
    ASSERT_NO_FATAL_FAILURE(lands(limitFor()));

    // A new search, and a 31 that ended the playback before it: the new
    // playback goes on.
    const size_t from = sim->shownLog.size();
    sim->search(T - 600);
    sim->endRecordingNow();
    sim->runFor(6 * l.linkDelay + 2 * l.seekMax + 5);
    EXPECT_TRUE(sim->steps.inPlayback()) << "still playback";
    EXPECT_EQ(sim->rstate, Sim::RState::Playing);
    EXPECT_GT(sim->shownLog.size(), from + 2 * kChannels) << "the new search's pictures come";

    // Plain playback that the recording ends goes back to live.
    sim->endRecordingNow();
    sim->runFor(2 * l.linkDelay + 1);
    EXPECT_FALSE(sim->steps.inPlayback());
    // And a 31 in live view asks nothing.
    const int sent = sim->commandsSent;
    sim->rstate = Sim::RState::Playing;
    sim->endRecordingNow();
    sim->runFor(2 * l.linkDelay + 2);
    EXPECT_EQ(sim->commandsSent, sent);
}

// A channel quiet for a while before the pictures on screen keeps its
// picture, and a step costs only the seconds near the others' pictures,
// however long it was quiet.
TEST_P(StepRun, AQuietChannelKeepsItsPictureAndHoldsNoStepBack)
{
    const Link l = GetParam();
    for (uint32_t quiet : {16u, 600u}) {
        SCOPED_TRACE(quiet);
        testrec::RecorderConfig cfg;
        const uint32_t t0 = cfg.recordStart + 3600;
        // Channel 3 records nothing from 8 s into playback on, which pauses
        // `quiet` seconds later.
        cfg.gaps = {{3, t0 + 8, t0 + 100000}};
        ASSERT_NO_FATAL_FAILURE(playThenPause(cfg, 8 + quiet));
        const double played = sim->playedSeconds;
        const double pressed = sim->t;
        press(-1);
        ASSERT_FALSE(runActive[3]) << "channel 3's picture is far from the others'";
        ASSERT_NO_FATAL_FAILURE(lands(limitFor()));
        EXPECT_LE(sim->t - pressed, 4 * l.linkDelay + 2 * l.seekMax + 4 + 2 * l.linkDelay + 1);
        // Played until the pause reached the recorder.
        EXPECT_LE(sim->playedSeconds - played, 4 + 2 * l.linkDelay + l.seekMax)
            << "only seconds near the pictures on screen were played";
    }
}

// Soon after playback began, the few seconds counted tell little of a
// channel's rate: a long step back plays about the seconds it crosses, not
// what the sparsest of those seconds would make of it.
TEST_P(StepRun, ALongStepSoonAfterPlayBeganPlaysAboutTheSecondsItCrosses)
{
    const Link l = GetParam();
    ASSERT_NO_FATAL_FAILURE(playThenPause(uneven(), 5));
    const double played = sim->playedSeconds;
    presses(-1, l.fps == 1 ? 30 : 8 * l.fps, 0.001);
    ASSERT_NO_FATAL_FAILURE(lands(limitFor()));
    uint32_t span = 0;
    for (int ch = 0; ch < kChannels; ++ch)
        span = std::max(span, runFrom[ch].second - want(ch).second);
    EXPECT_LE(sim->playedSeconds - played, 1.5 * span + 8 * (2 * l.linkDelay + l.seekMax) + 8) << span;

    // Paused before a whole second was counted: a few seconds' pass tells
    // the rate, not one that takes every frame for a second.
    if (l.fps >= 4) {
        ASSERT_NO_FATAL_FAILURE(playThenPause({}, 0.6));
        const double before = sim->playedSeconds;
        presses(-1, 2 * l.fps + 2, 0.001);
        ASSERT_NO_FATAL_FAILURE(lands(limitFor()));
        EXPECT_LE(sim->playedSeconds - before, 8 + 4 * (2 * l.linkDelay + l.seekMax));
    }
}

// A gap is a gap, not the start of the recording: a channel steps back
// across it, keeps its picture while the others' pictures lie in its gap,
// and moves with them again once they come near it.
TEST_P(StepRun, AGapIsNotTheStartOfTheRecording)
{
    const int fps = GetParam().fps;
    testrec::RecorderConfig cfg;
    const uint32_t t0 = cfg.recordStart + 3600;
    const uint32_t T0 = t0 + 8;
    cfg.gaps = {{1, T0 - 7, T0 - 2}};
    ASSERT_NO_FATAL_FAILURE(playThenPause(cfg));
    const Pic before = sim->onScreen[1];
    presses(-1, 4 * fps, 0.02);
    ASSERT_NO_FATAL_FAILURE(lands(limitFor()));
    EXPECT_LT(sim->onScreen[1].second, T0 - 7) << "channel 1 crossed its gap";
    for (int i = 0; i < 4; ++i) {
        presses(-1, fps, 0.02);
        ASSERT_NO_FATAL_FAILURE(lands(limitFor()));
    }
    EXPECT_LT(sim->onScreen[1].second + 4, before.second) << "channel 1 moved on with the others";
}

INSTANTIATE_TEST_SUITE_P(Recorders, StepRun,
                         ::testing::Values(Link{1, 0, 0, 0}, Link{1, 0, 0.3, 0.3}, Link{1, 3.0, 0.1, 1.0},
                                           Link{4, 0.5, 0, 1.0}, Link{25, 0, 0.5, 0.5}, Link{25, 1.5, 0.1, 1.0}),
                         [](const ::testing::TestParamInfo<Link>& i) { return describe(i.param); });

// Random bursts of presses, plays, pauses and reverse over recorders and
// links of every kind: uneven channels, a gap, a link of up to three
// seconds each way, seeks acted on up to a second late, a stream started
// again by a new data request. After each burst every cell lands on the
// picture the presses add up to, and a run shows nothing else.
TEST(StepSweep, RandomBurstsOverEveryKindOfLinkLandOnTheTruePictures)
{
    int failures = 0;
    for (uint32_t seed = 1; seed <= 900 && failures < 3; ++seed) {
        std::mt19937 rng(seed);
        testrec::RecorderConfig cfg;
        cfg.channels = 1 + int(rng() % 4);
        const int fpss[] = {1, 2, 4, 10, 25};
        cfg.fps = fpss[rng() % 5];
        cfg.unevenPictures = rng() % 2 != 0;
        const uint32_t t0 = cfg.recordStart + 3600;
        if (rng() % 3 == 0) {
            const int ch = int(rng() % uint32_t(cfg.channels));
            const uint32_t from = t0 - 5 - uint32_t(rng() % 10);
            cfg.gaps = {{ch, from, t0 - uint32_t(rng() % 4)}};
        }
        Sim sim(cfg);
        const double links[] = {0, 0.05, 0.5, 1.5, 3};
        sim.linkDelay = links[rng() % 5];
        sim.seekDelay = (rng() % 5) * 0.1;
        sim.seekDelayMax = std::min(1.0, sim.seekDelay + (rng() % 3) * 0.4);
        const double settle = 2 * sim.linkDelay + sim.seekDelayMax + 1;

        // The truth of the run on its way: each cell's picture when it
        // began, and whether it moves (near the others).
        Pic from[16];
        bool active[16] = {};
        int presses = 0;
        auto head = [&] {
            std::vector<uint32_t> s;
            for (int c = 0; c < cfg.channels; ++c)
                if (sim.onScreen[size_t(c)].known())
                    s.push_back(sim.onScreen[size_t(c)].second);
            std::sort(s.begin(), s.end());
            return s.empty() ? 0u : s[s.size() / 2];
        };
        auto want = [&](int c) { return active[c] ? sim.moved(c, from[c], presses) : from[c]; };
        auto press = [&](int dir) {
            if (sim.steps.phase() != Phase::OnItsWay) {
                const uint32_t h = head();
                for (int c = 0; c < cfg.channels; ++c) {
                    from[c] = sim.onScreen[size_t(c)];
                    const uint32_t x = from[c].second;
                    active[c] = from[c].known() && (x > h ? x - h : h - x) <= PlaybackSteps::kQuietSeconds;
                }
                presses = 0;
            }
            presses += dir;
            sim.step(dir);
        };
        std::string wrong;
        sim.onRunShow = [&](int ch, const Pic& p) {
            if (wrong.empty() && (!active[ch] || p != want(ch))) {
                std::ostringstream os;
                os << "a run showed " << p << " on channel " << ch << ", not " << want(ch);
                wrong = os.str();
            }
        };
        // A cell lands on its picture; stepping on past a channel that
        // stays silent for long, it keeps the one it had.
        auto landedAt = [&](int c) {
            const Pic w = want(c);
            return sim.onScreen[size_t(c)] == w ||
                   (presses > 0 && w.second > from[c].second + PlaybackSteps::kSilentLaneSeconds &&
                    sim.onScreen[size_t(c)] == from[c]);
        };

        sim.search(t0);
        sim.runFor(6 + settle);
        sim.pause();
        sim.runFor(settle);
        for (int round = 0; round < 6 && wrong.empty(); ++round) {
            const uint32_t kind = rng() % 6;
            if (kind <= 3) {
                const uint32_t n = 1 + rng() % (kind == 0 ? 3 * uint32_t(cfg.fps) : 8);
                for (uint32_t i = 0; i < n; ++i) {
                    press(rng() % 4 == 0 ? 1 : -1);
                    sim.runFor((rng() % 4) * 0.1);
                }
                const bool ok = sim.runUntilTrue(
                    [&] {
                        if (!sim.held())
                            return false;
                        for (int c = 0; c < cfg.channels; ++c)
                            if (!landedAt(c))
                                return false;
                        return true;
                    },
                    600);
                if (!ok && wrong.empty())
                    wrong = "did not land";
            } else if (kind == 4) {
                const double speeds[] = {1, 2, -1};
                sim.play(speeds[rng() % 3]);
                sim.runFor(1 + rng() % 4);
                sim.pause();
                sim.runFor(settle);
            } else {
                // Presses, then Play during the run.
                const uint32_t n = 2 + rng() % 10;
                for (uint32_t i = 0; i < n; ++i)
                    press(-1);
                sim.runFor((rng() % 20) * 0.1);
                sim.play(1);
                sim.runFor(3 + 2 * sim.linkDelay + sim.seekDelayMax);
                sim.pause();
                sim.runFor(settle);
            }
            sim.runFor(0.01);
        }
        // The hook uses locals declared after the simulation.
        sim.onRunShow = nullptr;
        if (!wrong.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ": " << cfg.channels << " channels at " << cfg.fps
                          << " pictures a second" << (cfg.unevenPictures ? ", uneven" : "")
                          << (cfg.gaps.empty() ? "" : ", a gap") << ", link " << sim.linkDelay << " s, seeks "
                          << sim.seekDelay << ".." << sim.seekDelayMax << " s late: " << wrong;
        }
    }
}

}  // namespace
