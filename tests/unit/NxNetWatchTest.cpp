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

using Watch = linktest::WatchFixture;

TEST_F(Watch, PicturesThatStopAreShownAsWaitingAndComeBack)
{
    RecorderConfig cfg;
    cfg.echoIntervalMs = 100;  // the connection itself stays alive
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    rec->setStreaming(false, false);
    ASSERT_TRUE(waitFor([&] { return reportedInOrder({NET_STREAMING, NET_WAIT_DATA}); }, 3s));
    EXPECT_TRUE(net->IsConnectDVR());
    rec->setStreaming(true, false);
    ASSERT_TRUE(waitFor([&] { return reportedInOrder({NET_STREAMING, NET_WAIT_DATA, NET_STREAMING}); }, 3s));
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
    ASSERT_TRUE(waitFor([&] { return reportedInOrder({NET_STREAMING, NET_WAIT_DATA}); }, 3s));
    const uint64_t sent = rec->status().videoFrames[0];
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(rec->status().videoFrames[0], sent) << "frames still come";
    rec->setGarbleVideo(false);
    ASSERT_TRUE(waitFor([&] { return reportedInOrder({NET_STREAMING, NET_WAIT_DATA, NET_STREAMING}); }, 3s));
    EXPECT_TRUE(net->IsConnectDVR());
}

// Pictures that come seldom on purpose stay current: key frames only and a
// paused playback.
TEST_F(Watch, SeldomPicturesByChoiceAreNotAStall)
{
    stallMin = 1000ms;
    stallMax = 2000ms;
    RecorderConfig cfg;
    cfg.gop = 5;  // a key frame every half second
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    net->RequestLiveCh(1, 0);
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(reportedInOrder({NET_STREAMING, NET_WAIT_DATA})) << "key frames only";

    net->RequestSearch(0, int32_t(cfg.recordStart + 60));
    ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.play == testrec::PlayState::Playing; },
                               3s));
    int before = pictures;
    ASSERT_TRUE(waitFor([&] { return pictures > before + 3; }, 3s));
    ASSERT_TRUE(net->PlaySpeed(PLAY_PAUSE));
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(reportedInOrder({NET_STREAMING, NET_WAIT_DATA})) << "paused";
}

// At 1/8 speed and two frames a second, a frame is let go every 4 s and
// held by the pacing in between. Then at normal speed a view that takes no
// picture for 3 s leaves the next frame waiting for room. Neither is a
// stall: a frame on its way keeps the pictures' clock.
TEST_F(Watch, AFrameHeldOnItsWayIsNotAStall)
{
    stallMin = 1000ms;
    stallMax = 2000ms;
    RecorderConfig cfg;
    cfg.channels = 1;
    cfg.fps = 2;
    cfg.gop = 2;
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    net->RequestSearch(0, int32_t(cfg.recordStart + 60));
    ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.play == testrec::PlayState::Playing; },
                               3s));
    int before = pictures;
    ASSERT_TRUE(waitFor([&] { return pictures > before; }, 3s));
    ASSERT_TRUE(net->PlaySpeed(PLAY_SLOW_8));
    before = pictures;
    std::this_thread::sleep_for(6000ms);
    EXPECT_GE(pictures - before, 1) << "frames are let go";
    EXPECT_LE(pictures - before, 3) << "and held between";
    EXPECT_FALSE(everWaited());

    rec->updateConfig([](RecorderConfig& c) { c.fps = 30; });
    ASSERT_TRUE(net->PlaySpeed(PLAY_NORMAL));
    before = pictures;
    ASSERT_TRUE(waitFor([&] { return pictures > before + 5; }, 3s));
    drainer.hold(true);
    std::this_thread::sleep_for(3000ms);
    drainer.hold(false);
    before = pictures;
    ASSERT_TRUE(waitFor([&] { return pictures > before + 5; }, 3s));
    EXPECT_FALSE(everWaited());
}

