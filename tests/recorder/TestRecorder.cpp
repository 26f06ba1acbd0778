/*
 * Runs a loopback TCP server that plays a recording device for tests. start binds the listening
 * socket and an eventfd. One server thread then accepts a client at a time and runs a session: it
 * sends the connect answer, feeds received bytes to a CommandParser, hands each complete command
 * to handleCommand and calls tick between reads. The test thread changes behaviour through setters
 * that edit config_ under configMutex_; the change is seen at the next config() copy. It watches
 * status_ under statusMutex_ through waitUntil. Every write to the client goes through writeLocked
 * under sendMutex_, which also guards clientFd_ and silent_, and stop and disconnectClient wake
 * the thread through the eventfd.
 */
#include "recorder/TestRecorder.h"

#include <netinet/in.h>
#include <pthread.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "recorder/Crypto.h"
#include "recorder/TestRecorderSession.h"
#include "recorder/ThreadCpu.h"

namespace testrec {

namespace {

// A frame that cannot be written within two seconds is given up.
constexpr milliseconds kWriteBudget{2000};
// Bytes read per recv; the buffer lives on the server thread's stack.
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

// Only a switch byte of exactly 1 sets its bit, so switches 1, 0, 1, 2 give 0b0101 = 5.
uint16_t DataRequest::mask() const
{
    uint16_t m = 0;
    for (int i = 0; i < 16; ++i)
        if (switches[size_t(i)] == 1)
            m |= uint16_t(1u << i);
    return m;
}

// Needs at least 24 bytes: the request id at 0 and the kind at 4, both little-endian, then sixteen
// switch bytes. Anything past byte 24 is ignored, and a shorter payload gives nothing.
std::optional<DataRequest> parseDataRequest(const Bytes& payload)
{
    if (payload.size() < 24)
        return std::nullopt;
    DataRequest r;
    r.requestId = int32_t(getLe32(payload.data()));
    r.kind = int32_t(getLe32(payload.data() + 4));
    std::copy(payload.begin() + 8, payload.begin() + 24, r.switches.begin());
    return r;
}

TestRecorder::TestRecorder(RecorderConfig config) : config_(std::move(config)) {}

TestRecorder::~TestRecorder() { stop(); }

// Returns false when already running. The backlog is 0 when connections are not accepted, and the
// port actually bound is stored in port_. If either descriptor cannot be made, stop closes the one
// that was made. stop_ is cleared before the thread starts, since an earlier stop left it set.
bool TestRecorder::start(uint16_t port)
{
    if (running())
        return false;
    const RecorderConfig cfg = config();
    listenFd_ = listenLoopback(port, cfg.acceptConnections ? 8 : 0, &port_);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listenFd_ < 0 || wakeFd_ < 0) {
        stop();
        return false;
    }
    if (!cfg.acceptConnections)
        filler_.fill(port_);
    stop_ = false;
    thread_ = std::thread([this] { serverLoop(); });
    note("listening on 127.0.0.1:" + std::to_string(port_));
    return true;
}

// May run more than once: descriptors are reset to -1, so a second call closes nothing. The wake
// write makes the server thread's poll return. The thread is joined before any descriptor is
// closed, so it never polls or writes one that is gone.
void TestRecorder::stop()
{
    stop_ = true;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
    closeClient();
    filler_.release();
    if (listenFd_ >= 0)
        close(listenFd_);
    if (wakeFd_ >= 0)
        close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
}

// CPU time spent by the server thread.
double TestRecorder::cpuSeconds() const
{
    return threadCpuSeconds(thread_);
}

// Returns a copy, so a caller works on one consistent set of values and sees a setter's change
// only at its next call.
RecorderConfig TestRecorder::config() const
{
    std::lock_guard<std::mutex> lock(configMutex_);
    return config_;
}

// change runs under configMutex_, which is not recursive, so it must not call config() or note().
void TestRecorder::updateConfig(const std::function<void(RecorderConfig&)>& change)
{
    std::lock_guard<std::mutex> lock(configMutex_);
    change(config_);
}

void TestRecorder::setEchoInterval(int ms)
{
    // Negative intervals become 0. echoChanged_ is set after the update and cleared when a login
    // is accepted.
    updateConfig([ms](RecorderConfig& c) { c.echoIntervalMs = std::max(ms, 0); });
    echoChanged_ = true;
}

void TestRecorder::setVideoLossMask(uint16_t mask)
{
    updateConfig([mask](RecorderConfig& c) { c.videoLossMask = mask; });
}

void TestRecorder::setStreaming(bool video, bool audio)
{
    updateConfig([=](RecorderConfig& c) {
        c.streamVideo = video;
        c.streamAudio = audio;
    });
}

void TestRecorder::setSearchBusy(bool busy)
{
    updateConfig([busy](RecorderConfig& c) { c.searchBusy = busy; });
}

void TestRecorder::setGarbleVideo(bool on)
{
    updateConfig([on](RecorderConfig& c) { c.garbleVideo = on; });
}

int TestRecorder::group() const { return modelGroup(config().modelId); }

// Copies the callback under the lock and calls it outside the lock, so a log callback may itself
// change the config without deadlocking.
void TestRecorder::note(const std::string& text) const
{
    std::function<void(const std::string&)> log;
    {
        std::lock_guard<std::mutex> lock(configMutex_);
        log = config_.log;
    }
    if (log)
        log(text);
}

// ---- status ----

RecorderStatus TestRecorder::status() const
{
    std::lock_guard<std::mutex> lock(statusMutex_);
    return status_;
}

// The predicate runs under statusMutex_ each time the condition wakes. The result is false if the
// predicate still fails at the timeout.
bool TestRecorder::waitUntil(const std::function<bool(const RecorderStatus&)>& done, milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(statusMutex_);
    return statusCv_.wait_for(lock, timeout, [&] { return done(status_); });
}

bool TestRecorder::waitForClient(milliseconds timeout) const
{
    return waitUntil([](const RecorderStatus& s) { return s.clientConnected; }, timeout);
}

bool TestRecorder::waitForDisconnect(milliseconds timeout) const
{
    return waitUntil([](const RecorderStatus& s) { return !s.clientConnected; }, timeout);
}

// The predicate stores what it saw, so on a timeout the last seen result is returned, or None if
// nothing was set.
LoginResult TestRecorder::waitForLogin(milliseconds timeout) const
{
    LoginResult r = LoginResult::None;
    waitUntil(
        [&](const RecorderStatus& s) {
            r = s.login;
            return s.login != LoginResult::None;
        },
        timeout);
    return r;
}

bool TestRecorder::waitForVideoFrames(int ch, uint64_t count, milliseconds timeout) const
{
    // Channels outside 0..15 fail at once, without waiting.
    if (ch < 0 || ch >= 16)
        return false;
    return waitUntil([&](const RecorderStatus& s) { return s.videoFrames[size_t(ch)] >= count; }, timeout);
}

bool TestRecorder::waitForEchoReplies(int count, milliseconds timeout) const
{
    return waitUntil([&](const RecorderStatus& s) { return s.echoReplies >= count; }, timeout);
}

void TestRecorder::disconnectClient()
{
    // Sets the flag and wakes the session loop. runSession clears the flag when a new client
    // connects, so a request made while no client is connected is dropped.
    dropClient_ = true;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
}

// ---- writing ----

// Caller holds sendMutex_. Gives up at stop, on error or after the budget
// (none when zero). A silent recorder writes nothing and fails nothing.
bool TestRecorder::writeLocked(const uint8_t* data, size_t n, milliseconds budget)
{
    if (silent_)
        return true;
    const auto deadline = Clock::now() + budget;
    while (n > 0) {
        if (clientFd_ < 0 || stop_)
            return false;
        // Non-blocking send: a partial write advances the pointer and loops. MSG_NOSIGNAL turns a
        // closed peer into an error instead of a signal.
        const ssize_t k = send(clientFd_, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            data += k;
            n -= size_t(k);
            continue;
        }
        if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        // The deadline is checked only when nothing was written; the loop then waits up to 10 ms
        // for room.
        if (budget > milliseconds(0) && Clock::now() >= deadline)
            return false;
        pollfd p{clientFd_, POLLOUT, 0};
        poll(&p, 1, 10);
    }
    return true;
}

bool TestRecorder::sendFrame(const Bytes& frame)
{
    // Holding sendMutex_ for the whole frame keeps frames from the test thread and the server
    // thread from interleaving.
    std::lock_guard<std::mutex> lock(sendMutex_);
    return writeLocked(frame.data(), frame.size(), kWriteBudget);
}

bool TestRecorder::sendAnswer(uint32_t cmd, Bytes payload)
{
    // Resizes the payload with fitPayload to the size answerPayloadSize gives for this command,
    // model group, model and protocol version; a negative size keeps the payload as built. The
    // frame uses the configured command format.
    const RecorderConfig cfg = config();
    const int size = answerPayloadSize(cmd, modelGroup(cfg.modelId), cfg.modelId, cfg.protocolVersion);
    if (size >= 0)
        payload = fitPayload(std::move(payload), size_t(size));
    note("send command " + std::to_string(cmd) + " (" + std::to_string(payload.size()) + " bytes)");
    return sendFrame(buildCommandFrame(cmd, payload, cfg.commandFormat));
}

bool TestRecorder::sendRaw(const Bytes& bytes) { return sendFrame(bytes); }

bool TestRecorder::sendRawAsRead(const Bytes& bytes)
{
    // No budget: waits until everything is written, stop is set, the client goes or an error
    // occurs.
    std::lock_guard<std::mutex> lock(sendMutex_);
    return writeLocked(bytes.data(), bytes.size(), milliseconds(0));
}

void TestRecorder::setSilent(bool on)
{
    // Taken under sendMutex_ because writeLocked reads silent_ while holding it.
    std::lock_guard<std::mutex> lock(sendMutex_);
    silent_ = on;
}

void TestRecorder::setLoginDelay(int ms)
{
    updateConfig([ms](RecorderConfig& c) { c.loginDelayMs = std::max(ms, 0); });
}

bool TestRecorder::sendCommand(uint32_t id, const Bytes& payload, std::optional<CmdFormat> format)
{
    // A given format overrides the configured one for this command only.
    return sendFrame(buildCommandFrame(id, payload, format.value_or(config().commandFormat)));
}

bool TestRecorder::sendMediaFrame(const MediaHeader& header, const Bytes& coded)
{
    return sendFrame(buildMediaFrame(header, coded));
}

Bytes TestRecorder::garbage(size_t n, uint32_t seed)
{
    // No zero byte and no 'N' or 'B', so it never holds a head or start code.
    Bytes out(n);
    // xorshift32 with shifts 13, 17 and 5. A zero state would stay zero, so seed 0 becomes 1. Each
    // byte is bits 11 to 18 of the state and is drawn again until it is allowed.
    uint32_t x = seed ? seed : 1;
    for (auto& b : out) {
        do {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = uint8_t(x >> 11);
        } while (b == 0 || b == 'N' || b == 'B');
    }
    return out;
}

bool TestRecorder::sendGarbage(size_t n, uint32_t seed) { return sendFrame(garbage(n, seed)); }

bool TestRecorder::sendSplit(const Bytes& bytes, const std::vector<size_t>& pieces, milliseconds pause)
{
    // pieces gives the lengths of the leading writes, each cut to what is left, and whatever
    // remains goes in one last write; 10 bytes with pieces {3, 4} are written as 3, 4 and 3. The
    // pause is clamped to 0..1000 ms and comes only between writes. It is slept in 1 ms steps, so
    // stop cuts it short. sendMutex_ is held throughout, so no other frame lands in a gap.
    pause = std::clamp(pause, milliseconds(0), milliseconds(1000));
    std::lock_guard<std::mutex> lock(sendMutex_);
    size_t off = 0;
    for (size_t i = 0; i <= pieces.size() && off < bytes.size(); ++i) {
        const size_t len = i < pieces.size() ? std::min(pieces[i], bytes.size() - off) : bytes.size() - off;
        if (!writeLocked(bytes.data() + off, len, kWriteBudget))
            return false;
        off += len;
        if (off < bytes.size())
            for (auto waited = milliseconds(0); waited < pause && !stop_; waited += milliseconds(1))
                std::this_thread::sleep_for(milliseconds(1));
    }
    // True only when every byte went out.
    return off == bytes.size();
}

void TestRecorder::closeClient()
{
    // Taken under sendMutex_, so no writer sends on a descriptor while it is being closed.
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (clientFd_ >= 0)
        close(clientFd_);
    clientFd_ = -1;
}

// ---- server thread ----

bool TestRecorder::waitWake(int fd, short events, int timeoutMs)
{
    // Polls the eventfd and, when fd is not negative, fd too. A wake is consumed by reading the
    // counter, which resets it so the next poll waits again. Returns true only when fd itself
    // reported an event, errors and hang-ups included.
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, events, 0}};
    const int n = poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
    if (n > 0 && (fds[0].revents & POLLIN)) {
        uint64_t v;
        [[maybe_unused]] ssize_t r = read(wakeFd_, &v, sizeof v);
    }
    return n > 0 && fd >= 0 && fds[1].revents != 0;
}

