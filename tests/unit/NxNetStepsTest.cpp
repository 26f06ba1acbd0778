// Playback steps and speeds through the real link against the test
// recorder, whose pictures tell their stream position by their colour: what
// each press sends, and which picture it shows.
#include <gtest/gtest.h>

#include <mutex>

#include "StepSim.h"
#include "WatchFixture.h"
#include "recorder/DelayProxy.h"
#include "recorder/Protocol.h"
#include "recorder/Timeline.h"

using namespace std::chrono_literals;
using linktest::waitFor;
using testrec::RecorderConfig;

namespace {

// A recorder of "NDAV" frames, which carry no request id: after a seek the
// link tells the new stream from frames still on their way.
class Steps : public linktest::WatchFixture {
protected:
    // Timeline pictures, playing back from `offset` seconds into the
    // recording.
    void playing(RecorderConfig cfg = {}, uint32_t offset = 3600)
    {
        cfg.modelId = model;
        cfg.channels = channels;
        cfg.fps = fps;
        cfg.gop = fps;
        cfg.content = testrec::ClipContent::Timeline;
        cfg.echoIntervalMs = 200;
        start = cfg.recordStart + offset;
        slowPictures();
        onPicture = [this](const tag_FrameV_Orgin& s) { notePosition(s); };
        ASSERT_NO_FATAL_FAILURE(streaming(cfg));
        net->RequestSearch(0, int32_t(start));
        const size_t first = size_t(std::min(6, 2 * fps) * channels);
        ASSERT_TRUE(waitFor([&] { return shownCount() >= first; }, 8s));
    }
    // One channel playing back through a link that delays each way.
    void playingThrough(std::chrono::milliseconds delay)
    {
        RecorderConfig cfg;
        cfg.modelId = model;
        cfg.fps = fps;
        cfg.gop = fps;
        cfg.channels = 1;
        cfg.content = testrec::ClipContent::Timeline;
        cfg.echoIntervalMs = 200;
        ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
        proxy = std::make_unique<testrec::DelayProxy>(rec->port(), delay);
        ASSERT_TRUE(proxy->start());
        linkPort = proxy->port();
        onPicture = [this](const tag_FrameV_Orgin& s) { notePosition(s); };
        connect();
        ASSERT_TRUE(reports.waitStatus(NET_STREAMING, 4 * delay + 5s));
        net->RequestSearch(0, int32_t(cfg.recordStart + 3600));
    }
    void TearDown() override
    {
        WatchFixture::TearDown();
        if (proxy)
            proxy->stop();
    }
    // Pictures a second apart are no stall.
    void slowPictures()
    {
        if (fps >= 4)
            return;
        stallMin = 2500ms;
        stallMax = 4000ms;
    }
    // Stream positions of the pictures the view got, as picture counts from
    // the start of the timeline's cycle.
    void notePosition(const tag_FrameV_Orgin& s)
    {
        if (s.w <= 0 || s.h <= 0)
            return;
        const uint8_t* px = s.outbuff + (size_t(s.h / 2) * size_t(s.w) + size_t(s.w / 2)) * 4;
        auto pos = testrec::timelinePosition(testrec::Rgb{px[2], px[1], px[0]}, fps);
        std::lock_guard<std::mutex> lock(m_lock);
        const int p = pos ? int(pos->second) * fps + pos->picture : -1;
        m_shown.push_back(p);
        if (s.ch >= 0 && s.ch < 16)
            m_shownOn[s.ch].push_back(p);
    }
    size_t shownCount()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_shown.size();
    }
    std::vector<int> shownSince(size_t from)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::vector<int>(m_shown.begin() + long(std::min(from, m_shown.size())), m_shown.end());
    }
    int lastShown()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_shown.empty() ? -100 : m_shown.back();
    }
    std::vector<int> shownOn(int ch)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_shownOn[ch];
    }
    int lastShownOn(int ch)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_shownOn[ch].empty() ? -100 : m_shownOn[ch].back();
    }
    // Waits until no picture has come for a while; answers the last one.
    int settled()
    {
        size_t n = shownCount();
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(600ms);
            if (shownCount() == n)
                break;
            n = shownCount();
        }
        return lastShown();
    }
    // One press: the pictures that came for it once the stream settled.
    std::vector<int> press(int speed)
    {
        size_t from = shownCount();
        rec->clearCommands();
        EXPECT_TRUE(net->PlaySpeed(speed));
        waitFor([&] { return shownCount() > from; }, 3s);
        settled();
        return shownSince(from);
    }
    // Presses `times` times, `apart` apart.
    void presses(int speed, int times, std::chrono::milliseconds apart)
    {
        for (int i = 0; i < times; ++i) {
            ASSERT_TRUE(net->PlaySpeed(speed));
            std::this_thread::sleep_for(apart);
        }
    }
    // Picture counts differ by d within the cycle.
    int after(int p, int d) const
    {
        const int n = testrec::timelineCycleSeconds(fps) * fps;
        return ((p + d) % n + n) % n;
    }
    std::vector<uint32_t> sentIds()
    {
        std::vector<uint32_t> ids;
        for (const auto& c : rec->commands())
            if (c.id != 12)  // echo replies
                ids.push_back(c.id);
        return ids;
    }
    uint32_t seekTime()
    {
        auto c = rec->waitForCommand(29, 1s);
        return c ? testrec::readLe32(c->payload, 0) : 0;
    }

    // Paused `offset` seconds into a recording of four seconds; `first` and
    // `last` are its first and last pictures.
    void pausedInAShortRecording(uint32_t offset)
    {
        RecorderConfig cfg;
        cfg.recordEnd = cfg.recordStart + 3;
        ASSERT_NO_FATAL_FAILURE(playing(cfg, offset));
        press(PLAY_PAUSE);
        first = after(int(cfg.recordStart % uint32_t(testrec::timelineCycleSeconds(fps))) * fps, 0);
        last = after(first, 4 * fps - 1);
    }

    std::unique_ptr<testrec::DelayProxy> proxy;
    int model = 61;
    int fps = 4;
    int first = -1;
    int last = -1;
    int channels = 1;
    uint32_t start = 0;
    std::mutex m_lock;
    std::vector<int> m_shown;
    std::vector<int> m_shownOn[16];
};

