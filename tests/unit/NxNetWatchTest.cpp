// The recorder link watching its peer: pictures that stop, a recorder that
// falls silent or never answers the login, a channel count it cannot use,
// and answers nobody asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "LinkTestUtil.h"
#include "WatchFixture.h"
#include "link/NxNet.h"
#include "output/RingBuffer.h"
#include "recorder/MediaFrame.h"
#include "recorder/Protocol.h"
#include "recorder/TestRecorder.h"

using namespace std::chrono_literals;
using linktest::Bytes;
using linktest::Reports;
using linktest::waitFor;
using testrec::LoginResult;
using testrec::RecorderConfig;
using testrec::TestRecorder;

namespace {

// The link's own limits, judged on its clock, which the tests move.
class Watch : public linktest::WatchFixture {
protected:
    Watch() { linkLimits(); }
    // An echo made by hand, answered by the link before this returns.
    bool echo()
    {
        const int replies = rec->status().echoReplies;
        return rec->sendCommand(11, testrec::echoPayload(rec->config().protocolVersion, 0)) &&
               rec->waitUntil([&](const testrec::RecorderStatus& s) { return s.echoReplies > replies; }, kPatience);
    }
    bool lost() { return reported(NET_CONNECT_FAIL) > 0; }
};

TEST_F(Watch, PicturesThatStopAreShownAsWaitingAndComeBack)
{
    RecorderConfig cfg;
    cfg.echoIntervalMs = 100;  // the connection itself stays alive
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    ASSERT_TRUE(picturesStop());
    const auto after = moveOnUntil([&] { return everWaited(); }, 250ms, 60s);
    EXPECT_GT(after, stallMin / 2) << "not long before the least stall time";
    EXPECT_LE(after, stallMax + 250ms);
    EXPECT_TRUE(net->IsConnectDVR());
    rec->setStreaming(true, false);
    ASSERT_TRUE(waitFor([&] { return reportedInOrder({NET_STREAMING, NET_WAIT_DATA, NET_STREAMING}); }, kPatience));
    EXPECT_EQ(reports.statusList().back(), NET_STREAMING);
}

// Frames that keep coming but give no picture are pictures that stopped;
// the next picture shown ends the wait.
TEST_F(Watch, PicturesTheDecoderRejectsAreShownAsWaiting)
{
    RecorderConfig cfg;
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    rec->setGarbleVideo(true);
    ASSERT_TRUE(caughtUp());
    const uint64_t sent = rec->status().videoFrames[0];
    const auto after = moveOnUntil([&] { return everWaited(); }, 250ms, 60s);
    EXPECT_GE(after, 0ms);
    EXPECT_LE(after, stallMax + 250ms);
    EXPECT_TRUE(waitFor([&] { return rec->status().videoFrames[0] > sent + 3; }, kPatience)) << "frames still come";
    rec->setGarbleVideo(false);
    ASSERT_TRUE(waitFor([&] { return reportedInOrder({NET_STREAMING, NET_WAIT_DATA, NET_STREAMING}); }, kPatience));
    EXPECT_TRUE(net->IsConnectDVR());
}

// Pictures that come seldom on purpose stay current: key frames 12 s apart,
// more than any limit of every picture, after a first pair close together;
// and a paused playback.
TEST_F(Watch, SeldomPicturesByChoiceAreNotAStall)
{
    RecorderConfig cfg;
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    ASSERT_TRUE(picturesStop());
    // One still on its way comes right before the new stream's first.
    net->RequestLiveCh(1, 0);
    ASSERT_TRUE(keyPicture());
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(keyPicture());
        ASSERT_TRUE(echoingFor(12s, 4s));
    }
    EXPECT_FALSE(everWaited()) << "key frames only";