TEST_F(Watch, ASilentRecorderIsALostConnection)
{
    silence = 500ms;
    RecorderConfig cfg;
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    // Echoes alone keep it.
    rec->setStreaming(false, false);
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(net->IsConnectDVR());
    // A frame cut after 18 bytes of its header, then nothing.
    Bytes frame = testrec::buildMediaFrame(rec->headerFor(0, testrec::FrameType::Key), Bytes(64, 0x11));
    rec->setEchoInterval(0);
    ASSERT_TRUE(rec->sendRaw(Bytes(frame.begin(), frame.begin() + 18)));
    ASSERT_TRUE(waitFor([&] { return !net->IsConnectDVR(); }, 3s));
    EXPECT_TRUE(reportedInOrder({NET_STREAMING, NET_CONNECT_FAIL}));
    EXPECT_TRUE(rec->waitForDisconnect(2s));
}

// A recorder that echoes every 150 s (scaled 1:100: a floor of 0.2 s, a
// ceiling of 2 s, an echo every 1.5 s), paused before its second echo: the
// connection holds through a 5.5-minute pause and playback goes on from
// where it stood. With its rhythm known, paused again and then dead, it is
// lost within the ceiling, not after three of its gaps (4.5 s).
TEST_F(Watch, ASlowEchoingRecorderKeepsAPauseBeforeItsRhythmIsKnown)
{
    silence = 200ms;
    silenceCeiling = 2000ms;
    RecorderConfig cfg;
    cfg.echoIntervalMs = 1500;
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    const uint32_t pausedAt = playThenPause(cfg, 3);
    ASSERT_LT(rec->status().echoesSent, 2) << "paused before the second echo";
    std::this_thread::sleep_for(3300ms);
    EXPECT_TRUE(net->IsConnectDVR());
    EXPECT_FALSE(reportedInOrder({NET_STREAMING, NET_CONNECT_FAIL}));
    ASSERT_NO_FATAL_FAILURE(resumesFrom(pausedAt, 3));

    ASSERT_TRUE(net->PlaySpeed(PLAY_PAUSE));
    rec->setEchoInterval(0);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(reports.waitStatus(NET_CONNECT_FAIL, 8s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2000ms + 500ms);
}

// Pictures expected from a recorder that stops dead before its second echo:
// the stall shows as waiting (within 10 s, scaled against a 0.8 s longest
// stall) while the connection is still kept, and the connection is lost at
// the ceiling.
TEST_F(Watch, ARecorderDeadBeforeItsRhythmIsKnownShowsWaiting)
{
    silence = 200ms;
    silenceCeiling = 2000ms;
    RecorderConfig cfg;
    cfg.echoIntervalMs = 1500;
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    rec->setEchoInterval(0);
    rec->setStreaming(false, false);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return everWaited(); }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 900ms);
    EXPECT_TRUE(net->IsConnectDVR());
    EXPECT_LT(rec->status().echoesSent, 2);
    ASSERT_TRUE(reports.waitStatus(NET_CONNECT_FAIL, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, 1500ms) << "not before the ceiling";
}

// A login try that connects again starts the round trips afresh: a frame
// that came 0.6 s after a request on the first try's connection leaves no
// longer wait for the first pictures of the connection that logs in.
TEST_F(Watch, EachConnectionHasItsOwnRoundTrip)
{
    login = 1500ms;
    RecorderConfig cfg;
    cfg.loginDelayMs = 1800;  // the second try's login is answered
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
    connect();
    ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.connections == 1; }, 2s));
    ASSERT_TRUE(waitFor([&] { return net->IsConnectDVR(); }, 2s));
    net->RequestLiveCh(0, 0);
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(rec->sendRaw(testrec::buildMediaFrame(rec->headerFor(0, testrec::FrameType::Key), Bytes(64, 0x11))));
    ASSERT_TRUE(waitFor([&] { return net->roundTrip() >= 600ms; }, 1s)) << net->roundTrip().count();
    EXPECT_FALSE(net->loggedIn());

    ASSERT_TRUE(reports.waitStatus(NET_STREAMING, 8s));
    EXPECT_EQ(rec->status().connections, 2);
    int before = pictures;
    ASSERT_TRUE(waitFor([&] { return pictures > before + 3; }, 3s));
    EXPECT_LT(net->roundTrip(), 600ms);
}

