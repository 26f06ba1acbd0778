// Recorder link: liveness of the connection and its pictures, and the
// requests whose answers the link is waiting for.
#include <algorithm>

#include "link/NxNet.h"
#include "platform/Log.h"

namespace {

// Gaps between pictures are judged over this much recent time.
constexpr auto kGapWindow = std::chrono::seconds(30);
// A round trip longer than this is not a link's but a stuck recorder's.
constexpr auto kRoundTripMax = std::chrono::seconds(30);

int64_t ticks(std::chrono::steady_clock::time_point t) { return t.time_since_epoch().count(); }

}  // namespace

// What the link expects of the recorder in each state, and for how long:
//
//   state              answers         any byte        a picture
//   connecting         connect answer  -               -
//   logging in         login answer    -               -
//   nothing expected   -               echo rhythm     -
//   live, playing      -               echo rhythm     stall limit
//   key frames only    -               echo rhythm     key-frame limit
//   step on its way    -               echo rhythm     from its progress
//   paused, step held  -               echo rhythm     -
//
// The answers' deadline counts from the connect and doubles with each try
// (loginDeadline); the echo rhythm is three of the recorder's recent echo
// gaps within a floor and a ceiling, and the ceiling until two echoes have
// shown it (silenceAllowed); pictures are judged against the recent gaps
// between them, or the key-frame interval (stallLimit), and the first
// picture of a new request may come a round trip later (firstPictureLimit);
// a run of frame steps has that much from its last progress (its seek, or
// a frame of its stream). A held step or a pause sends nothing, so the socket is read as
// ever and the recorder's echoes keep it.
NxNet::Expectation NxNet::expectation(WatchState s) const
{
    Expectation e;
    switch (s) {
    case WatchState::Connecting:
    case WatchState::LoggingIn:
        e.answer = loginDeadline();
        break;
    case WatchState::NothingExpected:
    case WatchState::Paused:
    case WatchState::StepHeld:
        e.bytes = silenceAllowed();
        break;
    case WatchState::Live:
    case WatchState::Playing:
    case WatchState::KeyFramesOnly:
        e.bytes = silenceAllowed();
        e.pictures = m_watch.pictures.awaitFirst ? firstPictureLimit() : stallLimit();
        break;
    case WatchState::StepOnItsWay:
        // A run of steps plays the seconds it crosses unseen before its
        // pictures come: each frame of its stream, and its seek, is progress.
        e.bytes = silenceAllowed();
        e.picturesFrom = runProgress();
        e.pictures = firstPictureLimit();
        break;
    }
    return e;
}

NxNet::WatchState NxNet::watchState() const
{
    if (!m_loggedIn)
        return m_watch.login.connectAnswered ? WatchState::LoggingIn : WatchState::Connecting;
    bool search;
    {
        std::lock_guard<std::recursive_mutex> lock(m_reqLock);
        search = _searchInfo.hdd_search_mode_flag;
        if (search) {
            switch (m_steps.phase()) {
            case PlaybackSteps::Phase::Held: return WatchState::StepHeld;
            case PlaybackSteps::Phase::OnItsWay: return WatchState::StepOnItsWay;
            case PlaybackSteps::Phase::None: break;
            }
            if (_searchInfo.eNowPlaySpeed == PLAY_PAUSE)
                return WatchState::Paused;
        }
    }
    if (expectedChannels() == 0)
        return WatchState::NothingExpected;
    if (keyFramesOnly())
        return WatchState::KeyFramesOnly;
    return search ? WatchState::Playing : WatchState::Live;
}