// The same with a recorder whose frames carry the request's id.
class StepsBothKinds : public Steps, public ::testing::WithParamInterface<int> {
protected:
    StepsBothKinds() { model = GetParam(); }
};

// From pause each step shows one picture, the next or the one before the
// picture on screen; Play then goes on after the picture on screen.
TEST_P(StepsBothKinds, StepsFromPauseMoveOnePictureEachWay)
{
    ASSERT_NO_FATAL_FAILURE(playing());
    EXPECT_EQ(press(PLAY_PAUSE).size(), 0u);
    EXPECT_EQ(sentIds(), (std::vector<uint32_t>{6, 25}));
    const int p = settled();
    ASSERT_GE(p, 0);

    // Each step seeks and plays, and pauses the recorder once its picture
    // is shown.
    const std::vector<uint32_t> stepIds{6, 29, 27, 6, 25};
    EXPECT_EQ(press(PLAY_STEP_FORWARD), std::vector<int>{after(p, 1)});
    EXPECT_EQ(sentIds(), stepIds);
    EXPECT_EQ(press(PLAY_STEP_FORWARD), std::vector<int>{after(p, 2)});
    EXPECT_EQ(sentIds(), stepIds);
    EXPECT_EQ(press(PLAY_STEP_BACKWARD), std::vector<int>{after(p, 1)});
    EXPECT_EQ(sentIds(), stepIds);

    size_t from = shownCount();
    rec->clearCommands();
    ASSERT_TRUE(net->PlaySpeed(PLAY_NORMAL));
    ASSERT_TRUE(waitFor([&] { return shownCount() >= from + 4; }, 3s));
    std::vector<int> played = shownSince(from);
    for (size_t i = 0; i < played.size(); ++i)
        EXPECT_EQ(played[i], after(p, 2 + int(i))) << "playback goes on from the picture on screen";
    EXPECT_FALSE(everWaited());
}