void TestRecorder::serverLoop()
{
    // While connections are off, the loop sleeps up to 100 ms at a time and reads the config
    // again, so accepting can be turned on later. Sessions run on this thread, so one client is
    // served at a time and no other is accepted until it ends.
    while (!stop_) {
        if (!config().acceptConnections) {
            waitWake(-1, 0, 100);
            continue;
        }
        if (!waitWake(listenFd_, POLLIN, 100))
            continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            runSession(fd);
    }
}

void TestRecorder::runSession(int fd)
{
    // TCP_NODELAY sends small answers without waiting to batch them.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        clientFd_ = fd;
    }
    dropClient_ = false;
    // Each connection starts a fresh Session and a fresh status that keeps only the connection
    // count. s.connection takes that count and is attached to every received command.
    const RecorderConfig cfg = config();
    Session s;
    s.group = modelGroup(cfg.modelId);
    // The parser asks for each request's payload size using the protocol version current at that
    // moment.
    s.parser = CommandParser([this](uint32_t id) { return requestPayloadSize(id, config().protocolVersion); });
    s.audio = std::make_unique<AudioSource>(s.group);
    withStatus([&](RecorderStatus& st) {
        const int connections = st.connections + 1;
        st = RecorderStatus{};
        st.clientConnected = true;
        st.connections = connections;
        s.connection = connections;
    });
    note("client connected");
    if (cfg.sendConnectAnswer) {
        DeviceInfo d{uint32_t(cfg.modelId), cfg.channels, cfg.audioChannels, cfg.videoStandard, cfg.bandwidth,
                     cfg.vendor, cfg.scrambling, cfg.protocolVersion, cfg.hwVersion, cfg.fwVersion, cfg.webCode,
                     cfg.titleKind, cfg.titles};
        // A connectAnswerSize of 272 picks connectAnswer272; any other value picks
        // connectAnswer552.
        sendAnswer(1, cfg.connectAnswerSize == 272 ? connectAnswer272(d) : connectAnswer552(d));
    }
    uint8_t buf[kReadChunk];
    while (!stop_ && !dropClient_) {
        if (waitWake(fd, POLLIN, nextPollMs(s))) {
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            // recv returning 0 means the peer closed. An error other than would-block or
            // interrupted also ends the session.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;
            if (n > 0)
                s.parser.feed(buf, size_t(n));
            // One read may complete several commands, or none.
            for (auto& pc : s.parser.take())
                handleCommand(s, ReceivedCommand{pc.id, pc.format, std::move(pc.payload), std::move(pc.raw),
                                                 s.connection});
        }
        // tick runs on every pass, whether data came or not, so timed sends go on while the client
        // is quiet.
        tick(s);
    }
    closeClient();
    withStatus([](RecorderStatus& st) { st.clientConnected = false; });
    note("client disconnected");
}

