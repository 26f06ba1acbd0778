// The DDNS lookup: request frames, answer reading, and lookups through the
// test DDNS server that lead both link kinds to their device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "LinkTestUtil.h"
#include "device/TestDdnsServer.h"
#include "device/TestDevice.h"
#include "link/CDDNS.h"
#include "link/CNetwork.h"
#include "link/NxNet.h"
#include "output/RingBuffer.h"
#include "platform/Log.h"
#include "recorder/BacklogFiller.h"
#include "recorder/TestRecorder.h"

using namespace std::chrono_literals;
using testdev::Bytes;
using testdev::DdnsAnswer;
using testdev::DdnsConfig;
using testdev::TestDdnsServer;

namespace {

using linktest::waitFor;

TEST(DdnsFrames, RequestInBothFormats)
{
    CDDNS d;
    uint8_t out[128];
    d.InitDDNS("a-very-long-ddns-identifier", "127.0.0.1", 2000);
    // The id is cut to its first 19 characters, so its terminator lands at field index 19, checked
    // below.
    EXPECT_STREQ(d.webcode(), "a-very-long-ddns-id");  // cut to 19 characters
    // A first-format request is 92 bytes: an 8-byte head, 40 body bytes each followed by 0xFF (80
    // bytes, offsets 8 to 87), and a 4-byte tail at 88.
    ASSERT_EQ(d.buildRequest(out, sizeof out), 92);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x00, 0x00, 0xAD, 0xC2, 0x61, 0xFF, 0x00, 0xFF}));
    EXPECT_EQ(Bytes(out + 88, out + 92), (Bytes{0x00, 0x00, 0x01, 0xB4}));
    // Every second byte from offset 9 on is the 0xFF filler, so body field i sits at offset 8 +
    // 2*i.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(out[9 + 2 * i], 0xFF) << i;
    EXPECT_EQ(out[8], 'a');
    EXPECT_EQ(out[8 + 2 * 19], 0);                 // the id's terminator
    EXPECT_EQ(out[8 + 2 * 32], 0x03);              // 65795: 03 01 01 00
    // Field index 36 holds the low byte of 553, stored little-endian as the comment shows.
    EXPECT_EQ(out[8 + 2 * 36], 553 & 0xFF);        // 553: 29 02 00 00
    // Passing CDDNS::kV2Port as the server port is what switches buildRequest to the second
    // format.
    d.InitDDNS("abc", "127.0.0.1", CDDNS::kV2Port);
    // The second format is 52 bytes: an 8-byte head, 40 body bytes without filler, and "NEND" at
    // 48.
    ASSERT_EQ(d.buildRequest(out, sizeof out), 52);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x00, 0x00, 0xAD, 0xC3, 0x61, 0x00, 0x00, 0x00}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 48), 4), "NEND");
    // The same two numbers as in the first format, now plain at body offsets 32 and 36, that is 8
    // + 32 = 40 and 8 + 36 = 44.
    EXPECT_EQ(Bytes(out + 40, out + 48), (Bytes{0x03, 0x01, 0x01, 0x00, 0x29, 0x02, 0x00, 0x00}));
}