void NxNet::onConnected()
{
    Clock::time_point now = this->now();
    const int tries = m_watch.login.earlierTries;
    m_watch = WorkerWatch{};
    m_watch.login.earlierTries = tries;
    m_watch.connectedAt = now;
    m_watch.lastByte = now;
    PictureWatch& p = m_watch.pictures;
    p.lastPicture = p.lastShown = p.gapWindowStart = now;
    p.shownSeen = m_shownClock.any.load();
    p.changeTicks = ticks(now);
    for (int c = 0; c < 16; ++c)
        p.keySeen[c] = m_shownClock.key[c].load();
    p.streamSeen = p.streamSampled = m_streamClock.seq.load();
    m_watch.echo.replyTokens = kEchoBurst;
    m_watch.echo.tokensAt = now;
    // Round trips are this connection's own.
    for (auto& r : m_roundTrips.samples)
        r = 0;
    m_roundTrips.next = 0;
}

// Once per pass of the worker while the socket is open.
void NxNet::watchLiveness()
{
    noteWatchPass();
    Clock::time_point now = this->now();
    // What is asked of the recorder, taken in one look: a request made
    // meanwhile is judged whole on the next pass, its pictures' clock
    // restarted, never half with the old stream's pictures.
    WatchState s;
    {
        std::lock_guard<std::recursive_mutex> lock(m_reqLock);
        s = watchState();
        m_watch.keyOnly = keyFramesOnly();
    }
    notePictures(now);
    const Expectation e = expectation(s);
    if (e.answer != Clock::duration::zero() && now - m_watch.connectedAt > e.answer) {
        LoginWatch& login = m_watch.login;
        const char* why = login.connectAnswered ? "login not answered" : "no connect answer";
        if (login.earlierTries + 1 < kLoginTries)
            tryLoginAgain(why);
        else if (login.connectAnswered)
            failLogin("login not answered\r\n");
        else
            failConnection("no connect answer\r\n");
        return;
    }
    if (e.bytes != Clock::duration::zero() && now - m_watch.lastByte > e.bytes) {
        failConnection("no data from the recorder\r\n");
        return;
    }
    if (s != WatchState::Connecting && s != WatchState::LoggingIn)
        judgePictures(now, s, e);
}

// A slow recorder gets twice as long on each try.
NxNet::Clock::duration NxNet::loginDeadline() const
{
    return loginLimit * (1 << m_watch.login.earlierTries);
}

// Connects again, still reporting progress: only the last try's deadline
// is a failure.
void NxNet::tryLoginAgain(const char* why)
{
    ++m_watch.login.earlierTries;
    vlogFailure("%s, trying again with %lld ms", why,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(loginDeadline()).count()));
    CloseSocket();
    // The new connection starts the exchange afresh; what was not sent yet
    // belonged to the old one.
    resetParser();
    _eNowCmd = -1;
    _eNetProgress = 0;
    _sendReadQ.store(_sendWriteQ.load());
    m_watch.login.connectAnswered = false;
    m_watch.login.answerAwaited = false;
    ConnectDVR();
}

// The last try's login went unanswered: a failed login, said as such.
void NxNet::failLogin(const char* why)
{
    vlogFailure("%s", why);
    CloseSocket();
    resetParser();
    setNetStatus(NET_LOGIN_FAIL);
}

// Silence is judged against the recorder's own recent echo rhythm, so one
// long gap does not stretch the limit for good. Until two echoes have shown
// that rhythm, a recorder may be as quiet as the watchdog lets it be: one
// that echoes seldom is kept through a pause that starts before its second
// echo, and a stream that stops shows as waiting by the pictures' rule.
NxNet::Clock::duration NxNet::silenceAllowed() const
{
    const Clock::duration ceiling = std::max<Clock::duration>(silenceCeiling, silenceFloor);
    Clock::duration longest{};
    for (Clock::duration g : m_watch.echo.gaps)
        longest = std::max(longest, g);
    if (longest == Clock::duration::zero())
        return ceiling;
    return std::clamp<Clock::duration>(3 * longest, silenceFloor, ceiling);
}

