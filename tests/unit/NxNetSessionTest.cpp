// The recorder link against the test recorder over loopback: connect answer,
// login, echo, requests, media of every layout, scrambling and decoding to
// the colours the recorder encoded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "LinkTestUtil.h"
#include "link/IAudioSink.h"
#include "link/NxNet.h"
#include "output/RingBuffer.h"
#include "platform/Log.h"
#include "recorder/Palette.h"
#include "recorder/TestRecorder.h"

using namespace std::chrono_literals;
using linktest::Bytes;
using linktest::Reports;
using testrec::LoginResult;
using testrec::RecorderConfig;
using testrec::TestRecorder;

namespace {

struct AudioGroup : IAudioSink {
    void SetModelNumNGroup(int, uint32_t g) override { group = int(g); }
    std::atomic<int> group{-1};
};

class Session : public ::testing::Test {
protected:
    // The link thread is stopped and destroyed before the recorder stops, and each step is
    // guarded, so a test that failed before creating either object still tears down.
    void TearDown() override
    {
        if (net)
            net->StopThread();
        net.reset();
        if (rec)
            rec->stop();
    }
    // The recorder is given port 0 and reports its own port, which connect() then passes to the
    // link.
    void startRecorder(RecorderConfig cfg)
    {
        rec = std::make_unique<TestRecorder>(cfg);
        ASSERT_TRUE(rec->start(0));
    }
    // A recorder without media, and a link logged in to it.
    void loggedIn(RecorderConfig cfg = {})
    {
        // Media is switched off whatever the caller's config says, so the tests that use this
        // helper see only command traffic.
        cfg.streamVideo = false;
        cfg.streamAudio = false;
        startRecorder(cfg);
        connect();
        ASSERT_EQ(rec->waitForLogin(20s), LoginResult::Accepted);
    }
    void connect(const std::string& user = "admin", const std::string& pass = "1234")
    {
        // Every sink, queue and the recorder's address are set on the new link before CreateThread
        // starts it.
        net = std::make_unique<NxNet>();
        net->setAppController(&reports);
        net->setAudioOutPointer(&audio);
        net->setQpointerV(&videoQ);
        net->setQpointerA(&audioQ);
        net->SetDecoder(2);
        net->setViewPointer(&reports);
        net->setNetInfo(0, "127.0.0.1", "", pass.c_str(), rec->port(), "", 2000, user.c_str(), 2);
        net->CreateThread();
    }
    // Takes pictures off the video queue until every channel in want has
    // shown its colour or the time is up; answers the channels seen right.
    std::set<int> collectColours(const std::set<int>& want, std::chrono::milliseconds timeout)
    {
        std::set<int> good;
        auto end = std::chrono::steady_clock::now() + timeout;
        while (good != want && std::chrono::steady_clock::now() < end) {
            tag_FrameV_Orgin* f = videoQ.tryGetReadBuffer();
            if (!f) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            // Frames with a zero, negative or larger-than-1920x1080 size are taken off the queue
            // but neither checked nor counted.
            if (f->w > 0 && f->h > 0 && f->w <= 1920 && f->h <= 1080) {
                // Reads the centre pixel at 4 bytes a pixel; for a 352x240 frame the offset is
                // (120*352 + 176)*4 = 169664.
                const uint8_t* px = f->outbuff + (size_t(f->h / 2) * f->w + f->w / 2) * 4;
                testrec::Rgb c = testrec::channelColour(f->ch);
                // Bytes are in blue, green, red order, and each component must lie within 12 of
                // the channel's colour.
                if (std::abs(px[2] - c.r) < 12 && std::abs(px[1] - c.g) < 12 && std::abs(px[0] - c.b) < 12)
                    good.insert(f->ch);
                frames++;
            }
            // Every buffer taken is given back, whether or not its colour matched.
            videoQ.putReadBuffer();
        }
        return good;
    }
    std::vector<testrec::DataRequest> dataRequests()
    {
        std::vector<testrec::DataRequest> out;
        // Only commands with id 6 are kept; a payload that parseDataRequest cannot read is
        // skipped.
        for (auto& c : rec->commands())
            if (c.id == 6)
                if (auto d = testrec::parseDataRequest(c.payload))
                    out.push_back(*d);
        return out;
    }