// Each try waits twice as long as the one before, whole: while the login
// waits, silence is no failure, also from a recorder that sends nothing at
// all meanwhile and with less silence allowed than the later tries take.
// The last one missed is the failure, as the login's own, with nothing but
// progress reported before it. A login answered inside the last try
// connects, and its wait is no round trip for the requests after it.
TEST_F(Watch, EveryLoginTryGetsItsWholeDeadline)
{
    login = 200ms;
    silence = 100ms;
    silenceCeiling = 300ms;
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
        const auto start = std::chrono::steady_clock::now();
        const int failure = connectAnswer ? NET_LOGIN_FAIL : NET_CONNECT_FAIL;
        ASSERT_TRUE(reports.waitStatus(failure, 6s));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms + 400ms + 800ms + 1600ms);
        EXPECT_EQ(rec->status().connections, NxNet::kLoginTries);
        EXPECT_EQ(rec->status().echoesSent, 0);
        const std::vector<int> all = reports.statusList();
        EXPECT_EQ(std::count(all.begin(), all.end(), NET_CONNECT_FAIL) + std::count(all.begin(), all.end(), NET_LOGIN_FAIL), 1);
        EXPECT_FALSE(net->IsConnectDVR());
        EXPECT_FALSE(reportedInOrder({failure, NET_STREAMING}));
        EXPECT_TRUE(log.has(connectAnswer ? "login not answered\r\n" : "no connect answer\r\n"));
        EXPECT_FALSE(log.has("no data from the recorder"));
        TearDown();
    }
    silence = 20000ms;
    silenceCeiling = 200000ms;
    reports.statuses.clear();
    RecorderConfig cfg;
    cfg.loginDelayMs = 1400;
    ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
    connect();
    ASSERT_TRUE(reports.waitStatus(NET_STREAMING, 6s));
    EXPECT_EQ(rec->status().connections, NxNet::kLoginTries);
    EXPECT_FALSE(reportedInOrder({NET_CONNECT_FAIL})) << "never shown as failed";
    EXPECT_LT(net->roundTrip(), 1000ms);
}