// Previous Frame goes back one picture from play and from a step, over the
// start of a second too, and Next Frame then forward again by one.
TEST_P(StepsBothKinds, PreviousFrameGoesBack)
{
    ASSERT_NO_FATAL_FAILURE(playing());
    std::vector<int> got = press(PLAY_STEP_BACKWARD);
    ASSERT_EQ(got.size(), 1u);
    int p = got[0];
    for (int i = 0; i < fps + 1; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(press(PLAY_STEP_BACKWARD), std::vector<int>{after(p, -1)});
        p = after(p, -1);
    }
    EXPECT_EQ(press(PLAY_STEP_FORWARD), std::vector<int>{after(p, 1)});
    EXPECT_EQ(press(PLAY_STEP_FORWARD), std::vector<int>{after(p, 2)});
}

// From fast forward, slow and reverse play a step back shows a picture
// before the one on screen (in reverse the recorder sends key frames only,
// so the one before may be a key frame further back).
TEST_F(Steps, PreviousFrameFromEverySpeed)
{
    ASSERT_NO_FATAL_FAILURE(playing());
    for (int speed : {2, int(PLAY_SLOW_2), -1, -2}) {
        SCOPED_TRACE(speed);
        size_t from = shownCount();
        ASSERT_TRUE(net->PlaySpeed(speed));
        ASSERT_TRUE(waitFor([&] { return shownCount() >= from + 2; }, 5s));
        std::vector<int> got = press(PLAY_STEP_BACKWARD);
        ASSERT_EQ(got.size(), 1u);
        int before = shownSince(from)[shownSince(from).size() - 2];
        const int n = testrec::timelineCycleSeconds(fps) * fps;
        int back = (before - got[0] + n) % n;
        EXPECT_GE(back, 1);
        EXPECT_LE(back, speed < 0 ? fps : 1);
        ASSERT_TRUE(net->PlaySpeed(PLAY_NORMAL));
    }
}

// After steps every speed button brings pictures again, forward ones from
// the picture on screen; Live returns to live.
TEST_F(Steps, EverySpeedAfterAStepBringsPictures)
{
    ASSERT_NO_FATAL_FAILURE(playing());
    for (int speed : {int(PLAY_NORMAL), int(PLAY_SLOW_2), 2, -1, -2}) {
        SCOPED_TRACE(speed);
        press(PLAY_PAUSE);
        std::vector<int> step = press(PLAY_STEP_FORWARD);
        ASSERT_EQ(step.size(), 1u);
        size_t from = shownCount();
        ASSERT_TRUE(net->PlaySpeed(speed));
        ASSERT_TRUE(waitFor([&] { return shownCount() >= from + 2; }, 6s)) << "pictures again";
        if (speed > 0) {
            const int n = testrec::timelineCycleSeconds(fps) * fps;
            int ahead = (shownSince(from)[0] - step[0] + n) % n;
            EXPECT_GE(ahead, 1);
            EXPECT_LE(ahead, fps);
        }
    }
    size_t from = shownCount();
    ASSERT_TRUE(net->ExitLive());
    EXPECT_TRUE(waitFor([&] { return shownCount() >= from + 2; }, 3s));
    EXPECT_FALSE(everWaited());
}

// A stepped picture looked at for long: not a stall, not a silent
// recorder, not a missing echo for the watchdog.
TEST_F(Steps, AHeldStepIsNeitherAStallNorSilence)
{
    silence = 600ms;
    silenceCeiling = 6000ms;
    ASSERT_NO_FATAL_FAILURE(playing());
    press(PLAY_PAUSE);
    const int p = settled();
    EXPECT_EQ(press(PLAY_STEP_FORWARD), std::vector<int>{after(p, 1)});
    net->SetEchoCount(0);
    std::this_thread::sleep_for(4000ms);
    EXPECT_TRUE(net->IsConnectDVR());
    EXPECT_GE(net->GetEchoCount(), 1) << "the recorder counts as heard";
    EXPECT_FALSE(everWaited());
    size_t from = shownCount();
    ASSERT_TRUE(net->PlaySpeed(PLAY_NORMAL));
    EXPECT_TRUE(waitFor([&] { return shownCount() >= from + 3; }, 3s));
    EXPECT_EQ(rec->status().connections, 1);
}