TEST(DdnsFrames, AnswersAreReadOnlyWhenWhole)
{
    // The malformed answers below would log; the sink swallows those lines until it is restored at
    // the end.
    auto old = setLogSink([](const std::string&) {});
    char ip[64];
    int port = 0;
    for (bool v2 : {false, true}) {
        DdnsConfig cfg;
        cfg.deviceIp = "192.168.0.1";
        cfg.devicePort = 2000;
        // An answer framed with id 98 is accepted, while the same payload under id 99 further down
        // is rejected.
        Bytes good = TestDdnsServer::frame(98, TestDdnsServer::answerPayload(cfg), v2);
        ASSERT_TRUE(CDDNS::frameComplete(good.data(), int(good.size())));
        // One byte short of the tail is not a whole frame, so nothing may be read from it.
        EXPECT_FALSE(CDDNS::frameComplete(good.data(), int(good.size()) - 1));
        ASSERT_TRUE(CDDNS::readAnswer(good.data(), int(good.size()), ip, sizeof ip, &port)) << v2;
        EXPECT_STREQ(ip, "192.168.0.1");
        EXPECT_EQ(port, 2000);
        // Either tail ends a frame of either head.
        Bytes otherTail = good;
        const uint8_t kV1Tail[4] = {0x00, 0x00, 0x01, 0xB4};
        // A second-format frame gets the first-format tail and a first-format frame gets "NEND",
        // so the tail check does not depend on which head the frame has.
        std::memcpy(otherTail.data() + otherTail.size() - 4, v2 ? kV1Tail : reinterpret_cast<const uint8_t*>("NEND"), 4);
        ASSERT_TRUE(CDDNS::frameComplete(otherTail.data(), int(otherTail.size()))) << v2;
        port = 0;
        ASSERT_TRUE(CDDNS::readAnswer(otherTail.data(), int(otherTail.size()), ip, sizeof ip, &port)) << v2;
        EXPECT_EQ(port, 2000);
        // Each bad payload is framed correctly, so the rejection comes from reading the answer
        // itself, not from the frame.
        for (DdnsAnswer bad : {DdnsAnswer::Short, DdnsAnswer::NoTerminator, DdnsAnswer::PortZero}) {
            cfg.answer = bad;
            Bytes f = TestDdnsServer::frame(98, TestDdnsServer::answerPayload(cfg), v2);
            EXPECT_FALSE(CDDNS::readAnswer(f.data(), int(f.size()), ip, sizeof ip, &port)) << int(bad) << v2;
        }
        Bytes wrongId = TestDdnsServer::frame(99, TestDdnsServer::answerPayload(DdnsConfig{}), v2);
        EXPECT_FALSE(CDDNS::readAnswer(wrongId.data(), int(wrongId.size()), ip, sizeof ip, &port));
    }
    // Three set bytes followed by zeros carry neither a known head nor a tail.
    const uint8_t notAFrame[16] = {1, 2, 3};
    EXPECT_FALSE(CDDNS::readAnswer(notAFrame, sizeof notAFrame, ip, sizeof ip, &port));
    setLogSink(old);
}

// ---------------------------------------------------------------------------
// Lookups

class DdnsLookup : public ::testing::Test {
protected:
    // Link threads are stopped first, and only then are the server, device and recorder torn down.
    void TearDown() override
    {
        for (auto& l : links)
            l->StopThread();
        links.clear();
        server.reset();
        if (dev)
            dev->stop();
        if (rec)
            rec->stop();
    }
    // Returns false when the server cannot start; the tests treat that as a reason to skip.
    bool startServer(DdnsConfig cfg, bool onV2Port = false)
    {
        server = std::make_unique<TestDdnsServer>(cfg);
        return onV2Port ? server->startOnV2Port() : server->start();
    }
    // A second-device link that looks its device up through the server.
    CNetwork* deviceLink(const std::string& server, int port, const std::function<void(CDDNS&)>& tune = {})
    {
        auto net = std::make_unique<CNetwork>();
        net->setAppController(&reports);
        net->setNetInfo(1, "0.0.0.0", "lumo-1", "1234", 1, server.c_str(), port, "", 1);
        // The tune callback runs before CreateThread, so timing changes are in place before the
        // lookup begins.
        if (tune)
            tune(net->ddns());
        net->CreateThread();
        links.push_back(std::move(net));
        // links holds the CoNetwork base type, so the pointer is cast back to the CNetwork it was
        // created as.
        return static_cast<CNetwork*>(links.back().get());
    }

    linktest::LogCapture log;
    linktest::Reports reports;
    std::unique_ptr<TestDdnsServer> server;
    std::unique_ptr<testdev::TestDevice> dev;
    std::unique_ptr<testrec::TestRecorder> rec;
    std::vector<std::unique_ptr<CoNetwork>> links;
};