int TestRecorder::nextPollMs(const Session& s) const
{
    // Before login the loop polls every 20 ms. After login, the wait runs to the earliest of echo,
    // audio, and either playback or live video, at most 10 ms. When spreading, per-stream times
    // are used and rounded up, so 1200 µs left gives (1200+999)/1000 = 2 ms; the other path
    // truncates to whole milliseconds.
    if (!s.loggedIn)
        return 20;
    const auto now = Clock::now();
    auto next = std::min({s.nextEcho, s.timelinePlayback ? s.nextPlay : s.nextVideo, s.nextAudio});
    if (spreading_) {
        // Each channel keeps its own time; woken no earlier than due, so the
        // thread does not spin.
        next = std::min(s.nextEcho, s.nextAudio);
        for (const auto& st : s.streams)
            next = std::min(next, std::max(st.next, now));
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
        return int(std::clamp<long long>((us + 999) / 1000, 0, 10));
    }
    const auto ms = std::chrono::duration_cast<milliseconds>(next - now).count();
    return int(std::clamp<long long>(ms, 0, 10));
}

// ---- commands ----

void TestRecorder::handleCommand(Session& s, const ReceivedCommand& c)
{
    // Every command is logged and recorded in log_ before dispatch; ids not listed are only
    // recorded. Id 12 counts an echo reply.
    note("recv command " + std::to_string(c.id) + " (" + std::to_string(c.payload.size()) + " bytes)");
    log_.add(c);
    switch (c.id) {
    case 3: handleLogin(s, c); break;
    case 6: handleDataRequest(s, c); break;
    case 12: withStatus([](RecorderStatus& st) { ++st.echoReplies; }); break;
    case 15: handleSearchInfo(c); break;
    case 32: handleHistory(c); break;
    case 13:
    case 22:
    case 23:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30: handlePlayback(s, c); break;
    default: break;
    }
}

