#pragma once
// A recorder link against the test recorder, with short liveness limits and
// its pictures taken as a view would: the set-up of the tests of how the
// link watches its peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "LinkTestUtil.h"
#include "QueueDrainer.h"
#include "link/NxNet.h"
#include "output/RingBuffer.h"
#include "recorder/Protocol.h"
#include "recorder/TestRecorder.h"

namespace linktest {

using namespace std::chrono_literals;

class WatchFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (net)
            net->StopThread();
        drainer.stop();
        net.reset();
        if (rec)
            rec->stop();
    }
    void startRecorder(testrec::RecorderConfig cfg)
    {
        cfg.streamAudio = false;
        rec = std::make_unique<testrec::TestRecorder>(cfg);
        ASSERT_TRUE(rec->start(0));
    }
    // A link with short limits; its pictures are taken as a view would.
    void connect()
    {
        net = std::make_unique<NxNet>();
        net->setAppController(&reports);
        net->setQpointerV(&videoQ);
        net->SetDecoder(2);
        net->setViewPointer(&reports);
        net->setNetInfo(0, "127.0.0.1", "", "1234", linkPort ? linkPort : rec->port(), "", 2000, "admin", 2);
        net->silenceFloor = silence;
        net->silenceCeiling = silenceCeiling;
        net->loginLimit = login;
        net->stallMin = stallMin;
        net->stallMax = stallMax;
        net->keyOnlyStallMax = keyOnlyMax;
        drainer.start(videoQ, [this](const tag_FrameV_Orgin& slot) {
            pictures++;
            if (onPicture)
                onPicture(slot);
        });
        net->CreateThread();
    }
    void streaming(testrec::RecorderConfig cfg = {})
    {
        ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
        connect();
        ASSERT_TRUE(reports.waitStatus(NET_STREAMING, 5s));
    }
    void loggedIn(testrec::RecorderConfig cfg)
    {
        ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
        connect();
        ASSERT_EQ(rec->waitForLogin(3s), testrec::LoginResult::Accepted);
        ASSERT_TRUE(waitFor([&] { return net->loggedIn(); }, 2s));
    }
    // The link reported these states in this order, others between them.
    bool reportedInOrder(const std::vector<int>& seq)
    {
        std::vector<int> all = reports.statusList();
        auto it = all.begin();
        for (int s : seq) {
            it = std::find(it, all.end(), s);
            if (it == all.end())
                return false;
            ++it;
        }
        return true;
    }
    // Playback from ten minutes into the recording, paused once more than
    // `shown` pictures came; answers the time it paused at.
    uint32_t playThenPause(const testrec::RecorderConfig& cfg, int shown)
    {
        net->RequestSearch(0, int32_t(cfg.recordStart + 600));
        EXPECT_TRUE(rec->waitUntil(
            [](const testrec::RecorderStatus& s) { return s.play == testrec::PlayState::Playing; }, 3s));
        const int before = pictures;
        EXPECT_TRUE(waitFor([&] { return pictures > before + shown; }, 5s));
        EXPECT_TRUE(net->PlaySpeed(PLAY_PAUSE));
        return net->searchInfo().hdd_search_set_play_time;
    }
    // Play goes on from where playback paused, on the same connection.
    void resumesFrom(uint32_t pausedAt, int shown)
    {
        rec->clearCommands();
        ASSERT_TRUE(net->PlaySpeed(PLAY_NORMAL));
        auto seek = rec->waitForCommand(29, 2s);
        ASSERT_TRUE(seek.has_value());
        EXPECT_EQ(testrec::readLe32(seek->payload, 0), pausedAt);
        const int before = pictures;
        EXPECT_TRUE(waitFor([&] { return pictures > before + shown; }, 5s));
        EXPECT_EQ(rec->status().connections, 1);
    }
    size_t dataRequests() { return rec->commandCount(6); }
    bool everWaited() { return reportedInOrder({NET_STREAMING, NET_WAIT_DATA}); }

    uint16_t linkPort = 0;  // the recorder's own when 0
    std::chrono::milliseconds silence{20000};
    std::chrono::milliseconds silenceCeiling{200000};
    std::chrono::milliseconds login{10000};
    std::chrono::milliseconds keyOnlyMax{30000};
    std::chrono::milliseconds stallMin{400};
    std::chrono::milliseconds stallMax{800};
    Reports reports;
    RingBuffer videoQ;
    std::unique_ptr<testrec::TestRecorder> rec;
    std::unique_ptr<NxNet> net;
    QueueDrainer drainer;
    std::atomic<int> pictures{0};
    // Sees each picture as the view would take it (drainer thread); set
    // before connect(). It runs until TearDown, after the test body: it
    // captures nothing but the fixture.
    std::function<void(const tag_FrameV_Orgin&)> onPicture;
};

}  // namespace linktest