TEST_F(DdnsLookup, SecondDeviceFoundInV1AndV2)
{
    testdev::DeviceConfig devCfg;
    devCfg.webCode = "lumo-1";  // the DDNS id is also the device's web code
    dev = std::make_unique<testdev::TestDevice>(devCfg);
    ASSERT_TRUE(dev->start(0));
    for (bool v2 : {false, true}) {
        DdnsConfig cfg;
        cfg.v2 = v2;
        cfg.devicePort = dev->port();
        // The server sends the answer in pieces of 3, 9 and 20 bytes, so the link must keep
        // reading until the frame is complete.
        cfg.answerPieces = {3, 9, 20};  // the answer comes in pieces
        if (!startServer(cfg, v2))
            GTEST_SKIP() << "no loopback address free on port 17000";
        CNetwork* net = deviceLink(server->address(), server->port());
        // The device outlives both passes, so its login count is 1 after the first-format pass and
        // 2 after the second.
        ASSERT_TRUE(dev->waitUntil([&](const testdev::DeviceStatus& s) { return s.logins == (v2 ? 2 : 1); }, 20s));
        EXPECT_EQ(net->_siteInfo().dvrPort, dev->port());
        EXPECT_STREQ(net->_siteInfo().dvrip, "127.0.0.1");
        // A new server is started for each pass, so it has seen exactly one request.
        ASSERT_EQ(server->requests().size(), 1u);
        EXPECT_EQ(server->requests()[0].size(), v2 ? 52u : 92u);
        EXPECT_GT(reports.connectSteps.load(), 0);  // the "DDNS" progress line
        net->StopThread();
    }
}

TEST_F(DdnsLookup, RecorderFoundInV1AndV2WithItsSteps)
{
    testrec::RecorderConfig rc;
    rc.streamVideo = false;
    rc.streamAudio = false;
    rec = std::make_unique<testrec::TestRecorder>(rc);
    ASSERT_TRUE(rec->start(0));
    for (bool v2 : {false, true}) {
        DdnsConfig cfg;
        cfg.v2 = v2;
        cfg.devicePort = rec->port();
        if (!startServer(cfg, v2))
            GTEST_SKIP() << "no loopback address free on port 17000";
        linktest::Reports steps;
        auto nx = std::make_unique<NxNet>();
        nx->setAppController(&steps);
        nx->setViewPointer(&steps);
        nx->setNetInfo(1, "", "h-recorder", "1234", 1, server->address().c_str(), server->port(), "admin", 2);
        nx->CreateThread();
        EXPECT_TRUE(rec->waitUntil([&](const testrec::RecorderStatus& s) { return s.connections == (v2 ? 2 : 1); },
                                   5s));
        ASSERT_TRUE(steps.waitStatus(NET_CONNECT_REQ, 20s));
        std::vector<int> want = {NET_DDNS_CONNECT_REQ, NET_DDNS_SERVER_OK, NET_DDNS_INFO_OK, NET_CONNECT_REQ};
        std::vector<int> got = steps.statusList();
        // Only the first four steps are compared; any later ones are cut off.
        got.resize(std::min(got.size(), want.size()));
        EXPECT_EQ(got, want) << v2;
        {
            std::lock_guard<std::mutex> lock(steps.m);
            // The first info line reported is the DDNS server's address.
            EXPECT_EQ(steps.infos[0], server->address());
        }
        EXPECT_EQ(nx->_siteInfo().dvrPort, rec->port());
        ASSERT_TRUE(server->waitForRequests(1, 20s));
        EXPECT_EQ(server->requests()[0].size(), v2 ? 52u : 92u);
        nx->StopThread();
    }
}

TEST_F(DdnsLookup, RecorderReportsFailedSteps)
{
    DdnsConfig shortAnswer;
    shortAnswer.answer = DdnsAnswer::Short;
    ASSERT_TRUE(startServer(shortAnswer));
    // Port 1 has no listener, so the lookup fails at the server step; the real server answers too
    // short, so it fails one step later.
    for (int port : {1, int(server->port())}) {
        linktest::Reports steps;
        NxNet nx;
        nx.setViewPointer(&steps);
        nx.setNetInfo(1, "", "g1", "1234", 1, "127.0.0.1", port, "admin", 2);
        nx.CreateThread();
        int last = port == 1 ? NET_DDNS_SERVER_FAIL : NET_DDNS_INFO_FAIL;
        EXPECT_TRUE(steps.waitStatus(last, 20s));
        // After either failure the link thread ends by itself, without a StopThread call.
        EXPECT_TRUE(waitFor([&] { return nx.isThreadExitDone(); }, 20s));
        std::vector<int> want = port == 1 ? std::vector<int>{NET_DDNS_CONNECT_REQ, NET_DDNS_SERVER_FAIL}
                                          : std::vector<int>{NET_DDNS_CONNECT_REQ, NET_DDNS_SERVER_OK, NET_DDNS_INFO_FAIL};
        EXPECT_EQ(steps.statusList(), want);
    }
}