// Text of a 50-byte slot, stopping at a zero byte, the slot end or the payload end.
static std::string slotText(const Bytes& p, size_t off)
{
    std::string out;
    for (size_t i = off; i < off + 50 && i < p.size() && p[i] != 0; ++i)
        out += char(p[i]);
    return out;
}

// got must hold the whole 50-byte slot. Below version 24, only the text up to the first zero is
// compared, so bytes after it do not matter. From 24 on, the first 32 bytes must match exactly,
// and want is read that far without a size check.
static bool slotMatches(const Bytes& got, const Bytes& want, size_t off, int version)
{
    if (got.size() < off + 50)
        return false;
    if (version < 24)
        return slotText(got, off) == slotText(want, off);
    return std::equal(want.begin() + long(off), want.begin() + long(off + 32), got.begin() + long(off));
}

void TestRecorder::handleLogin(Session& s, const ReceivedCommand& c)
{
    // The user slot at offset 0 is checked before the password slot at 50, and refuseLogin applies
    // only when both match. A configured delay holds only right credentials; wrong ones are
    // answered at once. With answerLogin off nothing is sent and the status gets no result.
    const RecorderConfig cfg = config();
    if (!cfg.answerLogin) {
        note("login not answered");
        return;
    }
    const Bytes want = expectedLoginRequest(cfg.userId, cfg.password, cfg.protocolVersion);
    LoginResult result = LoginResult::Accepted;
    if (!slotMatches(c.payload, want, 0, cfg.protocolVersion))
        result = LoginResult::UnknownUser;
    else if (!slotMatches(c.payload, want, 50, cfg.protocolVersion))
        result = LoginResult::WrongPassword;
    else if (cfg.refuseLogin)
        result = LoginResult::Refused;

    const bool right = result == LoginResult::Accepted || result == LoginResult::Refused;
    if (right && cfg.loginDelayMs > 0) {
        s.loginPending = true;
        s.pendingLogin = result;
        s.loginAskedAt = Clock::now();
        note("login answer in " + std::to_string(cfg.loginDelayMs) + " ms");
        return;
    }
    s.loginPending = false;
    answerLogin(s, result);
}

