// The second device's link watching its pictures: pictures that stop while
// the device goes on sending command messages are a stalled stream (state
// 15) until they come again; the limit follows the gaps between pictures,
// and a playback key stops them on purpose. The tests move the link's clock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "DevicePictureWatch.h"
#include "LinkClock.h"
#include "LinkTestUtil.h"
#include "QueueDrainer.h"
#include "device/TestDevice.h"
#include "link/CNetwork.h"
#include "output/RingBuffer.h"

using namespace std::chrono_literals;
using linktest::waitFor;

namespace {

class DeviceSessionWatch : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (net)
            net->StopThread();
        drainer.stop();
        net.reset();
        if (dev)
            dev->stop();
    }
    // A device that sends a command message every 100 ms, pictures or not;
    // its pictures are taken from the queue as the view takes them.
    void streaming(testdev::DeviceConfig cfg = {})
    {
        cfg.commandIntervalMs = 100;
        dev = std::make_unique<testdev::TestDevice>(cfg);
        ASSERT_TRUE(dev->start(0));
        drainer.start(queue, [this](const tag_FrameV_Orgin&) { ++pictures; });
        net = std::make_unique<CNetwork>();
        net->setQpointerV(&queue);
        net->SetDecoder(SITE_MODEL_MJPEG);
        net->setViewPointer(&reports);
        net->setAppController(&reports);
        net->stallMin = stallMin;
        net->stallMax = stallMax;
        net->playbackKeyPause = keyPause;
        // The clock jumps further than the device's command messages come
        // apart: its silence is not what these tests judge.
        net->reconnectAfter = 1h;
        net->setNetInfo(0, "127.0.0.1", "", "1234", dev->port(), "", 0, "", 1);
        net->CreateThread();
        ASSERT_TRUE(reports.waitStatus(NET_STREAMING, kPatience));
    }
    std::vector<int> sinceStreaming() { return watch.sinceStreaming(); }
    bool reportedSince(const std::vector<int>& want) { return watch.reportedSince(want); }
    bool picturesStop() { return watch.picturesStop(); }
    // Pictures again: the next one has been taken.
    bool picturesAgain()
    {
        const int before = pictures;
        dev->setStreaming(true);
        return waitFor([&] { return pictures > before; }, kPatience) && clock.judged();
    }
    std::chrono::milliseconds untilWaiting(std::chrono::milliseconds step, std::chrono::milliseconds most)
    {
        return watch.untilWaiting(step, most);
    }

    static constexpr std::chrono::milliseconds kPatience = linktest::LinkClock::kPatience;
    std::chrono::milliseconds stallMin{5000};
    std::chrono::milliseconds stallMax{9000};
    std::chrono::milliseconds keyPause{5000};
    linktest::LogCapture log;
    linktest::Reports reports;
    RingBuffer queue;
    linktest::QueueDrainer drainer;
    std::atomic<int> pictures{0};
    std::unique_ptr<testdev::TestDevice> dev;
    std::unique_ptr<CNetwork> net;
    linktest::LinkClock clock{[this]() -> CoNetwork* { return net.get(); }, waitFor};
    linktest::DevicePictureWatch watch{reports, pictures, clock, [this] { return dev.get(); }};
};

TEST_F(DeviceSessionWatch, PicturesThatStopWhileCommandsFlowAreAStallAndComeBack)
{
    ASSERT_NO_FATAL_FAILURE(streaming());
    EXPECT_TRUE(net->SendKeyCommand(2));  // not a playback key: judged as before
    ASSERT_TRUE(picturesStop());
    const uint64_t commands = dev->status().commands;
    const auto after = untilWaiting(500ms, 60s);
    EXPECT_GT(after, stallMin / 2);
    EXPECT_LE(after, stallMax + 500ms);
    EXPECT_EQ(sinceStreaming(), (std::vector<int>{NET_STREAMING, NET_WAIT_DATA}));
    EXPECT_TRUE(net->IsConnectDVR());
    EXPECT_TRUE(dev->waitUntil([&](const testdev::DeviceStatus& s) { return s.commands > commands; }, kPatience));
    EXPECT_TRUE(log.has("pictures stopped"));

    ASSERT_TRUE(picturesAgain());
    ASSERT_TRUE(reportedSince({NET_STREAMING, NET_WAIT_DATA, NET_STREAMING}));
    // Once: the next stall is told again, and the connection never broke.
    ASSERT_TRUE(picturesStop());
    EXPECT_GE(untilWaiting(500ms, 60s), 0ms);
    EXPECT_EQ(sinceStreaming(), (std::vector<int>{NET_STREAMING, NET_WAIT_DATA, NET_STREAMING, NET_WAIT_DATA}));
    EXPECT_EQ(dev->status().connections, 1);
}

// Three times the longest recent gap, within the bounds (here 20 s to 2
// minutes): a stream that pauses now and then is judged by its own pauses.
TEST_F(DeviceSessionWatch, TheLimitFollowsTheGapsBetweenPictures)
{
    stallMin = 20s;
    stallMax = 120s;
    ASSERT_NO_FATAL_FAILURE(streaming());
    // A gap of 15 s: the limit grows to about 45 s.
    ASSERT_TRUE(picturesStop());
    ASSERT_TRUE(clock.moveOn(15s));
    ASSERT_TRUE(picturesAgain());
    // 30 s: longer than the least limit, shorter than the grown one; the
    // limit grows to about 90 s.
    ASSERT_TRUE(picturesStop());
    ASSERT_TRUE(clock.moveOn(30s));
    EXPECT_EQ(sinceStreaming(), std::vector<int>{NET_STREAMING});
    ASSERT_TRUE(picturesAgain());
    EXPECT_EQ(sinceStreaming(), std::vector<int>{NET_STREAMING});

    ASSERT_TRUE(picturesStop());
    const auto after = untilWaiting(2s, 300s);
    EXPECT_GT(after, 75s);
    EXPECT_LE(after, 92s);
}

// Pictures that stop after a playback key stop by the user's choice (here
// for up to 30 s); the pictures that come again end the pause, and a later
// stop is a stall.
TEST_F(DeviceSessionWatch, APlaybackKeyPausesTheJudgementUntilPicturesCome)
{
    keyPause = 30s;
    ASSERT_NO_FATAL_FAILURE(streaming());
    for (uint8_t key : {uint8_t(14), uint8_t(3)}) {  // Stop, and Search of the other keypad
        SCOPED_TRACE(int(key));
        EXPECT_TRUE(net->SendKeyCommand(key));
        ASSERT_TRUE(picturesStop());
        ASSERT_TRUE(clock.moveOn(2 * stallMax));
        ASSERT_TRUE(picturesAgain());
        EXPECT_EQ(sinceStreaming(), std::vector<int>{NET_STREAMING});
    }
    ASSERT_TRUE(picturesStop());
    const auto after = untilWaiting(1s, 60s);
    EXPECT_GE(after, 0ms);
    EXPECT_LE(after, stallMax + 1s) << "the pictures ended the key's pause";
}

}  // namespace
