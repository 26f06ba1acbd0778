// Recorder link: object, worker thread, connection and send ring.
#include "link/NxNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>


#include "decode/CFFmpeg.h"
#include "link/AESCrypt.h"
#include "link/INetController.h"
#include "link/INetView.h"
#include "output/RingBuffer.h"
#include "platform/Crypto.h"
#include "platform/Log.h"

#include "link/NxWire.h"

using namespace nxwire;

// Set to 0, no audio channel, by both the constructor and resetForTest.
std::atomic<int> g_requestAudioCh{0};

// ---------------------------------------------------------------------------
// Object

NxNet::NxNet()
    : _recv_buf(new uint8_t[kBufSize]),
      _save_buf(new uint8_t[kBufSize + kBufMargin]()),
      _sendQ(new uint8_t[kSendQSize]()),
      m_decodePool([this](DecodePool::Job& job) { decodeJob(job); },
                   [this](DecodePool::Job& job) { dropJob(job); })
{
    std::memset(&_netInfo, 0, sizeof _netInfo);
    // Each channel's gate starts at 10 rather than 0, so no channel begins by waiting for a key
    // frame.
    std::memset(_netInfo.bFirstDecoding, 10, sizeof _netInfo.bFirstDecoding);
    g_requestAudioCh = 0;
    currentDisplayCh = 0;
    hClientSocket = -1;
    m_bConnect = false;
    ucThreadExit = 0;
    pacingClock = [] {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        // Milliseconds of the time of day modulo 100,000 s; e.g. tv_sec 1234567 and tv_usec 250000
        // give 34567 * 1000 + 250 = 34567250, and the value wraps to 0 every 100,000,000 ms.
        return uint32_t((tv.tv_sec % 100000) * 1000 + tv.tv_usec / 1000);
    };
    InitVar();
}

NxNet::~NxNet()
{
    // The worker is joined before the socket is closed, so the socket is not closed under a
    // running pump.
    StopThread();
    CloseSocket();
    vlog("NxNet dealloc");
}

void NxNet::InitVar()
{
    _sendWriteQ = 0;
    _sendReadQ = 0;
    std::memset(_cmd_fixsize, 0, sizeof _cmd_fixsize);
    _cmd_fixsize[1] = 4096;
    _bCmdV2 = 0;
    _start_frame_code = 0;
    _pk.speed = 30.0f;
    _eNowCmd = -1;
    _recvedSize = 0;
    _readOffset = 0;
    _saveOffset = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_reqLock);
        _request_id = 0;
    }
    _nowHeaderID = 0;
    _eNetProgress = 0;
    _neededSize = 4;
    _eNetMode = 0;
    _connectProbeLong = false;
}

void NxNet::resetForTest()
{
    // Queued decode jobs are cancelled first, so that no decoding thread works on state that this
    // reset clears.
    m_decodePool.cancel();
    m_lostChannels = 0;
    for (auto& waits : m_decodeWaitsKey)
        waits = false;
    CloseSocket();
    ucThreadExit = 0;
    std::memset(&_netInfo, 0, sizeof _netInfo);
    std::memset(_netInfo.bFirstDecoding, 10, sizeof _netInfo.bFirstDecoding);
    {
        std::lock_guard<std::mutex> lock(m_dvrLock);
        _dvr = TDvrInfo{};
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_reqLock);
        _searchInfo = NetSearchInfo{};
        currentDisplayCh = 0;
        m_keyOnlyLive = false;
        forgetPositions();
    }
    set_siteInfo(tagTSiteInfo{});
    g_requestAudioCh = 0;
    m_dwState = 0;
    m_echoCount = 0;
    m_echoTotal = 0;
    m_cmddata_send_ok_count = 0;
    m_cmddata_send_req_count = 0;
    m_pendingDiscontinuity = false;
    m_historyOpen = false;
    m_loggedIn = false;
    m_watch = WorkerWatch{};
    m_videoLoss = 0;
    m_unasked = 0;
    for (auto& r : m_roundTrips.samples)
        r = 0;
    {
        std::lock_guard<std::mutex> lock(m_askedLock);
        m_asked.clear();
        m_askedLive = 0;
    }
    bIsFirstVideoData = false;
    _pk = tagNxPacket{};
    deleteADecoder();
    InitVar();
}

void NxNet::setSocketForTest(int fd, bool isConnected)
{
    hClientSocket = fd;
    m_bConnect = isConnected;
}

TDvrInfo NxNet::_dvrInfo() const
{
    std::lock_guard<std::mutex> lock(m_dvrLock);
    return _dvr;
}

NetSearchInfo NxNet::searchInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_reqLock);
    return _searchInfo;
}

int NxNet::requestId() const
{
    std::lock_guard<std::recursive_mutex> lock(m_reqLock);
    return _request_id;
}