    rec->setStreaming(true, false);
    net->RequestSearch(0, int32_t(cfg.recordStart + 60));
    ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.play == testrec::PlayState::Playing; },
                               kPatience));
    int before = pictures;
    ASSERT_TRUE(waitFor([&] { return pictures > before + 3; }, kPatience));
    ASSERT_TRUE(net->PlaySpeed(PLAY_PAUSE));
    ASSERT_TRUE(echoingFor(60s));
    EXPECT_FALSE(everWaited()) << "paused";
    EXPECT_TRUE(net->IsConnectDVR());
}
// A frame the pacing holds is on its way: however long it is held, the
// pictures' clock does not run out meanwhile. The pacing stands still while
// the link's clock moves 20 s, and the frame's decoding waits until the
// watch has judged the time after its release. A view that takes no
// picture for a while is no stall either.
TEST_F(Watch, AFrameHeldOnItsWayIsNotAStall)
{
    // Shared with the link's hooks, which run until the link stops.
    struct Hooks {
        std::atomic<bool> paceStill{false};
        std::atomic<uint32_t> stillAt{0};
        std::atomic<int> heldChecks{0};
        std::atomic<bool> holdNextDecode{false};
    };
    auto hooks = std::make_shared<Hooks>();
    Hooks& h = *hooks;
    prepare = [this, hooks](NxNet& link) {
        auto realMs = link.pacingClock;
        link.pacingClock = [hooks, realMs] { return hooks->paceStill ? hooks->stillAt.load() : realMs(); };
        link.pacingPause = [hooks] {
            ++hooks->heldChecks;
            std::this_thread::sleep_for(std::chrono::microseconds(10));
        };
        link.onDecode = [this, hooks](const tagNxPacket&) {
            if (!hooks->holdNextDecode.exchange(false))
                return;
            const uint64_t from = net->watchPasses();
            waitFor([&] { return net->watchPasses() >= from + 2; }, 2s);
        };
    };
    RecorderConfig cfg;
    cfg.channels = 1;
    cfg.fps = 10;
    cfg.gop = 10;
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    net->RequestSearch(0, int32_t(cfg.recordStart + 60));
    ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.play == testrec::PlayState::Playing; },
                               kPatience));
    int before = pictures;
    ASSERT_TRUE(waitFor([&] { return pictures > before + 3; }, kPatience));

    h.stillAt = net->pacingClock();
    h.paceStill = true;
    h.heldChecks = 0;
    ASSERT_TRUE(waitFor([&] { return h.heldChecks.load() > 0; }, kPatience)) << "a frame is held";
    net->advanceClock(20s);
    const int checks = h.heldChecks;
    ASSERT_TRUE(waitFor([&] { return h.heldChecks.load() > checks + 1; }, kPatience)) << "and held on";
    h.holdNextDecode = true;
    h.paceStill = false;
    ASSERT_TRUE(judged());
    before = pictures;
    ASSERT_TRUE(waitFor([&] { return pictures > before + 3; }, kPatience));
    EXPECT_FALSE(everWaited());

    // The view takes nothing until its queue is full and the recorder has
    // sent ten frames more.
    rec->updateConfig([](RecorderConfig& c) { c.fps = 30; });
    drainer.hold(true);
    ASSERT_TRUE(waitFor([&] { return videoQ.freeCount() == 0; }, kPatience));
    const uint64_t sent = rec->status().videoFrames[0];
    ASSERT_TRUE(rec->waitForVideoFrames(0, sent + 10, kPatience));
    drainer.hold(false);
    before = pictures;
    ASSERT_TRUE(waitFor([&] { return pictures > before + 5; }, kPatience));
    EXPECT_FALSE(everWaited());
}