// Presses faster than pictures each count; while a step's picture is held
// the recorder streams nothing, and after a long hold Play goes on from it.
TEST_F(Steps, EveryPressCountsAndAHeldStepStreamsNothing)
{
    ASSERT_NO_FATAL_FAILURE(playing());
    press(PLAY_PAUSE);
    const int p = settled();
    ASSERT_GE(p, 0);
    auto quickly = [&](int speed, int times) {
        for (int i = 0; i < times; ++i) {
            ASSERT_TRUE(net->PlaySpeed(speed));
            std::this_thread::sleep_for(50ms);
        }
    };
    quickly(PLAY_STEP_FORWARD, 10);
    EXPECT_TRUE(waitFor([&] { return lastShown() == after(p, 10); }, 8s)) << lastShown();
    quickly(PLAY_STEP_BACKWARD, 7);
    EXPECT_TRUE(waitFor([&] { return lastShown() == after(p, 3); }, 8s)) << lastShown();
    EXPECT_EQ(settled(), after(p, 3));

    const uint64_t sent = rec->status().videoFrames[0];
    std::this_thread::sleep_for(3000ms);
    EXPECT_LE(rec->status().videoFrames[0] - sent, 2u) << "nothing streams for a held picture";
    EXPECT_EQ(rec->status().play, testrec::PlayState::Paused);
    size_t from = shownCount();
    ASSERT_TRUE(net->PlaySpeed(PLAY_NORMAL));
    ASSERT_TRUE(waitFor([&] { return shownCount() >= from + 3; }, 3s));
    EXPECT_EQ(shownSince(from)[0], after(p, 4)) << "playback goes on from the held picture";
    EXPECT_FALSE(everWaited());
}

// At the first picture of the recording a step back holds and a step on
// then moves one; at the last picture a step on holds. The recording's end
// never ends playback under a step.
TEST_F(Steps, StepsStopAtTheEndsOfTheRecording)
{
    ASSERT_NO_FATAL_FAILURE(pausedInAShortRecording(0));
    ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_BACKWARD, 12, 0ms));
    EXPECT_TRUE(waitFor([&] { return lastShown() == first; }, 8s)) << lastShown();
    press(PLAY_STEP_BACKWARD);
    EXPECT_EQ(settled(), first) << "the first picture holds";
    EXPECT_EQ(press(PLAY_STEP_FORWARD), std::vector<int>{after(first, 1)});
    ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_FORWARD, 20, 0ms));
    EXPECT_TRUE(waitFor([&] { return lastShown() == last; }, 8s)) << lastShown();
    press(PLAY_STEP_FORWARD);
    EXPECT_EQ(settled(), last) << "the last picture holds";
    EXPECT_GE(rec->status().recordingEnds, 1);
    EXPECT_TRUE(net->searchInfo().hdd_search_mode_flag) << "still playback";
    EXPECT_EQ(press(PLAY_STEP_BACKWARD), std::vector<int>{after(last, -1)});
    EXPECT_FALSE(everWaited());
}

// Once the recorder has ended the recording it has left playback: the last
// picture stays and Next Frame holds it without a wait, Previous Frame and
// Play enter playback again from it, and plain playback that reaches the
// end goes back to live.
TEST_F(Steps, AfterTheRecordingEndsStepsAndPlayGoOnFromTheLastPicture)
{
    ASSERT_NO_FATAL_FAILURE(pausedInAShortRecording(2));
    ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_FORWARD, 12, 20ms));
    ASSERT_TRUE(waitFor([&] { return lastShown() == last; }, 8s)) << lastShown();
    ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& st) { return st.recordingEnds >= 1; }, 3s));
    EXPECT_EQ(press(PLAY_STEP_FORWARD), std::vector<int>{}) << "Next Frame holds the last picture";
    EXPECT_EQ(press(PLAY_STEP_FORWARD), std::vector<int>{});
    EXPECT_EQ(lastShown(), last);

    EXPECT_EQ(press(PLAY_STEP_BACKWARD), std::vector<int>{after(last, -1)});

    // Play from the last picture but one: one picture, then live.
    press(PLAY_PAUSE);
    size_t from = shownCount();
    ASSERT_TRUE(net->PlaySpeed(PLAY_NORMAL));
    ASSERT_TRUE(waitFor([&] { return !net->searchInfo().hdd_search_mode_flag; }, 5s)) << "back to live";
    EXPECT_TRUE(waitFor([&] { return shownCount() >= from + 4; }, 5s)) << "live pictures";
    EXPECT_EQ(shownSince(from)[0], last) << "playback went on from the picture on screen";
    EXPECT_EQ(rec->status().play, testrec::PlayState::Live);
    EXPECT_FALSE(everWaited());
    EXPECT_EQ(rec->status().connections, 1);
}

