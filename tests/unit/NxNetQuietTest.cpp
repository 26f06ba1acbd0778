// A healthy but quiet recorder is never taken for a failed one: slow echoes,
// channels that send nothing by design, key frames seldom by choice. The
// limits are the link's own; the tests move its clock.
#include <gtest/gtest.h>

#include "WatchFixture.h"
#include "recorder/Protocol.h"

using namespace std::chrono_literals;
using linktest::waitFor;
using testrec::RecorderConfig;

namespace {

class WatchQuiet : public linktest::WatchFixture {
protected:
    // The link's own limits, judged on its clock, which the tests move.
    WatchQuiet() { linkLimits(); }
    // Nothing but "streaming" since pictures flowed: no stall, no loss.
    bool steadySince(size_t from)
    {
        std::vector<int> all = reports.statusList();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i] != NET_STREAMING)
                return false;
        return true;
    }
    size_t statusCount() { return reports.statusList().size(); }
};

// Paused for five minutes of a recorder that echoes every 15 s, then played
// on from where it stood.
TEST_F(WatchQuiet, APausedPlaybackKeepsTheConnectionAndResumesWhereItStood)
{
    RecorderConfig cfg;
    cfg.echoIntervalMs = 100;
    ASSERT_NO_FATAL_FAILURE(streaming(cfg));
    const uint32_t pausedAt = playThenPause(cfg, 10);
    ASSERT_TRUE(echoingFor(300s, 15s));
    EXPECT_TRUE(net->IsConnectDVR());
    EXPECT_FALSE(reportedInOrder({NET_STREAMING, NET_CONNECT_FAIL}));
    EXPECT_FALSE(everWaited());
    ASSERT_NO_FATAL_FAILURE(resumesFrom(pausedAt, 5));
}

// Every channel in video loss, or every one covert: the link is connected
// and waits for nothing, through minutes of a quiet recorder.
TEST_F(WatchQuiet, ChannelsThatSendNothingByDesignAreNotAStall)
{
    for (bool covert : {false, true}) {
        SCOPED_TRACE(covert ? "covert" : "video loss");
        reports.statuses.clear();
        RecorderConfig cfg;
        cfg.echoIntervalMs = 100;
        if (covert) {
            cfg.covertMask = 0xF;
        } else {
            cfg.videoLossMask = 0xF;
            cfg.streamVideo = false;
        }
        ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
        connect();
        ASSERT_TRUE(reports.waitStatus(NET_STREAMING, kPatience)) << "nothing is expected: connected";
        size_t from = statusCount();
        ASSERT_TRUE(echoingFor(120s, 10s));
        EXPECT_TRUE(steadySince(from));
        EXPECT_TRUE(net->IsConnectDVR());
        EXPECT_EQ(rec->status().connections, 1);
        TearDown();
    }
}

// Video that comes back on a channel in video loss is expected again:
// when it stops, the stall shows.
TEST_F(WatchQuiet, AChannelBackFromVideoLossIsWatchedAgain)
{
    RecorderConfig cfg;
    cfg.channels = 1;
    cfg.echoIntervalMs = 100;
    cfg.videoLossMask = 0x1;
    cfg.streamVideo = false;
    ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
    connect();
    ASSERT_TRUE(reports.waitStatus(NET_STREAMING, kPatience));
    rec->setVideoLossMask(0);
    rec->setStreaming(true, false);
    int before = pictures;
    ASSERT_TRUE(waitFor([&] { return pictures > before + 3; }, kPatience));
    ASSERT_TRUE(picturesStop());
    const auto after = moveOnUntil([&] { return everWaited(); }, 1s, 60s);
    EXPECT_GE(after, 0ms);
    EXPECT_LE(after, stallMax + 1s);
}

// Key frames only, a key frame every 6 or 10 s against a least stall time
// of 5 s: toggling the mode never shows a stall, and normal live still
// does. The key frames are the recorder's, sent by hand; after each
// request one still on its way comes right before the new stream's first.
TEST_F(WatchQuiet, SeldomKeyFramesByChoiceAreNotAStall)
{
    for (auto interval : {6s, 10s}) {
        SCOPED_TRACE(interval.count());
        reports.statuses.clear();
        RecorderConfig cfg;
        cfg.echoIntervalMs = 100;
        ASSERT_NO_FATAL_FAILURE(streaming(cfg));
        ASSERT_TRUE(picturesStop());
        auto keyFramesOnly = [&] {
            net->RequestLiveCh(1, 0);
            ASSERT_TRUE(keyPicture());
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(keyPicture());
                ASSERT_TRUE(echoingFor(interval, interval / 2));
            }
        };
        for (int i = 0; i < 2; ++i) {
            ASSERT_NO_FATAL_FAILURE(keyFramesOnly());
            net->RequestLiveCh(0, 0);
            ASSERT_TRUE(keyPicture());
        }
        ASSERT_NO_FATAL_FAILURE(keyFramesOnly());
        EXPECT_FALSE(everWaited());
        net->RequestLiveCh(0, 0);
        ASSERT_TRUE(keyPicture());
        const auto after = moveOnUntil([&] { return everWaited(); }, 1s, 60s);
        EXPECT_GE(after, 0ms) << "normal live still sees a stall";
        EXPECT_LE(after, stallMax + 1s);
        TearDown();
    }
}

}  // namespace
