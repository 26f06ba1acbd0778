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

#include "LinkClock.h"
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
        if (prepare)
            prepare(*net);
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
        ASSERT_TRUE(reports.waitStatus(NET_STREAMING, kPatience));
    }
    void loggedIn(testrec::RecorderConfig cfg)
    {
        ASSERT_NO_FATAL_FAILURE(startRecorder(cfg));
        connect();
        ASSERT_EQ(rec->waitForLogin(kPatience), testrec::LoginResult::Accepted);
        ASSERT_TRUE(waitFor([&] { return net->loggedIn(); }, kPatience));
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
            [](const testrec::RecorderStatus& s) { return s.play == testrec::PlayState::Playing; }, kPatience));
        const int before = pictures;
        EXPECT_TRUE(waitFor([&] { return pictures > before + shown; }, kPatience));
        EXPECT_TRUE(net->PlaySpeed(PLAY_PAUSE));
        return net->searchInfo().hdd_search_set_play_time;
    }
    // Play goes on from where playback paused, on the same connection.
    void resumesFrom(uint32_t pausedAt, int shown)
    {
        rec->clearCommands();
        ASSERT_TRUE(net->PlaySpeed(PLAY_NORMAL));
        auto seek = rec->waitForCommand(29, kPatience);
        ASSERT_TRUE(seek.has_value());
        EXPECT_EQ(testrec::readLe32(seek->payload, 0), pausedAt);
        const int before = pictures;
        EXPECT_TRUE(waitFor([&] { return pictures > before + shown; }, kPatience));
        EXPECT_EQ(rec->status().connections, 1);
    }
    size_t dataRequests() { return rec->commandCount(6); }
    bool everWaited() { return reportedInOrder({NET_STREAMING, NET_WAIT_DATA}); }
    int reported(int status)
    {
        std::vector<int> all = reports.statusList();
        return int(std::count(all.begin(), all.end(), status));
    }

    // The limits the link has unless told otherwise: 20 and 200 s of
    // silence, a 10 s login, stalls of 5 to 9 s and 30 s with key frames
    // only. Tests of them move the link's clock rather than wait.
    void linkLimits()
    {
        silence = 20s;
        silenceCeiling = 200s;
        login = 10s;
        stallMin = 5s;
        stallMax = 9s;
        keyOnlyMax = 30s;
    }
    bool judged(const std::function<bool()>& done = {}) { return clock.judged(done); }
    bool moveOn(std::chrono::milliseconds d) { return clock.moveOn(d); }
    std::chrono::milliseconds moveOnUntil(const std::function<bool()>& done, std::chrono::milliseconds step,
                                          std::chrono::milliseconds most)
    {
        return clock.moveOnUntil(done, step, most);
    }
    // Whatever the recorder sent until now has been read and its pictures
    // decoded: the link answered an echo sent after this call. Needs the
    // recorder's echoes.
    bool caughtUp()
    {
        const int sent = rec->status().echoesSent;
        if (!rec->waitUntil([&](const testrec::RecorderStatus& s) { return s.echoReplies > sent; }, kPatience))
            return false;
        net->waitDecodesIdle();
        return judged();
    }
    // The recorder streams no more pictures; those on their way are shown.
    bool picturesStop()
    {
        rec->setStreaming(false, false);
        return caughtUp();
    }
    // `total` passes on the link's clock in steps, each followed by an echo
    // the link answered: a recorder that echoes every `step`.
    bool echoingFor(std::chrono::milliseconds total, std::chrono::milliseconds step = 5s)
    {
        for (std::chrono::milliseconds moved{0}; moved < total; moved += step) {
            net->advanceClock(std::min(step, total - moved));
            if (!caughtUp())
                return false;
        }
        return true;
    }
    // The recorder hangs, its connection open: nothing more comes, and what
    // came has been read and decoded.
    bool hangs()
    {
        rec->setSilent(true);
        if (!judged())
            return false;
        net->waitDecodesIdle();
        return judged();
    }
    // One key picture of channel 0 made by hand, shown before this returns.
    bool keyPicture()
    {
        auto clip = rec->clipFor(0);
        if (!clip || !clip->ok() || clip->frames().empty())
            return false;
        const int before = pictures;
        if (!rec->sendMediaFrame(rec->headerFor(0, testrec::FrameType::Key), clip->frames()[0].data))
            return false;
        if (!waitFor([&] { return pictures > before; }, kPatience))
            return false;
        net->waitDecodesIdle();
        return judged();
    }

    static constexpr std::chrono::milliseconds kPatience = LinkClock::kPatience;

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
    // Sets test hooks of each new link before its thread starts.
    std::function<void(NxNet&)> prepare;
    // The link's clock, which tests move on.
    LinkClock clock{[this]() -> CoNetwork* { return net.get(); }, waitFor};
};

}  // namespace linktest