// Steps back past where playback started and further than any second seen:
// the seconds crossed are counted first, unseen, and then every press
// counts. Only the asked picture is shown, and the recorder is paused once
// it is; later presses go on from it.
class StepsAtRate : public Steps, public ::testing::WithParamInterface<int> {
protected:
    StepsAtRate() { fps = GetParam(); }
};

TEST_P(StepsAtRate, StepsBackPastTheCountedSecondsLandExactly)
{
    ASSERT_NO_FATAL_FAILURE(playing());
    std::this_thread::sleep_for(3s);
    press(PLAY_PAUSE);
    const int p = settled();
    ASSERT_GE(p, 0);
    // 20 s back: at one picture a second, presses a fifth of a second apart;
    // at four, all at once.
    const int back = 20 * fps;
    const size_t from = shownCount();
    ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_BACKWARD, back, fps == 1 ? 200ms : 0ms));
    EXPECT_TRUE(waitFor([&] { return lastShown() == after(p, -back); }, 45s)) << "the run lands";
    EXPECT_EQ(settled(), after(p, -back));
    // Presses slower than a landing show their own pictures on the way,
    // each further back than the one before.
    const int cycle = testrec::timelineCycleSeconds(fps) * fps;
    int backBefore = 0;
    for (int q : shownSince(from)) {
        const int d = (p - q + cycle) % cycle;
        EXPECT_GT(d, backBefore) << "nothing but an asked picture: " << q;
        EXPECT_LE(d, back) << q;
        backBefore = d;
    }
    EXPECT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& st) { return st.play == testrec::PlayState::Paused; },
                               3s));
    EXPECT_FALSE(everWaited()) << "the seconds counted are no stall";

    EXPECT_EQ(press(PLAY_STEP_BACKWARD), std::vector<int>{after(p, -back - 1)});
    EXPECT_EQ(press(PLAY_STEP_FORWARD), std::vector<int>{after(p, -back)});
    EXPECT_EQ(press(PLAY_STEP_FORWARD), std::vector<int>{after(p, -back + 1)});
}

INSTANTIATE_TEST_SUITE_P(PicturesASecond, StepsAtRate, ::testing::Values(1, 4));

// Four channels at one picture a second: every channel lands on its own
// picture, counted from the one it showed.
TEST_F(Steps, EveryChannelLandsOnItsOwnPicture)
{
    fps = 1;
    channels = 4;
    ASSERT_NO_FATAL_FAILURE(playing());
    std::this_thread::sleep_for(2s);
    press(PLAY_PAUSE);
    settled();
    int before[4];
    for (int ch = 0; ch < 4; ++ch)
        before[ch] = lastShownOn(ch);
    ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_BACKWARD, 12, 250ms));
    auto allAt = [&](int d) {
        for (int ch = 0; ch < 4; ++ch)
            if (lastShownOn(ch) != after(before[ch], d))
                return false;
        return true;
    };
    EXPECT_TRUE(waitFor([&] { return allAt(-12); }, 30s));
    settled();
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE(ch);
        ASSERT_GE(before[ch], 0);
        EXPECT_EQ(lastShownOn(ch), after(before[ch], -12));
    }
    ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_FORWARD, 3, 0ms));
    EXPECT_TRUE(waitFor([&] { return allAt(-9); }, 10s));
    settled();
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(lastShownOn(ch), after(before[ch], -9)) << ch;
    EXPECT_FALSE(everWaited());
}