void TestRecorder::tickLogin(Session& s)
{
    // The delay in force now counts, so that a test may hold a login and
    // then let it be answered.
    if (!s.loginPending || Clock::now() < s.loginAskedAt + milliseconds(config().loginDelayMs))
        return;
    s.loginPending = false;
    answerLogin(s, s.pendingLogin);
}

void TestRecorder::answerLogin(Session& s, LoginResult result)
{
    // An unknown user and a wrong password get answer 5, with reasons 22 and 21; a refusal gets
    // answer 2 and acceptance answer 4. Accepting starts the timers: the first echo one interval
    // later, video and audio at once. echoChanged_ is cleared because the current interval is
    // already in use.
    const RecorderConfig cfg = config();
    switch (result) {
    case LoginResult::UnknownUser: sendAnswer(5, reasonPayload(22)); break;
    case LoginResult::WrongPassword: sendAnswer(5, reasonPayload(21)); break;
    case LoginResult::Refused: sendAnswer(2, reasonPayload(0)); break;
    default: {
        sendAnswer(4, loginAccepted(cfg.protocolVersion, cfg.permissionMask, cfg.covertMask, cfg.recordingMask));
        const auto now = Clock::now();
        s.loggedIn = true;
        s.nextEcho = now + milliseconds(cfg.echoIntervalMs);
        s.nextVideo = s.nextAudio = now;
        echoChanged_ = false;
    }
    }
    note(result == LoginResult::Accepted ? "login accepted" : "login rejected");
    // Setting login here is what waitForLogin watches for.
    withStatus([&](RecorderStatus& st) { st.login = result; });
}