// Echoes alone keep a recorder that sends no pictures; one that then stops
// in the middle of a frame is lost once the silence floor has passed.
TEST_F(Watch, ASilentRecorderIsALostConnection)
{
    RecorderConfig cfg;
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    ASSERT_TRUE(picturesStop());
    ASSERT_TRUE(echoingFor(60s));
    EXPECT_TRUE(net->IsConnectDVR());
    EXPECT_FALSE(lost());
    // A frame cut after 18 bytes of its header, then nothing.
    linktest::LogCapture log;
    Bytes frame = testrec::buildMediaFrame(rec->headerFor(0, testrec::FrameType::Key), Bytes(64, 0x11));
    ASSERT_TRUE(rec->sendRaw(Bytes(frame.begin(), frame.begin() + 18)));
    ASSERT_TRUE(hangs());
    const auto after = moveOnUntil([&] { return lost(); }, 1s, 400s);
    EXPECT_GT(after, silence - 5s);
    EXPECT_LE(after, silence + 2s);
    EXPECT_FALSE(net->IsConnectDVR());
    EXPECT_TRUE(reportedInOrder({NET_STREAMING, NET_CONNECT_FAIL}));
    EXPECT_TRUE(log.has("no data from the recorder"));
    EXPECT_TRUE(rec->waitForDisconnect(kPatience));
}

// A recorder that echoes every 150 s, paused before its second echo: the
// connection holds through a 5.5-minute pause and playback goes on from
// where it stood. With its rhythm known, paused again and then dead, it is
// lost at the 200 s ceiling, not after three of its gaps (450 s).
TEST_F(Watch, ASlowEchoingRecorderKeepsAPauseBeforeItsRhythmIsKnown)
{
    RecorderConfig cfg;
    cfg.echoIntervalMs = 0;  // its echoes are made by hand
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    ASSERT_TRUE(echo());
    const uint32_t pausedAt = playThenPause(cfg, 3);
    ASSERT_TRUE(moveOn(140s));
    ASSERT_TRUE(echo());
    ASSERT_TRUE(moveOn(150s));
    ASSERT_TRUE(echo());
    ASSERT_TRUE(moveOn(40s));
    EXPECT_TRUE(net->IsConnectDVR());
    EXPECT_FALSE(lost());
    ASSERT_NO_FATAL_FAILURE(resumesFrom(pausedAt, 3));

    ASSERT_TRUE(net->PlaySpeed(PLAY_PAUSE));
    ASSERT_TRUE(hangs());
    const auto after = moveOnUntil([&] { return lost(); }, 5s, 600s);
    EXPECT_GT(after, silenceCeiling - 30s);
    EXPECT_LE(after, silenceCeiling + 10s);
}

// Pictures expected from a recorder that stops dead before its second echo:
// the stall shows as waiting while the connection is still kept, and the
// connection is lost at the ceiling, not at the floor.
TEST_F(Watch, ARecorderDeadBeforeItsRhythmIsKnownShowsWaiting)
{
    RecorderConfig cfg;
    cfg.echoIntervalMs = 0;
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    ASSERT_TRUE(echo());
    ASSERT_TRUE(hangs());
    const auto waited = moveOnUntil([&] { return everWaited(); }, 1s, 60s);
    EXPECT_GE(waited, 0ms);
    EXPECT_LE(waited, stallMax + 1s);
    EXPECT_TRUE(net->IsConnectDVR());
    const auto after = moveOnUntil([&] { return lost(); }, 5s, 600s);
    ASSERT_GE(after, 0ms);
    EXPECT_GT(waited + after, silenceCeiling - 30s) << "not before the ceiling";
    EXPECT_LE(waited + after, silenceCeiling + 10s);
}

// A login try that connects again starts the round trips afresh: a frame
// that came 5 s after a request on the first try's connection leaves no
// longer wait for the first pictures of the connection that logs in.
TEST_F(Watch, EachConnectionHasItsOwnRoundTrip)
{
    RecorderConfig cfg;
    cfg.loginDelayMs = 3600000;  // held until the test lets it be answered
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
    connect();
    ASSERT_TRUE(rec->waitForCommand(3, kPatience).has_value());
    net->RequestLiveCh(0, 0);
    ASSERT_TRUE(moveOn(5s));
    ASSERT_TRUE(rec->sendRaw(testrec::buildMediaFrame(rec->headerFor(0, testrec::FrameType::Key), Bytes(64, 0x11))));
    ASSERT_TRUE(waitFor([&] { return net->roundTrip() >= 5s; }, kPatience)) << net->roundTrip().count();
    EXPECT_FALSE(net->loggedIn());

    // The first try's 10 s pass; the second try's login is answered.
    ASSERT_TRUE(moveOn(6s));
    ASSERT_TRUE(rec->waitForCommand(3, kPatience, 2).has_value());
    rec->setLoginDelay(0);
    ASSERT_TRUE(reports.waitStatus(NET_STREAMING, kPatience));
    EXPECT_EQ(rec->status().connections, 2);
    int before = pictures;
    ASSERT_TRUE(waitFor([&] { return pictures > before + 3; }, kPatience));
    EXPECT_LT(net->roundTrip(), 5s);
}