// Reverse play over a link of 1 s each way, then steps back at once: the
// reverse frames still on their way are older than the run's seek and are
// never its picture, though they lie between it and the picture on screen.
TEST_F(Steps, StepsBackFromReverseOverASlowLinkShowOnlyTheirPicture)
{
    stallMin = 2500ms;
    stallMax = 4000ms;
    ASSERT_NO_FATAL_FAILURE(playingThrough(1000ms));
    ASSERT_TRUE(waitFor([&] { return shownCount() >= 12; }, 10s));
    ASSERT_TRUE(net->PlaySpeed(-1));
    size_t from = shownCount();
    ASSERT_TRUE(waitFor([&] { return shownCount() >= from + 1; }, 10s));
    from = shownCount();
    const int r = lastShown();
    ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_BACKWARD, 6, 0ms));
    EXPECT_TRUE(waitFor([&] { return shownCount() > from; }, 15s));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(shownSince(from), std::vector<int>{after(r, -6)});
}

// Over a link of 3 s each way a frame the recorder sent before a step's own
// seek is never that step's picture: every press counts as on a fast link.
TEST_F(Steps, OnASlowLinkEveryPressCounts)
{
    fps = 1;
    slowPictures();
    ASSERT_NO_FATAL_FAILURE(playingThrough(3000ms));
    ASSERT_TRUE(waitFor([&] { return shownCount() >= 4; }, 20s));
    ASSERT_TRUE(net->PlaySpeed(PLAY_PAUSE));
    auto stepTo = [&](int speed, int times, int want) {
        const size_t from = shownCount();
        ASSERT_NO_FATAL_FAILURE(presses(speed, times, 100ms));
        EXPECT_TRUE(waitFor([&] { return shownCount() > from; }, 20s));
        std::this_thread::sleep_for(4s);
        EXPECT_EQ(shownSince(from), std::vector<int>{want});
    };
    std::this_thread::sleep_for(7s);
    const int p = lastShown();
    ASSERT_GE(p, 0);
    stepTo(PLAY_STEP_FORWARD, 1, after(p, 1));
    stepTo(PLAY_STEP_FORWARD, 1, after(p, 2));
    stepTo(PLAY_STEP_FORWARD, 2, after(p, 4));
    stepTo(PLAY_STEP_BACKWARD, 1, after(p, 3));
    EXPECT_FALSE(everWaited());
}

// Play and Fast Forward pressed while a run counts seconds it crosses, and
// Play after a Pause pressed then, go on from the picture on screen: its
// next picture comes first, within the first-picture limit, and the line
// never shows a wait.
TEST_F(Steps, ButtonsDuringACountGoOnFromThePictureOnScreen)
{
    fps = 1;
    channels = 2;
    stallMin = 2500ms;
    stallMax = 4000ms;
    RecorderConfig cfg;
    cfg.seekDelayMs = 300;
    ASSERT_NO_FATAL_FAILURE(playing(cfg));
    std::this_thread::sleep_for(2s);
    press(PLAY_PAUSE);
    settled();
    const int cycle = testrec::timelineCycleSeconds(fps) * fps;
    for (int speed : {int(PLAY_NORMAL), 2, int(PLAY_PAUSE)}) {
        SCOPED_TRACE(speed);
        const int p0 = lastShownOn(0);
        const int p1 = lastShownOn(1);
        ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_BACKWARD, 30, 0ms));
        ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& st) { return st.play == testrec::PlayState::Playing; },
                                   5s))
            << "counting";
        std::this_thread::sleep_for(1500ms);
        ASSERT_EQ(shownOn(0).back(), p0) << "nothing shown while counting";
        if (speed == PLAY_PAUSE) {
            ASSERT_TRUE(net->PlaySpeed(PLAY_PAUSE));
            std::this_thread::sleep_for(1s);
        }
        const size_t from0 = shownOn(0).size();
        const size_t from1 = shownOn(1).size();
        ASSERT_TRUE(net->PlaySpeed(speed == PLAY_PAUSE ? int(PLAY_NORMAL) : speed));
        const auto limit = std::chrono::milliseconds(net->stallMax) + net->roundTrip() + 3s;
        ASSERT_TRUE(waitFor([&] { return shownOn(0).size() > from0 && shownOn(1).size() > from1; }, limit + 10s));
        EXPECT_EQ(shownOn(0)[from0], after(p0, 1));
        EXPECT_EQ(shownOn(1)[from1], after(p1, 1));
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<int> all = shownOn(ch);
            for (size_t i = ch == 0 ? from0 : from1; i < all.size(); ++i)
                EXPECT_LT((all[i] - (ch == 0 ? p0 : p1) + cycle) % cycle, cycle / 2) << "never before the picture on screen";
        }
        press(PLAY_PAUSE);
        settled();
    }
    EXPECT_FALSE(everWaited());
    EXPECT_EQ(rec->status().connections, 1);
}