void TestRecorder::restartStreams(Session& s)
{
    // Restarts every stream from index 0 on a key frame and staggers their starts across one frame
    // period. At 25 fps the period is 40000 µs, so with 4 channels streams 0 to 3 start 0, 10, 20
    // and 30 ms from now, and stream 4 starts at 0 again. fps is clamped to 1..60 and the channel
    // count to at least 1.
    const RecorderConfig cfg = config();
    const auto now = Clock::now();
    const auto period = std::chrono::microseconds(1000000 / std::clamp(cfg.fps, 1, 60));
    const int n = std::max(1, clampChannels(cfg.channels));
    for (size_t ch = 0; ch < s.streams.size(); ++ch) {
        auto& st = s.streams[ch];
        st.index = 0;
        st.needKey = true;
        st.next = now + period * int(ch % size_t(n)) / n;
    }
}

void TestRecorder::handleDataRequest(Session& s, const ReceivedCommand& c)
{
    // Kind 0 sets the live mask and kind 1 the key-only mask. Kind 2 sets the audio channel to the
    // lowest switch equal to 1, or -1 if there is none. status() is read before the update, so the
    // new request id and the newly enabled channels can be compared with the previous ones.
    const auto r = parseDataRequest(c.payload);
    if (!r)
        return;
    const RecorderStatus before = status();
    withStatus([&](RecorderStatus& st) {
        st.requestId = r->requestId;
        if (r->kind == 0)
            st.liveMask = r->mask();
        if (r->kind == 1)
            st.keyOnlyMask = r->mask();
        if (r->kind == 2) {
            st.audioChannel = -1;
            for (int i = 0; i < 16 && st.audioChannel < 0; ++i)
                if (r->switches[size_t(i)] == 1)
                    st.audioChannel = i;
        }
    });
    const bool timeline = config().content == ClipContent::Timeline;
    // In timeline content, a new request id makes playback due at once.
    if (timeline && r->requestId != before.requestId) {
        s.cursor = {s.cursor.second, 0, true};
        s.nextPlay = Clock::now();
    }
    // In timeline content away from Live play, only newly enabled channels wait for a key frame;
    // otherwise a kind-0 request restarts all streams.
    if (timeline && before.play != PlayState::Live) {
        // A channel switched on waits for a key frame; the others play on.
        const uint16_t newlyOn = r->kind == 0 ? uint16_t(r->mask() & ~before.liveMask) : uint16_t(0);
        for (int ch = 0; ch < 16; ++ch)
            if (bitSet(newlyOn, ch))
                s.streams[size_t(ch)].needKey = true;
    } else if (r->kind == 0) {
        restartStreams(s);
    }
    // Audio is due at once after an audio switch.
    if (r->kind == 2)
        s.nextAudio = Clock::now();
    const RecorderConfig cfg = config();
    ++s.dataRequests;
    // ackSkipEvery N leaves out requests N, 2N and so on, counting from 1. ackTwice sends the
    // acknowledgement twice. With a delay, the due times are queued in pendingAcks instead of
    // being sent now.
    if (!cfg.ackDataRequests || (cfg.ackSkipEvery > 0 && s.dataRequests % uint64_t(cfg.ackSkipEvery) == 0)) {
        note("data request not acknowledged");
        return;
    }
    for (int i = 0; i < (cfg.ackTwice ? 2 : 1); ++i) {
        if (cfg.ackDelayMs > 0)
            s.pendingAcks.push_back(Clock::now() + milliseconds(cfg.ackDelayMs));
        else
            sendAnswer(7, {});
    }
}