// A recorder that stops dead (connection open, no byte more) is lost within
// the silence floor in every quiet state: a held step, a pause after one
// long echo gap, key frames only, every channel covert. Limits scaled from
// 20 s to 0.5 s, echoes every 100 ms, a gap of 2 s.
TEST_F(Watch, ARecorderThatDiesInAQuietStateIsSeen)
{
    silence = 500ms;
    silenceCeiling = 5000ms;
    auto stopsDead = [&] {
        rec->setEchoInterval(0);
        rec->setStreaming(false, false);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(reports.waitStatus(NET_CONNECT_FAIL, 5s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
        TearDown();
        reports.statuses.clear();
    };
    auto played = [&](const RecorderConfig& cfg) {
        net->RequestSearch(0, int32_t(cfg.recordStart + 600));
        int before = pictures;
        ASSERT_TRUE(waitFor([&] { return pictures > before + 4; }, 5s));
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
        ASSERT_NO_FATAL_FAILURE(played(t));
        ASSERT_TRUE(net->PlaySpeed(PLAY_PAUSE));
        std::this_thread::sleep_for(300ms);
        int before = pictures;
        ASSERT_TRUE(net->PlaySpeed(PLAY_STEP_FORWARD));
        ASSERT_TRUE(waitFor([&] { return pictures > before; }, 3s));
        std::this_thread::sleep_for(1000ms);
        stopsDead();
    }
    {
        SCOPED_TRACE("paused after one long echo gap");
        ASSERT_NO_FATAL_FAILURE(streaming(cfg));
        rec->setEchoInterval(0);
        std::this_thread::sleep_for(2000ms);
        rec->setEchoInterval(100);
        std::this_thread::sleep_for(1500ms);
        ASSERT_NO_FATAL_FAILURE(played(cfg));
        ASSERT_TRUE(net->PlaySpeed(PLAY_PAUSE));
        std::this_thread::sleep_for(300ms);
        stopsDead();
    }
    {
        SCOPED_TRACE("key frames only");
        ASSERT_NO_FATAL_FAILURE(streaming(cfg));
        net->RequestLiveCh(1, 0);
        std::this_thread::sleep_for(1000ms);
        stopsDead();
    }
    {
        SCOPED_TRACE("every channel covert");
        RecorderConfig t = cfg;
        t.covertMask = 0xF;
        ASSERT_NO_FATAL_FAILURE(streaming(t));
        std::this_thread::sleep_for(1000ms);
        stopsDead();
    }
}

// Key frames only from a recorder whose key frames come further apart than
// the three-interval ceiling (45 s against 30 s, scaled to 1.5 s against
// 1 s): no waiting; pictures that then stop show as waiting within one
// interval and a margin.
TEST_F(Watch, KeyFramesAtLongIntervalsAreNotAStall)
{
    stallMin = 300ms;
    keyOnlyMax = 1000ms;
    RecorderConfig cfg;
    cfg.fps = 10;
    cfg.gop = 15;
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    net->RequestLiveCh(1, 0);
    std::this_thread::sleep_for(7000ms);
    EXPECT_FALSE(everWaited());
    rec->setStreaming(false, false);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return everWaited(); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1500ms + 300ms + 400ms);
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
        ASSERT_TRUE(reports.waitStatus(NET_MODEL_MISMATCH, 3s));
        EXPECT_TRUE(waitFor([&] { return !net->IsConnectDVR(); }, 2s));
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
    ASSERT_TRUE(waitFor([&] { return dataRequests() >= 2; }, 2s));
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
    ASSERT_TRUE(waitFor([&] { return net->unaskedAnswers() >= 56; }, 3s));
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
    EXPECT_TRUE(waitFor([&] { return pictures > before + 5; }, 2s)) << "live pictures still flow";

    // An answer is taken while its request is outstanding, once.
    net->RequestSearchInfo(15, SEARCH_KIND_RANGE, 0);
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(reports.m);
            return !reports.searchAnswers.empty();
        },
        2s));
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
    ASSERT_EQ(rec->waitForLogin(3s), LoginResult::Accepted);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(rec->sendCommand(11, testrec::echoPayload(cfg.protocolVersion, 0)));
    EXPECT_TRUE(rec->waitForEchoReplies(10, 2s)) << rec->status().echoReplies;

    const auto start = std::chrono::steady_clock::now();
    rec->setEchoInterval(1);
    ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.echoesSent > 200; }, 30s));
    rec->setEchoInterval(0);
    std::this_thread::sleep_for(200ms);
    testrec::RecorderStatus st = rec->status();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(st.echoReplies, 10 + 20 + int(20 * (seconds + 0.5))) << "a flood is not answered one for one";
    EXPECT_GE(net->GetEchoCount(), st.echoesSent / 2) << "every echo still counts";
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
    ASSERT_TRUE(waitFor([&] { return rec->commandCount(15) == 70; }, 3s));
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE(rec->sendCommand(18, testrec::monthAnswer(month(i), cfg.recordStart, cfg.recordEnd)));
    ASSERT_TRUE(waitFor([&] { return net->unaskedAnswers() == 6; }, 3s));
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
    ASSERT_TRUE(rec->waitForCommand(15, 2s).has_value());
    ASSERT_TRUE(rec->sendCommand(20, testrec::reasonPayload(45)));
    ASSERT_TRUE(waitFor([&] { return net->unaskedAnswers() == 1; }, 2s));
    EXPECT_EQ(reports.alerts.load(), 0);
    ASSERT_TRUE(rec->sendCommand(18, testrec::monthAnswer(m, cfg.recordStart, cfg.recordEnd)));
    EXPECT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(reports.m);
            return reports.searchAnswers.size() == 1;
        },
        2s))
        << "the month request is still answered";

    rec->setSearchBusy(true);
    net->RequestSearch(0, int32_t(cfg.recordStart + 60));
    EXPECT_TRUE(waitFor([&] { return reports.alerts.load() == 1; }, 2s)) << "the refused start is shown";
    EXPECT_EQ(net->unaskedAnswers(), 1);
}

}  // namespace