// A run's limit counts from its last progress: while the frames of the
// seconds it counts come, a long count is no wait; once they stop, the
// waiting picture shows within the first-picture limit, not after the
// seconds the run still had to count.
TEST_F(Steps, ARunShowsWaitingOnlyOnceItsFramesStop)
{
    fps = 1;
    ASSERT_NO_FATAL_FAILURE(playing());
    std::this_thread::sleep_for(2s);
    press(PLAY_PAUSE);
    settled();
    ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_BACKWARD, 60, 0ms));
    ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& st) { return st.play == testrec::PlayState::Playing; },
                               5s));
    std::this_thread::sleep_for(8s);
    EXPECT_FALSE(everWaited()) << "counting is no wait";
    rec->setStreaming(false, false);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(reports.waitStatus(NET_WAIT_DATA, 40s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 20s) << "from the last frame, not after the whole count";
    EXPECT_EQ(rec->status().connections, 1);
}

// The recorder ends the recording (31) just as a step seeks: it ignores
// the seek, so the link asks again, entering playback first, and the step
// lands. A 31 in live view asks nothing; one that ended the playback before
// a new search leaves the new search playing.
TEST_F(Steps, AnEndOfTheRecordingActsOnlyOnTheStreamItEnds)
{
    stallMin = 2500ms;
    stallMax = 4000ms;
    RecorderConfig cfg;
    cfg.seekDelayMs = 500;
    ASSERT_NO_FATAL_FAILURE(playing(cfg));
    std::this_thread::sleep_for(1s);
    press(PLAY_PAUSE);
    const int p = settled();
    rec->clearCommands();
    ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_BACKWARD, 2 * fps, 0ms));
    ASSERT_TRUE(rec->endRecording());
    EXPECT_TRUE(waitFor([&] { return lastShown() == after(p, -2 * fps); }, 20s)) << lastShown();
    EXPECT_GE(rec->commandCount(13), 1u) << "playback entered again";
    EXPECT_TRUE(net->searchInfo().hdd_search_mode_flag);

    // A new search, and a 31 that ended the playback before it.
    const size_t shown = shownCount();
    net->RequestSearch(0, int32_t(start - 300));
    rec->endRecording();
    EXPECT_TRUE(waitFor([&] { return shownCount() > shown + size_t(2 * fps); }, 20s)) << "the new search plays";
    EXPECT_TRUE(net->searchInfo().hdd_search_mode_flag);
    EXPECT_EQ(rec->status().play, testrec::PlayState::Playing);

    // Live view, and a 31 nobody asked for.
    ASSERT_TRUE(net->ExitLive());
    ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& st) { return st.play == testrec::PlayState::Live; }, 5s));
    std::this_thread::sleep_for(500ms);
    rec->clearCommands();
    ASSERT_TRUE(rec->sendCommand(31, {}));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(sentIds(), std::vector<uint32_t>{}) << "nothing asked in live view";
    EXPECT_FALSE(everWaited());
    EXPECT_EQ(rec->status().connections, 1);
}

