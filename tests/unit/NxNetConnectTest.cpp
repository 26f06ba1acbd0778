// Connecting over loopback: refused, unanswered, stopped while waiting, and a
// peer that goes away.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "LinkTestUtil.h"
#include "link/NxNet.h"
#include "platform/Log.h"
#include "recorder/BacklogFiller.h"

using namespace linktest;
using namespace std::chrono_literals;

namespace {

// Binds a loopback TCP socket with port zero (from the value-initialised address) so the kernel
// picks a free port, then reads that port back through getsockname and returns the listening
// descriptor.
int listenOn(int backlog, int* port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, backlog);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// The one Reports object serves as both app controller and view, so every status the link raises
// lands in one list; TearDown stops the worker even when an assertion ended the test early.
class Connect : public ::testing::Test {
protected:
    void SetUp() override
    {
        net.setAppController(&reports);
        net.setViewPointer(&reports);
    }
    void TearDown() override
    {
        net.StopThread();
    }
    void start(int port)
    {
        // Points the link at loopback on the given port; CreateThread then starts the worker that
        // makes the connection.
        net.setNetInfo(0, "127.0.0.1", "", "pw", port, "", 2000, "admin", 2);
        net.CreateThread();
    }
    LogCapture log;
    Reports reports;
    NxNet net;
};

TEST_F(Connect, RefusedPortGivesStatus8)
{
    int port = 0;
    int fd = listenOn(1, &port);
    // The port was just handed out, so a connect to it is refused rather than left unanswered.
    close(fd);  // nothing listens there now
    start(port);
    ASSERT_TRUE(reports.waitStatus(NET_CONNECT_FAIL, 20s));
    net.StopThread();
    EXPECT_FALSE(net.IsConnectDVR());
    // The request status comes before the failure, so the link did try before giving up.
    EXPECT_EQ(reports.statusList().front(), NET_CONNECT_REQ);
}

TEST_F(Connect, UnansweredHandshakeTimesOutAfterFifteenAttempts)
{
    testrec::BlockedListener blocked;  // handshakes are never answered
    ASSERT_TRUE(blocked.ok());
    start(blocked.port());
    ASSERT_TRUE(reports.waitStatus(NET_CONNECT_FAIL, 60s));
    EXPECT_TRUE(log.has("SELECT TIMEOUT~~~~~~~~~ 0"));
    EXPECT_TRUE(log.has("Timeout"));
    // The link is expected to make exactly 15 connect steps before it reports failure.
    EXPECT_EQ(reports.connectSteps.load(), 15);
}

TEST_F(Connect, StopDuringTheWaitEndsIt)
{
    testrec::BlockedListener blocked;
    ASSERT_TRUE(blocked.ok());
    start(blocked.port());
    // Stopping only once the request is reported means the stop lands while the worker waits on
    // the handshake; the missing "Timeout" line shows the stop ended that wait, not the timer.
    ASSERT_TRUE(reports.waitStatus(NET_CONNECT_REQ, 20s));
    net.StopThread();
    EXPECT_TRUE(net.isThreadExitDone());
    EXPECT_TRUE(log.has("ExitThread..."));
    EXPECT_FALSE(log.has("Timeout\n"));
    EXPECT_TRUE(log.has("stopthread ok"));
}

TEST_F(Connect, PeerCloseIsNoticed)
{
    int port = 0;
    int lfd = listenOn(4, &port);
    start(port);
    // Accepting completes the handshake from our side; closing this peer later is what the link's
    // receive pump must notice.
    int peer = accept(lfd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(linktest::waitFor([&] { return net.IsConnectDVR(); }, 20s));
    close(peer);
    EXPECT_TRUE(linktest::waitFor([&] { return !net.IsConnectDVR(); }, 20s));
    EXPECT_TRUE(log.has("Disconnect(TcpReceivePump)"));
    close(lfd);
}

TEST_F(Connect, PortOutOfRangeFailsInsteadOfWrapping)
{
    start(104185);  // would be 38649 cut to 16 bits
    ASSERT_TRUE(reports.waitStatus(NET_CONNECT_FAIL, 20s));
    EXPECT_TRUE(log.has("port 104185 out of range"));
    // No request status at all means the port is refused before any connect is tried.
    for (int s : reports.statusList())
        EXPECT_NE(s, NET_CONNECT_REQ);
}

// A resolver that never answers holds up neither the stop nor the worker's
// exit; the link says it is resolving meanwhile.
TEST_F(Connect, StopDuringAHostLookupThatNeverAnswers)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    // The resolver counts its calls and blocks until release fires, then reports the lookup as
    // failed.
    HostLookup::setResolver([released, &calls](const std::string& host, in_addr*) {
        ++calls;
        released.wait();
        return false;
    });
    net.setNetInfo(0, "recorder.test", "", "pw", 9000, "", 2000, "admin", 2);
    net.CreateThread();
    EXPECT_TRUE(linktest::waitFor([&] { return net.isResolving(); }, 20s));
    // Should the stop wait for the lookup, the lookup is let go after a
    // while, so that the test fails rather than hangs.
    auto stopped = std::async(std::launch::async, [&] { net.StopThread(); });
    const bool ended = stopped.wait_for(20s) == std::future_status::ready;
    // The resolver is cleared before the blocked call is let go, so no later lookup can block
    // again; stopped.wait then collects the stop whichever way it ended.
    HostLookup::setResolver({});
    release.set_value();
    stopped.wait();
    EXPECT_TRUE(ended) << "the stop waited for the lookup";
    EXPECT_TRUE(net.isThreadExitDone());
    EXPECT_FALSE(net.isResolving());
    EXPECT_EQ(calls.load(), 1);
}

TEST(LinkLifecycle, StopWithoutThreadAndSiteFields)
{
    NxNet net;
    net.StopThread();  // never started: returns at once
    EXPECT_TRUE(net.isThreadExitDone());
    net.setNetInfo(0, "host", "0123456789ABCDEFGHIJ", "0123456789abcdef", 9000, "ddns", 17000,
                   "uuuuuuuuuuuuuuuu", 2);
    // The test expects the password and user id cut from 16 characters to 15, the DDNS id cut from
    // 20 to 16, an empty DDNS address, and 17000 stored as a DDNS port of 2000.
    tagTSiteInfo s = net._siteInfo();
    EXPECT_STREQ(s.userPass, "0123456789abcde");
    EXPECT_STREQ(s.userId, "uuuuuuuuuuuuuuu");
    EXPECT_STREQ(s.ddnsId, "0123456789ABCDEF");
    EXPECT_STREQ(s.ddnsIp, "");
    EXPECT_EQ(s.dvrPort, 9000);
    EXPECT_EQ(s.ddnsPort, 2000);
    EXPECT_EQ(s.nModelNum, 2);
}

}  // namespace