// An echo arrived. The gap to the one before counts without the time the
// worker held frames and so read nothing.
void NxNet::noteEcho()
{
    Clock::time_point now = this->now();
    EchoWatch& e = m_watch.echo;
    if (e.heard) {
        Clock::duration gap = (now - e.lastAt) - (m_watch.heldTotal - e.heldAtLast);
        e.gaps[e.nextGap] = std::max<Clock::duration>(gap, Clock::duration(1));
        e.nextGap = (e.nextGap + 1) % kEchoGaps;
    }
    e.heard = true;
    e.lastAt = now;
    e.heldAtLast = m_watch.heldTotal;
}

// A recorder may send echoes back to back; replies come in bursts of at
// most kEchoBurst and then kEchoBurst a second.
bool NxNet::echoReplyAllowed()
{
    Clock::time_point now = this->now();
    EchoWatch& e = m_watch.echo;
    double refill = std::chrono::duration<double>(now - e.tokensAt).count() * kEchoBurst;
    e.replyTokens = std::min<double>(kEchoBurst, e.replyTokens + refill);
    e.tokensAt = now;
    if (e.replyTokens < 1.0)
        return false;
    e.replyTokens -= 1.0;
    return true;
}

// Takes in what the decoding threads and the requests changed since the
// last pass.
void NxNet::notePictures(Clock::time_point now)
{
    PictureWatch& p = m_watch.pictures;
    int seq = m_streamClock.seq.load();
    if (seq != p.streamSeen) {
        p.streamSeen = seq;
        p.changeTicks = std::min(m_streamClock.at.load(), ticks(now));
        p.lastPicture = now;
        p.gapWindowStart = now;
        p.longestGap = p.previousGap = Clock::duration::zero();
        p.awaitFirst = true;
        for (int c = 0; c < 16; ++c)
            p.keyShownSinceChange[c] = p.keyGapCounts[c] = false;
    }
    int64_t shown = m_shownClock.any.load();
    if (shown != p.shownSeen) {
        p.shownSeen = shown;
        onPictureShown(Clock::time_point(Clock::duration(shown)));
    }
    // Pictures of what was streamed before the change may still come out
    // of the decoders: the first picture of the new stream is awaited.
    if (p.awaitFirst && m_shownClock.fresh.load() >= p.changeTicks)
        p.awaitFirst = false;
    // While only key frames come, a channel's interval between two of its
    // own key frames is what the recorder's key-frame interval is. Pictures
    // still on their way from before the request, and a recorder that
    // starts the new stream with a key frame at once, make the first
    // interval after a request short: it is not counted.
    for (int c = 0; c < 16; ++c) {
        int64_t key = m_shownClock.key[c].load();
        if (key == p.keySeen[c])
            continue;
        p.keySeen[c] = key;
        if (p.keyGapCounts[c] && m_watch.keyOnly)
            p.longestGap = std::max(p.longestGap, Clock::duration(key - p.keyPrev[c]));
        p.keyPrev[c] = key;
        p.keyGapCounts[c] = p.keyShownSinceChange[c];
        p.keyShownSinceChange[c] = true;
    }
}

void NxNet::judgePictures(Clock::time_point now, WatchState s, const Expectation& e)
{
    PictureWatch& p = m_watch.pictures;
    if (s == WatchState::NothingExpected) {
        // Nothing can come: the cells show what they stand for.
        p.nothingExpected = true;
        if (p.stalled || m_dwState.load() == NET_WAIT_DATA) {
            p.stalled = false;
            bIsFirstVideoData = true;
            setNetStatus(NET_STREAMING);
        }
    } else if (p.nothingExpected) {
        p.nothingExpected = false;
        p.awaitFirst = true;
    }
    if (e.pictures == Clock::duration::zero()) {
        // The clock starts afresh whenever pictures are expected again.
        p.lastPicture = now;
        return;
    }
    if (p.stalled || m_dwState.load() != NET_STREAMING)
        return;
    const Clock::time_point since = e.picturesFrom != Clock::time_point{} ? e.picturesFrom : p.lastPicture;
    if (now - since <= e.pictures)
        return;
    vlog("pictures stopped\r\n");
    p.stalled = true;
    setNetStatus(NET_WAIT_DATA);
}