// Against a recorder as recorders are: it acts on each seek 0.1 to 1 s late
// while the old stream goes on, sends a varying number of pictures each
// second, leaves every third data request unacknowledged and acknowledges
// the others twice. Every press counts on every channel, each landing on
// its own picture counted from the one it showed.
class StepsAsRecordersAre : public Steps, public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
    StepsAsRecordersAre()
    {
        model = std::get<0>(GetParam());
        fps = std::get<1>(GetParam());
        channels = fps >= 25 ? 1 : 4;
        // A seek may take a second before its first picture: limits as the
        // product has them, not a test's short ones.
        stallMin = 2500ms;
        stallMax = 4000ms;
    }
    RecorderConfig recorder() const
    {
        RecorderConfig cfg;
        cfg.unevenPictures = fps > 1;
        cfg.seekDelayMs = 100;
        cfg.seekDelayMaxMs = 1000;
        cfg.ackSkipEvery = 3;
        cfg.ackTwice = true;
        cfg.modelId = model;
        cfg.channels = channels;
        cfg.fps = fps;
        return cfg;
    }
    // The picture a channel shows, as a place in the recording: the
    // colour tells the second within the timeline's cycle, the recorder's
    // stream time which cycle.
    stepsim::Pic onScreen(int ch)
    {
        const int p = lastShownOn(ch);
        if (p < 0)
            return stepsim::Pic{};
        const int cycle = testrec::timelineCycleSeconds(fps);
        const uint32_t ref = rec->status().playTime;
        const uint32_t second = uint32_t(p / fps);
        uint32_t abs = ref - ((ref % uint32_t(cycle)) + uint32_t(cycle) - second) % uint32_t(cycle);
        if (ref - abs > uint32_t(cycle) / 2)
            abs += uint32_t(cycle);
        return stepsim::Pic{abs, p % fps};
    }
    void snapshot()
    {
        for (int ch = 0; ch < channels; ++ch) {
            from[ch] = onScreen(ch);
            ASSERT_TRUE(from[ch].known()) << "channel " << ch;
        }
    }
    // Every channel shows its picture `n` frames from where it was.
    bool allMoved(const stepsim::Sim& truth, int n)
    {
        for (int ch = 0; ch < channels; ++ch)
            if (onScreen(ch) != truth.moved(ch, from[ch], n))
                return false;
        return true;
    }
    void expectAllMoved(const stepsim::Sim& truth, int n)
    {
        EXPECT_TRUE(waitFor([&] { return allMoved(truth, n); }, 40s)) << n;
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_EQ(onScreen(ch), truth.moved(ch, from[ch], n)) << "channel " << ch << " from " << from[ch];
    }
    stepsim::Pic from[16];
};

TEST_P(StepsAsRecordersAre, EveryPressLandsEveryChannel)
{
    const RecorderConfig cfg = recorder();
    ASSERT_NO_FATAL_FAILURE(playing(cfg));
    const stepsim::Sim truth(rec->config());
    std::this_thread::sleep_for(2s);
    press(PLAY_PAUSE);
    ASSERT_TRUE(waitFor([&] { return rec->status().play == testrec::PlayState::Paused; }, 5s));
    settled();
    ASSERT_NO_FATAL_FAILURE(snapshot());
    const int back = fps >= 25 ? 30 : 2 * fps + 3;
    ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_BACKWARD, back, 150ms));
    expectAllMoved(truth, -back);
    ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_FORWARD, 3, 150ms));
    expectAllMoved(truth, -back + 3);
    // A mixed burst within 2.7 s.
    ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_BACKWARD, 5, 150ms));
    ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_FORWARD, 3, 150ms));
    ASSERT_NO_FATAL_FAILURE(presses(PLAY_STEP_BACKWARD, 2, 600ms));
    expectAllMoved(truth, -back - 1);
    EXPECT_TRUE(waitFor([&] { return rec->status().play == testrec::PlayState::Paused; }, 5s));
    EXPECT_FALSE(everWaited());
    EXPECT_EQ(rec->status().connections, 1);
}

INSTANTIATE_TEST_SUITE_P(Recorders, StepsAsRecordersAre,
                         ::testing::Combine(::testing::Values(61, 120), ::testing::Values(1, 4, 25)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& i) {
                             return std::string(std::get<0>(i.param) == 61 ? "NoRequestIds" : "RequestIds") +
                                    std::to_string(std::get<1>(i.param)) + "fps";
                         });

INSTANTIATE_TEST_SUITE_P(Models, StepsBothKinds, ::testing::Values(61, 120),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return i.param == 61 ? std::string("NoRequestIds") : std::string("RequestIds");
                         });

}  // namespace