void TestRecorder::handleSearchInfo(const ReceivedCommand& c)
{
    // The kind is read at offset 0 and the time at 4. Busy takes precedence over failure. Kind 3
    // gets the record range, kind 2 the months only when answerMonths is set, kind 1 the day, and
    // any other kind no answer.
    const RecorderConfig cfg = config();
    const int kind = int32_t(readLe32(c.payload, 0));
    const uint32_t t = readLe32(c.payload, 4);
    const int g = modelGroup(cfg.modelId);
    if (cfg.searchBusy) {
        sendAnswer(20, reasonPayload(cfg.searchBusyReason));
    } else if (cfg.searchInfoFail) {
        sendAnswer(16, {});
    } else if (kind == 3) {
        sendAnswer(17, rangeAnswer(cfg.recordStart, cfg.recordEnd));
    } else if (kind == 2) {
        if (cfg.answerMonths)
            sendAnswer(18, monthAnswer(t, cfg.recordStart, cfg.recordEnd));
    } else if (kind == 1) {
        sendAnswer(19, dayAnswer(g, cfg.modelId, cfg.protocolVersion, t, cfg.recordStart, cfg.recordEnd,
                                 clampChannels(cfg.channels)));
    }
}

void TestRecorder::handleHistory(const ReceivedCommand& c)
{
    // A busy or empty history mode sends one page with no items. Otherwise each entry of
    // historyPageItems is one page, up to 64 pages; the last is marked End, and first counts the
    // items already sent. {5, 3} gives pages (0, 5) and (5, 3, End). An empty list sends one End
    // page with no items.
    const RecorderConfig cfg = config();
    const int g = modelGroup(cfg.modelId);
    const uint32_t day = readLe32(c.payload, 0);
    if (cfg.historyMode != HistoryMode::Normal) {
        const auto st = cfg.historyMode == HistoryMode::Busy ? HistoryStatus::Busy : HistoryStatus::Empty;
        sendAnswer(33, historyPage(g, cfg.modelId, cfg.protocolVersion, st, day, 0, 0));
        return;
    }
    const std::vector<int> pages = cfg.historyPageItems.empty() ? std::vector<int>{0} : cfg.historyPageItems;
    int first = 0;
    for (size_t i = 0; i < pages.size() && i < 64; ++i) {
        const auto st = i + 1 < pages.size() ? HistoryStatus::Normal : HistoryStatus::End;
        sendAnswer(33, historyPage(g, cfg.modelId, cfg.protocolVersion, st, day, first, pages[i]));
        first += pages[i];
    }
}

}  // namespace testrec