void NxNet::onPictureShown(Clock::time_point at)
{
    PictureWatch& p = m_watch.pictures;
    if (!p.awaitFirst) {
        if (at - p.gapWindowStart > kGapWindow) {
            p.previousGap = p.longestGap;
            p.longestGap = Clock::duration::zero();
            p.gapWindowStart = at;
        }
        Clock::duration gap = at - p.lastShown;
        if (!m_watch.keyOnly && gap < stallLimit())
            p.longestGap = std::max(p.longestGap, gap);
    }
    p.lastShown = at;
    p.lastPicture = std::max(p.lastPicture, at);
    if (!bIsFirstVideoData) {
        bIsFirstVideoData = true;
        setNetStatus(NET_STREAMING);
    } else if (p.stalled) {
        p.stalled = false;
        vlog("pictures again\r\n");
        setNetStatus(NET_STREAMING);
    }
}

void NxNet::noteHeld()
{
    m_watch.pictures.lastPicture = now();
}

void NxNet::noteShown(int ch, bool key, int stream)
{
    int64_t now = ticks(this->now());
    m_shownClock.any.store(now);
    if (stream == m_streamClock.seq.load())
        m_shownClock.fresh.store(now);
    if (key)
        m_shownClock.key[ch & 15].store(now);
}

NxNet::Clock::duration NxNet::stallLimit() const
{
    const PictureWatch& p = m_watch.pictures;
    Clock::duration gap = std::max(p.longestGap, p.previousGap);
    const Clock::duration floor = stallMin;
    if (!m_watch.keyOnly) {
        Clock::duration limit = std::clamp<Clock::duration>(3 * gap, floor, std::max<Clock::duration>(stallMax, floor));
        // Slow playback: the recorder's frames come that many times further
        // apart than its frame rate says.
        if (int slow = slowFactor(); slow > 1) {
            const double rate = std::max(1.0f, p.frameRate);
            limit = std::max<Clock::duration>(
                limit, floor + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(slow / rate)));
        }
        return limit;
    }
    // Key frames only: never less than one interval and a margin, so a
    // recorder whose key frames come seldom is not taken for a stalled one.
    const Clock::duration top = std::max<Clock::duration>(keyOnlyStallMax, floor);
    if (gap == Clock::duration::zero())
        return 2 * top;
    gap = std::min<Clock::duration>(gap, 2 * top);
    return std::max<Clock::duration>(std::clamp<Clock::duration>(3 * gap, floor, top), gap + floor);
}

// The first picture of a new request may wait for a whole key-frame
// interval, and it comes a round trip later.
NxNet::Clock::duration NxNet::firstPictureLimit() const
{
    return stallLimit() + roundTrip();
}

// 2, 4 or 8 while playback runs that much slower than normal, else 1.
int NxNet::slowFactor() const
{
    std::lock_guard<std::recursive_mutex> lock(m_reqLock);
    if (!_searchInfo.hdd_search_mode_flag)
        return 1;
    switch (_searchInfo.eNowPlaySpeed) {
    case PLAY_SLOW_2: return 2;
    case PLAY_SLOW_4: return 4;
    case PLAY_SLOW_8: return 8;
    default: return 1;
    }
}

// Key frames only: asked for in live view, or what a recorder sends at fast
// and reverse playback speeds.
bool NxNet::keyFramesOnly() const
{
    std::lock_guard<std::recursive_mutex> lock(m_reqLock);
    if (!_searchInfo.hdd_search_mode_flag)
        return m_keyOnlyLive;
    int s = _searchInfo.eNowPlaySpeed;
    return s < 0 || (s >= 2 && s <= 1024);
}