// Each try waits twice as long as the one before, whole: while the login
// waits, silence is no failure, also from a recorder that sends nothing at
// all meanwhile and with less silence allowed than the tries take. The
// last one missed is the failure, as the login's own, with nothing but
// progress reported before it. A login answered inside the last try
// connects, and its wait is no round trip for the requests after it.
TEST_F(Watch, EveryLoginTryGetsItsWholeDeadline)
{
    silence = 100ms;
    silenceCeiling = 300ms;
    // Each try's deadline passes by a second, and not 2 s before it; after
    // the last one nothing is tried again.
    auto missEachTry = [&](int tries) {
        for (int t = 0; t < tries; ++t) {
            SCOPED_TRACE(t);
            const auto deadline = login * (1 << t);
            ASSERT_TRUE(moveOn(deadline - 2s));
            EXPECT_EQ(reported(NET_CONNECT_REQ), t + 1) << "no new try before the deadline";
            if (t + 1 == NxNet::kLoginTries) {
                net->advanceClock(3s);
                return;
            }
            ASSERT_TRUE(moveOn(3s));
            EXPECT_EQ(reported(NET_CONNECT_REQ), t + 2);
        }
    };
    for (bool connectAnswer : {true, false}) {
        SCOPED_TRACE(connectAnswer ? "login not answered" : "no connect answer");
        reports.statuses.clear();
        linktest::LogCapture log;
        RecorderConfig cfg;
        cfg.answerLogin = false;
        cfg.echoIntervalMs = 0;
        cfg.sendConnectAnswer = connectAnswer;
        ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
        connect();
        if (connectAnswer)
            ASSERT_TRUE(rec->waitForCommand(3, kPatience).has_value());
        else
            ASSERT_TRUE(rec->waitForClient(kPatience));
        ASSERT_TRUE(judged());
        ASSERT_NO_FATAL_FAILURE(missEachTry(NxNet::kLoginTries));
        const int failure = connectAnswer ? NET_LOGIN_FAIL : NET_CONNECT_FAIL;
        ASSERT_TRUE(reports.waitStatus(failure, kPatience));
        EXPECT_EQ(reported(NET_CONNECT_REQ), NxNet::kLoginTries);
        EXPECT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.connections == NxNet::kLoginTries; },
                                   kPatience));
        EXPECT_EQ(rec->status().echoesSent, 0);
        EXPECT_EQ(reported(NET_CONNECT_FAIL) + reported(NET_LOGIN_FAIL), 1);
        EXPECT_FALSE(net->IsConnectDVR());
        EXPECT_FALSE(reportedInOrder({failure, NET_STREAMING}));
        EXPECT_TRUE(log.has(connectAnswer ? "login not answered\r\n" : "no connect answer\r\n"));
        EXPECT_FALSE(log.has("no data from the recorder"));
        TearDown();
    }
    linkLimits();
    reports.statuses.clear();
    RecorderConfig cfg;
    cfg.loginDelayMs = 3600000;
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
    connect();
    ASSERT_TRUE(rec->waitForCommand(3, kPatience).has_value());
    ASSERT_TRUE(judged());
    ASSERT_NO_FATAL_FAILURE(missEachTry(NxNet::kLoginTries - 1));
    ASSERT_TRUE(rec->waitForCommand(3, kPatience, NxNet::kLoginTries).has_value());
    ASSERT_TRUE(moveOn(login * (1 << (NxNet::kLoginTries - 1)) - 10s));
    rec->setLoginDelay(0);
    ASSERT_TRUE(reports.waitStatus(NET_STREAMING, kPatience));
    EXPECT_EQ(rec->status().connections, NxNet::kLoginTries);
    EXPECT_EQ(reported(NET_CONNECT_FAIL) + reported(NET_LOGIN_FAIL), 0) << "never shown as failed";
    int before = pictures;
    ASSERT_TRUE(waitFor([&] { return pictures > before + 3; }, kPatience));
    EXPECT_LT(net->roundTrip(), 10s);
}