int NxNet::getMaxCh() const
{
    std::lock_guard<std::mutex> lock(m_dvrLock);
    return _dvr.maxch;
}

void NxNet::setNetStatus(int status, const std::string& info)
{
    // The state is stored before the view is told, so a view that reads state() during the call
    // sees the new value.
    m_dwState = uint32_t(status);
    if (m_pView)
        m_pView->setNetStatus(status, info);
}

// ---------------------------------------------------------------------------
// Worker thread and connection

void NxNet::ThreadHandler()
{
    m_bIsThreadExitSuccess = false;
    // DDNS is asked only when the site uses it; a failed lookup or connect skips the loop and goes
    // straight to CloseSocket.
    if ((!_siteInfo().bUseDDNS || lookUpDDNS()) && ConnectDVR()) {
        while (!stopRequested()) {
            TcpSendPump();
            // With no socket, as after failConnection, the loop idles in 2 ms sleeps until a stop
            // is asked; nothing here connects again.
            if (hClientSocket < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            pollfd pfd{hClientSocket, POLLIN, 0};
            // POLLOUT is asked only while the ring holds unsent bytes; the 2 ms timeout keeps the
            // stop flag, liveness and steps checked while idle.
            if (_sendReadQ.load() != _sendWriteQ.load())
                pfd.events |= POLLOUT;
            int r = ::poll(&pfd, 1, 2);
            // Hang-up and error are passed to the receive pump too, since poll reports them even
            // when POLLIN is not set.
            if (r > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR)))
                TcpReceivePump();
            // The receive pump may have closed the socket, so the watch and steps run only while
            // it is still open.
            if (hClientSocket >= 0) {
                watchLiveness();
                tickSteps();
            }
        }
    }
    CloseSocket();
    vlog("NxNet THREAD EXIT H.264");
}

// Asks the DDNS server for the recorder's address and port, reporting each
// step; the answer replaces the site's address and port.
bool NxNet::lookUpDDNS()
{
    setNetStatus(NET_DDNS_CONNECT_REQ, m_DDNS.ddnsIp());
    if (!m_DDNS.ConnectToDDns(_pMain)) {
        setNetStatus(NET_DDNS_SERVER_FAIL);
        return false;
    }
    setNetStatus(NET_DDNS_SERVER_OK);
    if (!m_DDNS.LoginToDDns()) {
        setNetStatus(NET_DDNS_INFO_FAIL);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_siteLock);
        std::memset(_site.dvrip, 0, sizeof _site.dvrip);
        // At most size - 1 bytes are copied into the cleared field, so the address stays
        // terminated when the DDNS answer is longer.
        std::memcpy(_site.dvrip, m_DDNS.dvrIp(), strnlen(m_DDNS.dvrIp(), sizeof _site.dvrip - 1));
        _site.dvrPort = m_DDNS.dvrPort();
    }
    m_bConnectDDns = true;
    setNetStatus(NET_DDNS_INFO_OK);
    return true;
}

bool NxNet::ConnectDVR()
{
    tagTSiteInfo site = _siteInfo();
    {
        std::lock_guard<std::mutex> lock(m_dvrLock);
        // Written under m_dvrLock because the GUI thread reads copies of _dvr.
        _dvr.model_org = site.nModelNum;
    }
    // Each failure path reports NET_CONNECT_FAIL, closes any socket already opened and answers
    // false.
    auto fail = [this] {
        setNetStatus(NET_CONNECT_FAIL);
        CloseSocket();
        return false;
    };
    if (site.dvrPort < 1 || site.dvrPort > 65535) {
        vlogFailure("port %d out of range", int(site.dvrPort));
        return fail();
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(site.dvrPort));
    HostLookup::Result found = lookupHost(site.dvrip, &addr.sin_addr);
    // Stopped means the link was told to stop during the lookup; it fails without a log line.
    if (found == HostLookup::Result::Stopped)
        return fail();
    if (found == HostLookup::Result::Failed) {
        vlogFailure("host %s not found", site.dvrip);
        return fail();
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    std::string addrText = text;
    setNetStatus(NET_CONNECT_REQ, addrText);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail();
    hClientSocket = fd;

    int flags = fcntl(fd, F_GETFL, 0);
    // Non-blocking, so connect returns at once and the wait below can watch the stop flag.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // The status line follows the connect, also when it needs no wait.
        if (_pMain)
            _pMain->DisplayConnectStr(addrText, site.dvrPort, "DVR", 0);
        m_bConnect = true;
        onConnected();
        setNetStatus(NET_CONNECT_OK);
        return true;
    }
    if (errno != EINPROGRESS && errno != EWOULDBLOCK && errno != EAGAIN)
        return fail();

    // counter drops once per timed-out attempt and the loop fails below 0: 15 attempts of half a
    // second, about 7.5 s, with the status line shown again for each.
    for (int counter = 14;; ) {
        if (_pMain)
            _pMain->DisplayConnectStr(addrText, site.dvrPort, "DVR", 0);
        int ready = 0;
        // Half a second per attempt, in slices that watch the stop flag.
        for (int slice = 0; slice < 10 && ready == 0 && !stopRequested(); ++slice) {
            pollfd pfd{fd, POLLIN | POLLOUT, 0};
            ready = ::poll(&pfd, 1, 50);
            // EINTR counts as no event, so a signal does not end the attempt.
            if (ready < 0 && errno == EINTR)
                ready = 0;
        }
        if (ready > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            // Readiness alone is not success: SO_ERROR tells whether the connect completed or was
            // refused.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
                m_bConnect = true;
                onConnected();
                return true;
            }
            return fail();
        }
        if (ready < 0) {
            vlogFailure("SELECT ERROR~~~~~~~~~");
            return fail();
        }
        // The counter drops only when no stop was asked; a stop seen here fails at once.
        if (!stopRequested()) {
            vlog("SELECT TIMEOUT~~~~~~~~~ %d", counter);
            --counter;
        }
        if (stopRequested()) {
            vlogFailure("ExitThread...");
            return fail();
        }
        if (counter < 0) {
            vlogFailure("Timeout");
            return fail();
        }
    }
}