TEST_F(DdnsLookup, FailuresEndTheLinkWithTheirState)
{
    struct Case {
        DdnsConfig cfg;
        uint32_t state;
        const char* log;
    };
    DdnsConfig wrongGreeting, close, portZero, silent, trickle;
    // A greeting id of 41 is not accepted, so the lookup ends at the server step.
    wrongGreeting.greetingId = 41;
    // One byte at a time: each byte would restart a wait, the deadline
    // stays where it is.
    trickle.answerPieces.assign(60, 1);
    trickle.pieceDelayMs = 25;
    // 60 one-byte pieces 25 ms apart take about 1500 ms, well past the 600 ms deadline set below.
    trickle.devicePort = 9;  // a whole answer would be a success
    close.answer = DdnsAnswer::Close;
    portZero.answer = DdnsAnswer::PortZero;
    silent.answer = DdnsAnswer::None;
    for (const Case& c : {Case{wrongGreeting, NET_DDNS_SERVER_FAIL, ""},
                          Case{close, NET_DDNS_INFO_FAIL, "ddns connection closed"},
                          Case{portZero, NET_DDNS_INFO_FAIL, "ddns answer without a port"},
                          Case{silent, NET_DDNS_INFO_FAIL, "ddns login timeout"},
                          Case{trickle, NET_DDNS_INFO_FAIL, "ddns login timeout"}}) {
        ASSERT_TRUE(startServer(c.cfg));
        // answerDeadlineMs of 600 keeps the silent and trickling cases short.
        CNetwork* net = deviceLink(server->address(), server->port(), [](CDDNS& d) { d.timing.answerDeadlineMs = 600; });
        // Every case ends the thread by itself; the state it leaves behind names the step that
        // failed.
        EXPECT_TRUE(waitFor([&] { return net->isThreadExitDone(); }, 20s));
        EXPECT_EQ(net->state(), c.state) << c.log;
        EXPECT_TRUE(log.has(c.log)) << c.log;
        // The next case starts its own server with its own config.
        server.reset();
    }
    // No server at all.
    CNetwork* net = deviceLink("127.0.0.1", 1);
    EXPECT_TRUE(waitFor([&] { return net->isThreadExitDone(); }, 20s));
    EXPECT_EQ(net->state(), uint32_t(NET_DDNS_SERVER_FAIL));
}

TEST_F(DdnsLookup, StopEndsEveryWait)
{
    // The blocked listener gives step 0 a port where the connect wait never completes.
    testrec::BlockedListener blocked;
    ASSERT_TRUE(blocked.ok());
    DdnsConfig noGreeting, noAnswer;
    noGreeting.greet = false;
    noAnswer.answer = DdnsAnswer::None;
    // Connect wait, greeting wait, answer wait.
    for (int step = 0; step < 3; ++step) {
        std::string addr = "127.0.0.1";
        int port = blocked.port();
        // Steps 1 and 2 use a server that either never greets or never answers, to hold the
        // greeting wait and the answer wait.
        if (step > 0) {
            ASSERT_TRUE(startServer(step == 1 ? noGreeting : noAnswer));
            port = server->port();
        }
        // Each wait lasts a minute of its own.
        CNetwork* net = deviceLink(addr, port, [](CDDNS& d) {
            d.timing.connectWaits = 120;
            d.timing.greetingMs = 60000;
            d.timing.answerDeadlineMs = 60000;
        });
        // Each branch waits until the link has reached the wait under test: a connect step
        // reported, a connection made, or a request received.
        if (step == 0)
            ASSERT_TRUE(linktest::waitFor([&] { return reports.connectSteps > 0; }, 20s)) << step;
        else if (step == 1)
            ASSERT_TRUE(linktest::waitFor([&] { return server->connections() > 0; }, 20s)) << step;
        else
            ASSERT_TRUE(server->waitForRequests(1, 20s)) << step;
        // The thread is still running, which shows the link is still inside the wait when the stop
        // is issued.
        EXPECT_FALSE(net->isThreadExitDone()) << step;
        auto t0 = std::chrono::steady_clock::now();
        net->StopThread();
        // Ten seconds is far below the 60 s each wait would last, so only the stop can have ended
        // it.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << step << ": far sooner than the wait would end";
        // "ExitThread..." shows the thread was left through its exit path.
        EXPECT_TRUE(log.has("ExitThread...")) << step;
        server.reset();
    }
}

}  // namespace