// A recorder that stops dead (connection open, no byte more) is lost at the
// silence floor in every quiet state: a held step, a pause after one long
// echo gap, key frames only, every channel covert.
TEST_F(Watch, ARecorderThatDiesInAQuietStateIsSeen)
{
    auto stopsDead = [&] {
        // Its echoes have shown their rhythm.
        ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.echoReplies >= 3; }, kPatience));
        ASSERT_TRUE(hangs());
        const auto after = moveOnUntil([&] { return lost(); }, 1s, 400s);
        EXPECT_GT(after, silence - 5s);
        EXPECT_LE(after, silence + 2s);
        TearDown();
        reports.statuses.clear();
    };
    auto paused = [&](const RecorderConfig& cfg) {
        net->RequestSearch(0, int32_t(cfg.recordStart + 600));
        int before = pictures;
        ASSERT_TRUE(waitFor([&] { return pictures > before + 4; }, kPatience));
        ASSERT_TRUE(net->PlaySpeed(PLAY_PAUSE));
        ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.play == testrec::PlayState::Paused; },
                                   kPatience));
    };
    RecorderConfig cfg;
    cfg.echoIntervalMs = 100;
    {
        SCOPED_TRACE("a held step");
        RecorderConfig t = cfg;
        t.channels = 1;
        t.fps = 4;
        t.gop = 4;
        t.content = testrec::ClipContent::Timeline;
        ASSERT_NO_FATAL_FAILURE(streaming(t));
        ASSERT_NO_FATAL_FAILURE(paused(t));
        int before = pictures;
        ASSERT_TRUE(net->PlaySpeed(PLAY_STEP_FORWARD));
        ASSERT_TRUE(waitFor([&] { return pictures > before; }, kPatience));
        ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.play == testrec::PlayState::Paused; },
                                   kPatience));
        ASSERT_NO_FATAL_FAILURE(stopsDead());
    }
    {
        SCOPED_TRACE("paused after one long echo gap");
        ASSERT_NO_FATAL_FAILURE(streaming(cfg));
        // Echoes heard, then a minute without them, pictures keeping the
        // connection; then ten echoes, which leave that gap behind.
        ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.echoReplies >= 3; }, kPatience));
        rec->setEchoInterval(0);
        for (int i = 0; i < 15; ++i) {
            const int before = pictures;
            ASSERT_TRUE(moveOn(4s));
            ASSERT_TRUE(waitFor([&] { return pictures > before + 4; }, kPatience));
        }
        const int replies = rec->status().echoReplies;
        rec->setEchoInterval(100);
        ASSERT_TRUE(rec->waitUntil([&](const testrec::RecorderStatus& s) { return s.echoReplies >= replies + 10; },
                                   kPatience));
        ASSERT_NO_FATAL_FAILURE(paused(cfg));
        ASSERT_NO_FATAL_FAILURE(stopsDead());
    }
    {
        SCOPED_TRACE("key frames only");
        ASSERT_NO_FATAL_FAILURE(streaming(cfg));
        net->RequestLiveCh(1, 0);
        ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.keyOnlyMask != 0; }, kPatience));
        ASSERT_TRUE(caughtUp());
        ASSERT_NO_FATAL_FAILURE(stopsDead());
    }
    {
        SCOPED_TRACE("every channel covert");
        RecorderConfig t = cfg;
        t.covertMask = 0xF;
        ASSERT_NO_FATAL_FAILURE(streaming(t));
        ASSERT_TRUE(caughtUp());
        ASSERT_NO_FATAL_FAILURE(stopsDead());
    }
}