void NxNet::CloseSocket()
{
    if (hClientSocket >= 0) {
        vlog("CloseSocket()\n");
        // Linger on with a zero timeout makes close reset the connection instead of waiting for
        // unsent data.
        linger lg{1, 0};
        setsockopt(hClientSocket, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        ::shutdown(hClientSocket, SHUT_RDWR);
        ::close(hClientSocket);
    }
    // Done even when no socket was open, so m_bConnect is always false afterwards.
    hClientSocket = -1;
    m_bConnect = false;
}

// A connection that broke after it was up: close it so the watchdog sees it.
void NxNet::failConnection(const char* why)
{
    vlogFailure("%s", why);
    CloseSocket();
    // A frame cut by the loss is not kept.
    resetParser();
    setNetStatus(NET_CONNECT_FAIL);
}

// ---------------------------------------------------------------------------
// Send ring

bool NxNet::WriteToSendQ(const uint8_t* frame, int n)
{
    // Writers serialise on m_sendLock; the pump reads without it and relies on the atomic indices.
    std::lock_guard<std::mutex> lock(m_sendLock);
    int w = _sendWriteQ.load();
    int r = _sendReadQ.load();
    // One byte always stays empty so that w == r means empty. With r > w the frame must end before
    // r; otherwise the room is kSendQSize - 1 minus the w - r bytes in use, e.g. w 61000 and r 100
    // leave 539.
    bool fits = r > w ? (w + n < r) : (kSendQSize - 1 - (w - r) >= n);
    if (n < 0 || !fits) {
        vlog("COMMAND Q OVER !\r\n");
        return false;
    }
    // A frame that runs past the end is split: the first part goes up to the end and the rest
    // starts at index 0.
    int first = std::min(n, kSendQSize - w);
    std::memcpy(&_sendQ[w], frame, size_t(first));
    if (n > first)
        std::memcpy(&_sendQ[0], frame + first, size_t(n - first));
    // Published only once the whole frame is in.
    _sendWriteQ.store((w + n) % kSendQSize);
    return true;
}

bool NxNet::WriteToSendQHandler(int cmd, const uint8_t* payload, size_t len)
{
    bool v2 = _bCmdV2.load() != 0;
    if (cmd == 3)
        vlog("_bCmdV2:%d", v2 ? 1 : 0);
    // V1 reserves twice the payload plus 12 bytes, V2 the payload plus 12; a builder that answers
    // 0 for lack of room drops the command.
    std::vector<uint8_t> frame(v2 ? len + 12 : 2 * len + 12);
    size_t n = v2 ? writeToSendQWithoutFF(frame.data(), frame.size(), cmd, payload, len)
                  : writeToSendQWithFF(frame.data(), frame.size(), cmd, payload, len);
    if (n == 0)
        return false;
    return WriteToSendQ(frame.data(), int(n));
}

void NxNet::TcpSendPump()
{
    int r = _sendReadQ.load();
    int w = _sendWriteQ.load();
    if (hClientSocket < 0 || r == w)
        return;
    // Each pass sends only the contiguous part, up to w or the end of the ring; e.g. r 61000 and w
    // 200 send 440 bytes, r wraps to 0, and the rest goes on the next pass.
    int end = w > r ? w : kSendQSize;
    ssize_t n = ::send(hClientSocket, &_sendQ[r], size_t(end - r), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
        // A partial send only moves r on by the bytes the kernel took; the remainder stays queued.
        _sendReadQ.store(int((r + n) % kSendQSize));
        return;
    }
    // Would-block and interrupts leave the data queued for the next pass; any other error fails
    // the connection.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return;
    failConnection("Disconnect(TcpSendPump)\r\n");
}