uint16_t NxNet::expectedChannels() const
{
    int maxCh = getMaxCh();
    uint32_t there = maxCh >= 16 ? 0xFFFFu : ((1u << std::max(maxCh, 0)) - 1);
    uint32_t wanted;
    {
        std::lock_guard<std::recursive_mutex> lock(m_reqLock);
        int ch = currentDisplayCh;
        wanted = ch >= 1 && ch <= 16 ? (1u << (ch - 1)) : 0xFFFFu;
    }
    uint32_t quiet = m_covertMask.load() | m_videoLoss.load();
    return uint16_t(wanted & there & ~quiet);
}

void NxNet::streamChanged()
{
    m_streamClock.at.store(ticks(now()));
    m_streamClock.seq.fetch_add(1);
}

// The first frame of a request's stream: its delay is one round trip (with
// the recorder's wait for a key frame).
void NxNet::noteFirstFrameOfRequest()
{
    int seq = m_streamClock.seq.load();
    PictureWatch& p = m_watch.pictures;
    if (seq == p.streamSampled)
        return;
    p.streamSampled = seq;
    noteRoundTrip(now() - Clock::time_point(Clock::duration(m_streamClock.at.load())));
}

void NxNet::noteRoundTrip(Clock::duration d)
{
    d = std::clamp<Clock::duration>(d, Clock::duration::zero(), kRoundTripMax);
    m_roundTrips.samples[m_roundTrips.next].store(d.count());
    m_roundTrips.next = (m_roundTrips.next + 1) % kRoundTrips;
}

std::chrono::milliseconds NxNet::roundTrip() const
{
    int64_t longest = 0;
    for (const auto& r : m_roundTrips.samples)
        longest = std::max(longest, r.load());
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(longest));
}

// ---------------------------------------------------------------------------
// Outstanding requests

// The newest kAskedMax requests are kept; older ones are given up but keep
// their place, so their late answers do not take a newer request's.
void NxNet::noteAsked(int cmd, int kind)
{
    std::lock_guard<std::mutex> lock(m_askedLock);
    if (m_askedLive >= kAskedMax) {
        for (Asked& a : m_asked) {
            if (!a.given_up) {
                a.given_up = true;
                --m_askedLive;
                break;
            }
        }
    }
    if (m_asked.size() >= kAskedMax + kGivenUpMax) {
        if (!m_asked.front().given_up)
            --m_askedLive;
        m_asked.pop_front();
    }
    m_asked.push_back(Asked{cmd, kind, now()});
    ++m_askedLive;
}

bool NxNet::takeAsked(int cmd)
{
    std::lock_guard<std::mutex> lock(m_askedLock);
    Clock::time_point now = this->now();
    while (!m_asked.empty() && now - m_asked.front().at > kAskedFor) {
        if (!m_asked.front().given_up)
            --m_askedLive;
        m_asked.pop_front();
    }
    auto answers = [cmd](const Asked& a) {
        switch (cmd) {
        case 14: return a.cmd == 13;
        case 16: return a.cmd == 15;
        case 17: return a.cmd == 15 && a.kind == SEARCH_KIND_RANGE;
        case 18: return a.cmd == 15 && a.kind == SEARCH_KIND_MONTH;
        case 19: return a.cmd == 15 && a.kind == SEARCH_KIND_DAY;
        case 20: return a.cmd == 13;  // a refused playback start
        default: return false;
        }
    };
    auto it = std::find_if(m_asked.begin(), m_asked.end(), answers);
    if (it == m_asked.end())
        return false;
    bool live = !it->given_up;
    if (live)
        --m_askedLive;
    m_asked.erase(it);
    return live;
}

// One text per command, so the log counts its repeats under that text.
void NxNet::dropUnasked(int cmd)
{
    ++m_unasked;
    vlog("answer %d without a request dropped\r\n", cmd);
}