// Key frames only from a recorder whose key frames come further apart than
// the three-interval ceiling (45 s against 30 s): no waiting; pictures that
// then stop show as waiting after one interval and a margin.
TEST_F(Watch, KeyFramesAtLongIntervalsAreNotAStall)
{
    RecorderConfig cfg;
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    ASSERT_TRUE(picturesStop());
    net->RequestLiveCh(1, 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(keyPicture());
        ASSERT_TRUE(echoingFor(45s));
    }
    EXPECT_FALSE(everWaited());
    ASSERT_TRUE(keyPicture());
    const auto after = moveOnUntil([&] { return everWaited(); }, 1s, 120s);
    EXPECT_GT(after, keyOnlyMax + 5s) << "not at the ceiling of three intervals";
    EXPECT_LE(after, 45s + stallMin + 3s);
    EXPECT_TRUE(net->IsConnectDVR());
}

TEST_F(Watch, AChannelCountItCannotUseIsAFailure)
{
    for (int channels : {0, -1}) {
        SCOPED_TRACE(channels);
        reports.statuses.clear();
        RecorderConfig cfg;
        cfg.channels = channels;
        ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
        connect();
        ASSERT_TRUE(reports.waitStatus(NET_MODEL_MISMATCH, kPatience));
        EXPECT_TRUE(waitFor([&] { return !net->IsConnectDVR(); }, kPatience));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(rec->commandCount(3), 0u) << "no login is sent";
        TearDown();
    }
}

TEST_F(Watch, AnswersNobodyAskedForChangeNothing)
{
    RecorderConfig cfg;  // group 7: live pictures are judged by their type alone
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    ASSERT_TRUE(waitFor([&] { return dataRequests() >= 2; }, kPatience));
    std::this_thread::sleep_for(200ms);
    const size_t requests = dataRequests();

    linktest::LogCapture log;
    for (int i = 0; i < 50; ++i)
        rec->sendCommand(4, testrec::loginAccepted(cfg.protocolVersion, 0xFFFF, 0, 0xFFFF));
    rec->sendCommand(1, {});
    rec->sendCommand(14, Bytes(8, 0));  // "playback started" at time 0
    rec->sendCommand(20, testrec::reasonPayload(45));
    rec->sendCommand(17, testrec::rangeAnswer(cfg.recordStart, cfg.recordEnd));
    rec->sendCommand(18, Bytes(8, 0));
    rec->sendCommand(16, {});
    ASSERT_TRUE(waitFor([&] { return net->unaskedAnswers() >= 56; }, kPatience));
    vlogFlush();
    EXPECT_TRUE(log.has("more times: answer 4 without a request dropped")) << "repeats are summed under their text";

    EXPECT_EQ(dataRequests(), requests) << "a second login acceptance asks for nothing";
    EXPECT_FALSE(net->searchInfo().hdd_search_mode_flag);
    EXPECT_EQ(reports.alerts.load(), 0);
    {
        std::lock_guard<std::mutex> lock(reports.m);
        EXPECT_TRUE(reports.searchAnswers.empty());
    }
    int before = pictures;
    EXPECT_TRUE(waitFor([&] { return pictures > before + 5; }, kPatience)) << "live pictures still flow";

    // An answer is taken while its request is outstanding, once.
    net->RequestSearchInfo(15, SEARCH_KIND_RANGE, 0);
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(reports.m);
            return !reports.searchAnswers.empty();
        },
        kPatience));
    rec->sendCommand(17, testrec::rangeAnswer(cfg.recordStart, cfg.recordEnd));
    std::this_thread::sleep_for(200ms);
    std::lock_guard<std::mutex> lock(reports.m);
    ASSERT_EQ(reports.searchAnswers.size(), 1u);
    EXPECT_EQ(reports.searchAnswers[0].type, SEARCH_INFO_RANGE);
}