    linktest::LogCapture log;
    Reports reports;
    AudioGroup audio;
    RingBuffer videoQ;
    RingBufferA audioQ;
    std::unique_ptr<TestRecorder> rec;
    std::unique_ptr<NxNet> net;
    int frames = 0;
};

// One recorder variant: model, protocol version, connect-answer size, command format and picture
// size, each copied into the recorder config.
struct Layout {
    int model;
    int version;
    int answerSize;
    testrec::CmdFormat format;
    int width, height;
};

class Layouts : public Session, public ::testing::WithParamInterface<Layout> {};

TEST_P(Layouts, LogsInAndDecodesEveryChannelsColour)
{
    Layout l = GetParam();
    RecorderConfig cfg;
    cfg.modelId = l.model;
    cfg.protocolVersion = l.version;
    cfg.connectAnswerSize = l.answerSize;
    cfg.commandFormat = l.format;
    cfg.width = l.width;
    cfg.height = l.height;
    cfg.channels = 4;
    cfg.fps = 15;
    cfg.streamAudio = false;
    startRecorder(cfg);
    connect();
    ASSERT_EQ(rec->waitForLogin(20s), LoginResult::Accepted);
    EXPECT_EQ(collectColours({0, 1, 2, 3}, 30s), (std::set<int>{0, 1, 2, 3}));
    ASSERT_TRUE(reports.waitStatus(NET_STREAMING, 20s));
    std::vector<int> st = reports.statusList();
    // Takes at most the first six statuses, so a shorter list is compared whole instead of being
    // read past its end.
    std::vector<int> head(st.begin(), st.begin() + std::min<size_t>(st.size(), 6));
    EXPECT_EQ(head, (std::vector<int>{NET_CONNECT_REQ, NET_CONNECT_OK, NET_LOGIN_REQ, NET_LOGIN_OK, NET_WAIT_DATA,
                                      NET_STREAMING}));
    EXPECT_EQ(reports.maxCh.load(), 4);
    // The controller and the audio sink must both receive the group that GetModelGroup gives for
    // the model.
    EXPECT_EQ(reports.group.load(), int(GetModelGroup(l.model)));
    EXPECT_EQ(audio.group.load(), int(GetModelGroup(l.model)));
    // The first live request asks for every channel, key frames of none.
    auto reqs = dataRequests();
    // Logging in is expected to send two data requests: kind 0 for all sixteen channels, then kind
    // 1 with an empty mask.
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].kind, 0);
    EXPECT_EQ(reqs[0].mask(), 0xFFFF);
    EXPECT_EQ(reqs[1].kind, 1);
    EXPECT_EQ(reqs[1].mask(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, Layouts,
    ::testing::Values(Layout{61, 30, 552, testrec::CmdFormat::V2, 352, 240},   // NDAV, hashed login
                      Layout{61, 12, 272, testrec::CmdFormat::V1, 704, 480},   // NDAV, short answer, plain
                      Layout{1, 23, 552, testrec::CmdFormat::V1, 352, 240},    // BADJ, plain login
                      Layout{81, 24, 552, testrec::CmdFormat::V2, 352, 240},   // NDA-grave, hashed
                      Layout{120, 30, 552, testrec::CmdFormat::V2, 640, 360},  // NDAp
                      Layout{110, 30, 552, testrec::CmdFormat::V2, 352, 288},  // NDAv
                      Layout{11, 30, 552, testrec::CmdFormat::V1, 352, 240}));  // F3

TEST_F(Session, ScrambledKeyFramesAreRestored)
{
    // Each model gets its own recorder and link. TearDown runs only once at the end, so both are
    // stopped by hand at the bottom of the loop.
    for (int model : {1, 120}) {  // XOR mask, then AES
        RecorderConfig cfg;
        cfg.modelId = model;
        cfg.scrambling = 1;
        cfg.channels = 2;
        cfg.streamAudio = false;
        startRecorder(cfg);
        connect();
        EXPECT_EQ(collectColours({0, 1}, 30s), (std::set<int>{0, 1})) << model;
        EXPECT_EQ(net->_dvrInfo().video_encypt, 1);
        net->StopThread();
        net.reset();
        rec->stop();
    }
}

TEST_F(Session, LoginFailuresReportAndClose)
{
    struct Case {
        std::string user, pass;
        bool refuse;
        int status;
        int reason;
    };
    // Cases are a wrong password, an unknown user and a recorder that refuses the login. A reason
    // of -1 means no reason byte is checked.
    for (const Case& c : {Case{"admin", "wrong", false, NET_LOGIN_FAIL, 21},
                          Case{"nobody", "1234", false, NET_LOGIN_FAIL, 22},
                          Case{"admin", "1234", true, NET_MAX_USER, -1}}) {
        RecorderConfig cfg;
        cfg.refuseLogin = c.refuse;
        startRecorder(cfg);
        // Statuses and infos are cleared so that each case waits on and reads only its own
        // reports.
        reports.statuses.clear();
        reports.infos.clear();
        connect(c.user, c.pass);
        ASSERT_TRUE(reports.waitStatus(c.status, 20s)) << c.user << c.pass;
        EXPECT_TRUE(linktest::waitFor([&] { return !net->IsConnectDVR(); }, 20s));
        if (c.reason >= 0) {
            std::lock_guard<std::mutex> lock(reports.m);
            ASSERT_FALSE(reports.infos.back().empty());
            // The reason is the first byte of the last info the controller got, read unsigned.
            EXPECT_EQ(int(uint8_t(reports.infos.back()[0])), c.reason);
        }
        net->StopThread();
        net.reset();
        rec->stop();
    }
}

TEST_F(Session, EchoesAreAnsweredAndCounted)
{
    RecorderConfig cfg;
    cfg.echoIntervalMs = 50;
    // Mask 0x0005 puts channels 0 and 2 in video loss, and the controller must report the same
    // value, 5.
    cfg.videoLossMask = 0x0005;
    cfg.streamVideo = false;
    cfg.streamAudio = false;
    startRecorder(cfg);
    connect();
    ASSERT_TRUE(rec->waitForEchoReplies(3, 20s));
    EXPECT_GE(net->GetEchoCount(), 3);
    EXPECT_EQ(reports.videoLoss.load(), 5);
    // At most one echo was on its way when they stopped.
    rec->setEchoInterval(0);
    net->SetEchoCount(0);
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(net->GetEchoCount(), 1);
}

TEST_F(Session, RequestsPutTheirFramesOnTheWire)
{
    loggedIn();
    // Waits for the two data requests sent at login and clears them, so the checks below see only
    // their own call's commands.
    ASSERT_TRUE(rec->waitForCommand(6, 20s, 2));
    rec->clearCommands();

    net->RequestLiveCh(0, 5);
    ASSERT_TRUE(rec->waitForCommand(6, 20s, 2));
    auto reqs = dataRequests();
    // The channel argument 5 shows up as bit 4 of the mask.
    EXPECT_EQ(reqs[0].mask(), 1 << 4);
    EXPECT_EQ(reqs[1].kind, 1);
    EXPECT_EQ(reqs[1].mask(), 0);
    rec->clearCommands();

    net->RequestLiveCh(1, 0);
    ASSERT_TRUE(rec->waitForCommand(6, 20s, 2));
    // A first argument of 1 makes the second request cover every channel.
    EXPECT_EQ(dataRequests()[1].mask(), 0xFFFF);
    rec->clearCommands();

    net->RequestAudioCh(0);
    ASSERT_TRUE(rec->waitForCommand(6, 20s));
    // The audio request is kind 2, and channel 0 leaves the mask empty and sets the global audio
    // channel to 0.
    EXPECT_EQ(dataRequests()[0].kind, 2);
    EXPECT_EQ(dataRequests()[0].mask(), 0);
    EXPECT_EQ(g_requestAudioCh.load(), 0);
    rec->clearCommands();

    net->RequestPanTilt(2, 7, -3);
    auto ptz = rec->waitForCommand(53, 20s);
    ASSERT_TRUE(ptz);
    // Four 32-bit little-endian fields: 2, 7, zero, then -3 as FD FF FF FF.
    EXPECT_EQ(ptz->payload, (testrec::Bytes{2, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF}));
    net->RequestPreset(1, 18, 9);
    ptz = rec->waitForCommand(53, 20s, 2);
    ASSERT_TRUE(ptz);
    EXPECT_EQ(ptz->payload, (testrec::Bytes{1, 0, 0, 0, 18, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}));

    // Playback requests only mean something in search mode.
    EXPECT_TRUE(net->PlaySpeed(2));
    // Outside search mode ExitLive fails and the recorded speed stays at 1000, though PlaySpeed
    // itself returns true.
    EXPECT_FALSE(net->ExitLive());
    EXPECT_EQ(net->searchInfo().eNowPlaySpeed, 1000);
}

// The order of command ids the recorder received after a call.
std::vector<uint32_t> idsAfter(TestRecorder& rec, const std::function<void()>& call, size_t expect)
{
    // Clears the command log, makes the call, then polls until `expect` ids other than 12 have
    // arrived or 20 s pass. The timeout result is ignored; the returned list shows what arrived.
    rec.clearCommands();
    call();
    std::vector<uint32_t> ids;
    linktest::waitFor(
        [&] {
            ids.clear();
            for (auto& c : rec.commands())
                if (c.id != 12)
                    ids.push_back(c.id);
            return ids.size() >= expect;
        },
        20s);
    // After the wait, 30 ms more lets any extra command arrive, so a longer sequence than expected
    // shows up. With expect 0 the wait ends at once, and this pause alone checks that nothing was
    // sent.
    std::this_thread::sleep_for(30ms);
    ids.clear();
    for (auto& c : rec.commands())
        if (c.id != 12)
            ids.push_back(c.id);
    return ids;
}

TEST_F(Session, PlaybackSequences)
{
    RecorderConfig cfg;
    cfg.answerEnterSearch = false;
    loggedIn(cfg);
    ASSERT_TRUE(rec->waitForCommand(6, 20s, 2));
    int id0 = net->requestId();

    EXPECT_EQ(idsAfter(*rec, [&] { net->RequestSearch(0, 1705000000); }, 7),
              (std::vector<uint32_t>{6, 13, 6, 6, 29, 22, 27}));
    // Each search moves the request id on by one, wrapping at 16: an id0 of 15 gives 0.
    EXPECT_EQ(net->requestId(), (id0 + 1) % 16);
    auto seek = rec->waitForCommand(29, 20s);
    ASSERT_TRUE(seek);
    EXPECT_EQ(seek->payload, (testrec::Bytes{0x40, 0x3c, 0xa0, 0x65}));
    auto speed = rec->waitForCommand(27, 20s);
    EXPECT_EQ(speed->payload, (testrec::Bytes{1, 0, 0, 1}));

    EXPECT_EQ(idsAfter(*rec, [&] { net->PlaySpeed(2); }, 1), (std::vector<uint32_t>{27}));
    // Asking again for the speed already playing sends nothing.
    EXPECT_EQ(idsAfter(*rec, [&] { net->PlaySpeed(2); }, 0), (std::vector<uint32_t>{}));
    // Going from forward to reverse sends four commands, and the reverse speed goes out in id 26
    // instead of 27.
    EXPECT_EQ(idsAfter(*rec, [&] { net->PlaySpeed(-1); }, 4), (std::vector<uint32_t>{23, 6, 29, 26}));
    EXPECT_EQ(rec->waitForCommand(26, 20s)->payload, (testrec::Bytes{0xFF, 0xFF, 0, 1}));
    EXPECT_EQ(idsAfter(*rec, [&] { net->PlaySpeed(-4); }, 1), (std::vector<uint32_t>{26}));
    EXPECT_EQ(rec->waitForCommand(26, 20s)->payload, (testrec::Bytes{0xFC, 0xFF, 0, 1}));
    EXPECT_EQ(idsAfter(*rec, [&] { net->PlaySpeed(0); }, 2), (std::vector<uint32_t>{6, 25}));
    EXPECT_EQ(idsAfter(*rec, [&] { net->PlaySpeed(1); }, 3), (std::vector<uint32_t>{6, 29, 27}));
    EXPECT_EQ(idsAfter(*rec, [&] { net->PlaySpeed(1024); }, 1), (std::vector<uint32_t>{28}));
    EXPECT_EQ(idsAfter(*rec, [&] { net->PlaySpeed(2002); }, 1), (std::vector<uint32_t>{27}));
    EXPECT_EQ(rec->waitForCommand(27, 20s)->payload, (testrec::Bytes{0, 0, 25, 1}));
    // A step seeks the picture after the one on screen.
    std::vector<uint32_t> step = idsAfter(*rec, [&] { net->PlaySpeed(3001); }, 3);
    EXPECT_EQ(std::vector<uint32_t>(step.begin(), step.begin() + std::min<size_t>(3, step.size())),
              (std::vector<uint32_t>{6, 29, 27}));
    // A second step press must leave 3001 as the previous speed.
    net->PlaySpeed(3001);
    EXPECT_EQ(net->searchInfo().ePrevPlaySpeed, 3001);
    // In search mode ExitLive succeeds, sends ids 6, 30 and 6, and puts the speed back to 1000.
    EXPECT_EQ(idsAfter(*rec, [&] { EXPECT_TRUE(net->ExitLive()); }, 3), (std::vector<uint32_t>{6, 30, 6}));
    EXPECT_EQ(net->searchInfo().eNowPlaySpeed, 1000);
}

TEST_F(Session, SearchAnswersReachTheControllerAsCopies)
{
    RecorderConfig cfg;
    loggedIn(cfg);
    net->RequestSearchInfo(15, 3, 0);
    std::unique_lock<std::mutex> lock(reports.m);
    // The wait holds reports.m while checking, and the checks below read under the same lock.
    ASSERT_TRUE(reports.cv.wait_for(lock, 20s, [&] { return !reports.searchAnswers.empty(); }));
    EXPECT_EQ(reports.searchAnswers[0].type, SEARCH_INFO_RANGE);
    // The range answer carries the recorder's configured record start and end as its two values.
    EXPECT_EQ(uint32_t(reports.searchAnswers[0].v1), cfg.recordStart);
    EXPECT_EQ(uint32_t(reports.searchAnswers[0].v2), cfg.recordEnd);
}

// Event-log pages count only while a request is open, and answers wait for
// room on the GUI thread in order, without holding up a stop. A range
// request answered after the pages tells that the link has read them.
TEST_F(Session, EventLogPagesAreBoundedToTheirRequest)
{
    RecorderConfig cfg;
    cfg.historyPageItems = {3, 2};
    loggedIn(cfg);
    // Should the link wait for room without end, room is given at last, so
    // that the test fails rather than hangs.
    net->answerWait = 600s;
    const int fix = net->cmdFixSize(33);
    ASSERT_GT(fix, 8);
    auto page = [&](uint32_t status) {
        // A page's payload is the fixed size of command 33 less 4 bytes, halved for V1. A fixed
        // size of 20 gives 16 bytes in V2 and 8 in V1.
        Bytes payload(size_t(net->cmdV2() ? fix - 4 : (fix - 4) / 2), 0);
        payload[0] = uint8_t(status);
        return net->cmdV2() ? linktest::cmdV2(33, payload) : linktest::cmdV1(33, payload);
    };
    auto answers = [&](int type) {
        std::lock_guard<std::mutex> lock(reports.m);
        return std::count_if(reports.searchAnswers.begin(), reports.searchAnswers.end(),
                             [&](const Reports::Answer& a) { return a.type == type; });
    };
    auto pages = [&] { return answers(SEARCH_INFO_HISTORY); };
    // Twenty pages with status 2, built in whichever command format the link uses.
    Bytes flood;
    for (int i = 0; i < 20; ++i)
        linktest::append(flood, page(2));
    // The range answer comes after everything sent before it, so the page count read afterwards is
    // final for those pages.
    auto readUpToHere = [&] {
        const auto ranges = answers(SEARCH_INFO_RANGE);
        net->RequestSearchInfo(15, SEARCH_KIND_RANGE, 0);
        return linktest::waitFor([&] { return answers(SEARCH_INFO_RANGE) > ranges; }, 20s);
    };
    // While the link reads nothing, the pages are written however long it
    // takes.
    auto floodAside = [&] { return std::async(std::launch::async, [&] { return rec->sendRawAsRead(flood); }); };

    // A recorder that sends pages nobody asked for is not heard.
    ASSERT_TRUE(rec->sendRaw(flood));
    ASSERT_TRUE(readUpToHere());
    EXPECT_EQ(pages(), 0);
    EXPECT_TRUE(log.has("event-log page without a request dropped"));

    // A request takes its pages up to the last one, and no more.
    const Bytes request(16, 0);
    net->RequestHistory(request.data(), request.size());
    // The request must end by itself after its pages, leaving no request open.
    EXPECT_TRUE(linktest::waitFor([&] { return pages() == 2; }, 20s));
    EXPECT_FALSE(net->historyOpen());
    ASSERT_TRUE(rec->sendRaw(flood));
    ASSERT_TRUE(readUpToHere());
    EXPECT_EQ(pages(), 2);

    // Closing the window ends an open request.
    net->RequestHistory(request.data(), request.size());
    net->EndHistory();
    ASSERT_TRUE(readUpToHere());
    EXPECT_EQ(pages(), 2);

    // With no room on the GUI thread the answers wait, then come in order.
    reports.room = false;
    int asked = reports.roomAsked;
    // Counts the answers already received, so the first answer after them can be checked to be a
    // whole page.
    const size_t waiting = [&] {
        std::lock_guard<std::mutex> lock(reports.m);
        return reports.searchAnswers.size();
    }();
    net->RequestHistory(request.data(), request.size());
    auto written = floodAside();
    ASSERT_TRUE(linktest::waitFor([&] { return reports.roomAsked > asked; }, 20s));
    EXPECT_EQ(pages(), 2);
    reports.room = true;
    // Giving room must let at least two more pages through and close the request.
    EXPECT_TRUE(linktest::waitFor([&] { return pages() >= 4 && !net->historyOpen(); }, 20s));
    ASSERT_EQ(written.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(written.get());
    ASSERT_TRUE(readUpToHere());
    {
        std::lock_guard<std::mutex> lock(reports.m);
        ASSERT_GT(reports.searchAnswers.size(), waiting);
        EXPECT_EQ(reports.searchAnswers[waiting].type, SEARCH_INFO_HISTORY);
        // The page's data keeps the payload size it was sent with.
        EXPECT_EQ(reports.searchAnswers[waiting].data.size(), size_t(fix - 4) / (net->cmdV2() ? 1 : 2));
    }
    // A stop ends the wait for room.
    reports.room = false;
    asked = reports.roomAsked;
    net->RequestHistory(request.data(), request.size());
    written = floodAside();
    ASSERT_TRUE(linktest::waitFor([&] { return reports.roomAsked > asked; }, 20s));
    // The stop runs on its own thread, so a stop that stayed stuck behind the wait for room cannot
    // hang the test.
    auto stopped = std::async(std::launch::async, [&] { net->StopThread(); });
    const bool ended = stopped.wait_for(20s) == std::future_status::ready;
    // Room is given back only after the 20 s check, so the stop and the flood can finish even if
    // the stop did not end the wait by itself.
    reports.room = true;
    stopped.wait();
    written.wait();
    EXPECT_TRUE(ended) << "the stop did not end the wait for room on the GUI thread";
    EXPECT_TRUE(net->isThreadExitDone());
}

TEST_F(Session, AudioOfTheRequestedChannelOnly)
{
    RecorderConfig cfg;
    cfg.modelId = 1;  // IMA ADPCM with a 16-byte header
    cfg.streamVideo = false;
    startRecorder(cfg);
    connect();
    ASSERT_EQ(rec->waitForLogin(20s), LoginResult::Accepted);
    std::this_thread::sleep_for(200ms);
    // Without a request for an audio channel, nothing reaches the audio queue.
    EXPECT_EQ(audioQ.tryGetReadBuffer(), nullptr);
    net->RequestAudioCh(2);
    ASSERT_TRUE(rec->waitUntil([](const testrec::RecorderStatus& s) { return s.audioFrames >= 3; }, 20s));
    tag_FrameA_Orgin* a = nullptr;
    ASSERT_TRUE(linktest::waitFor([&] { return (a = audioQ.tryGetReadBuffer()) != nullptr; }, 20s));
    EXPECT_EQ(a->dwLength, 1024u);  // 512 samples per block
    int16_t peak = 0;
    for (uint32_t i = 0; i < a->dwLength / 2; ++i)
        peak = std::max<int16_t>(peak, int16_t(a->bufAudio[2 * i] | a->bufAudio[2 * i + 1] << 8));
    EXPECT_GT(peak, 4000);  // the recorder's tone
}

}  // namespace