// Echoes that come together are each answered, up to a burst; a flood of
// more than 200 is answered at a bounded rate, however long it takes to
// come, and every echo still counts.
TEST_F(Watch, EchoesAreAnsweredEachUpToABurst)
{
    RecorderConfig cfg;
    cfg.streamVideo = false;
    cfg.echoIntervalMs = 0;
    ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
    connect();
    ASSERT_EQ(rec->waitForLogin(kPatience), LoginResult::Accepted);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(rec->sendCommand(11, testrec::echoPayload(cfg.protocolVersion, 0)));
    EXPECT_TRUE(rec->waitForEchoReplies(10, kPatience)) << rec->status().echoReplies;

    const auto start = std::chrono::steady_clock::now();
    rec->setEchoInterval(1);
    ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.echoesSent > 200; }, kPatience));
    rec->setEchoInterval(0);
    std::this_thread::sleep_for(200ms);
    testrec::RecorderStatus st = rec->status();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(st.echoReplies, 10 + 20 + int(20 * (seconds + 0.5))) << "a flood is not answered one for one";
    EXPECT_TRUE(waitFor([&] { return net->GetEchoCount() >= st.echoesSent / 2; }, kPatience))
        << "every echo still counts";
}

// With more requests outstanding than are kept, the newest are answered:
// the month the user ended on arrives.
TEST_F(Watch, TheNewestOfManyRequestsAreAnswered)
{
    RecorderConfig cfg;
    cfg.streamVideo = false;
    cfg.answerMonths = false;
    ASSERT_NO_FATAL_FAILURE(loggedIn(cfg));
    auto month = [](int i) { return testrec::civilToTime(2020 + i / 12, i % 12 + 1, 1, 0, 0, 0); };
    for (int i = 0; i < 70; ++i)
        net->RequestSearchInfo(15, SEARCH_KIND_MONTH, int32_t(month(i)));
    ASSERT_TRUE(waitFor([&] { return rec->commandCount(15) == 70; }, kPatience));
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE(rec->sendCommand(18, testrec::monthAnswer(month(i), cfg.recordStart, cfg.recordEnd)));
    ASSERT_TRUE(waitFor([&] { return net->unaskedAnswers() == 6; }, kPatience));
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> lock(reports.m);
    ASSERT_EQ(reports.searchAnswers.size(), 64u);
    EXPECT_EQ(uint32_t(reports.searchAnswers.front().v2), month(6));
    EXPECT_EQ(uint32_t(reports.searchAnswers.back().v2), month(69)) << "the last request is answered";
}

// A refusal takes the playback start it refuses, never a calendar request
// that waits for its answer.
TEST_F(Watch, ARefusalTakesThePlaybackStartOnly)
{
    RecorderConfig cfg;
    cfg.streamVideo = false;
    cfg.answerMonths = false;
    ASSERT_NO_FATAL_FAILURE(loggedIn(cfg));
    const uint32_t m = testrec::civilToTime(2024, 1, 1, 0, 0, 0);
    net->RequestSearchInfo(15, SEARCH_KIND_MONTH, int32_t(m));
    // The recorder is done with the month request once it takes a command
    // sent after it: the busy recorder below does not refuse it late.
    net->RequestPanTilt(1, 0, 0);
    ASSERT_TRUE(rec->waitForCommand(53, kPatience).has_value());
    ASSERT_TRUE(rec->sendCommand(20, testrec::reasonPayload(45)));
    ASSERT_TRUE(waitFor([&] { return net->unaskedAnswers() == 1; }, kPatience));
    EXPECT_EQ(reports.alerts.load(), 0);
    ASSERT_TRUE(rec->sendCommand(18, testrec::monthAnswer(m, cfg.recordStart, cfg.recordEnd)));
    EXPECT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(reports.m);
            return reports.searchAnswers.size() == 1;
        },
        kPatience))
        << "the month request is still answered";

    rec->setSearchBusy(true);
    net->RequestSearch(0, int32_t(cfg.recordStart + 60));
    EXPECT_TRUE(waitFor([&] { return reports.alerts.load() == 1; }, kPatience)) << "the refused start is shown";
    EXPECT_EQ(net->unaskedAnswers(), 1);
}

}  // namespace
