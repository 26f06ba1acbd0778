#include "link/PlaybackSteps.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPressesMax = 1 << 20;

}  // namespace

// ---------------------------------------------------------------------------
// Playback

void PlaybackSteps::start(uint32_t second, uint16_t channels, Clock::time_point now)
{
    const Clock::duration wait = m_startWait;
    const uint32_t first = m_recordingStart;
    // From playback the old stream may still send; its counts hold too.
    StreamPath path = m_flow != Flow::Live ? m_path : StreamPath{};
    *this = PlaybackSteps{};
    m_path = path;
    m_startWait = wait;
    m_recordingStart = first;
    m_channels = channels;
    m_flow = Flow::Forward;
    m_playhead = second;
    m_path.seek(second, StreamFlow::Forward, true, channels, now, m_startWait);
}

void PlaybackSteps::stop()
{
    const Clock::duration wait = m_startWait;
    *this = PlaybackSteps{};
    m_startWait = wait;
}

void PlaybackSteps::setChannels(uint16_t channels)
{
    m_channels = channels;
    m_path.setChannels(channels);
}

PlaybackSteps::Phase PlaybackSteps::phase() const
{
    switch (m_run.phase) {
    case RunPhase::Counting:
    case RunPhase::Landing: return Phase::OnItsWay;
    case RunPhase::Held: return Phase::Held;
    case RunPhase::None: break;
    }
    return Phase::None;
}

// Where the pictures on screen stand together: the middle of their
// seconds (the later of two), so that one channel far from the others,
// quiet for a while or kept while they moved, does not decide it.
uint32_t PlaybackSteps::playhead() const
{
    uint32_t seconds[kChannels];
    int n = 0;
    for (const StreamPos& p : m_shown)
        if (p.known())
            seconds[n++] = p.second;
    if (n == 0)
        return m_path.started() ? m_path.furthest() : m_playhead;
    std::nth_element(seconds, seconds + n / 2, seconds + n);
    return seconds[n / 2];
}

bool PlaybackSteps::near(const StreamPos& p, uint32_t reference) const
{
    const uint32_t d = p.second > reference ? p.second - reference : reference - p.second;
    return d <= kQuietSeconds;
}

// Where playback goes on from the pictures on screen: forward, the
// earliest second in which a channel whose picture lies near the others'
// may have a frame after its own, as far as the counts tell; in reverse,
// the earliest such picture. A channel quiet for long does not drag
// playback back to it.
uint32_t PlaybackSteps::onScreenSecond(bool forward) const
{
    const uint32_t head = playhead();
    uint32_t second = head;
    for (int c = 0; c < kChannels; ++c) {
        const StreamPos& p = m_shown[c];
        if (!p.known() || !near(p, head))
            continue;
        uint32_t t = p.second;
        for (; forward && t < head; ++t) {
            const int k = m_path.framesIn(c, t);
            if (k < 0 || k > (t == p.second ? p.ord + 1 : 0))
                break;
        }
        second = std::min(second, t);
    }
    return second;
}

uint32_t PlaybackSteps::firstSecond() const
{
    return std::max(m_recordingStart, m_landedStart);
}

PlaybackSteps::Order PlaybackSteps::seekTo(uint32_t second, StreamFlow flow, bool everyFrame, Clock::time_point now)
{
    m_deferred = Deferred{};
    m_runSeekAwaited = false;
    m_heldSinceSeek = false;
    Order o;
    o.kind = Order::Kind::Seek;
    o.second = second;
    o.reenter = m_left;
    m_left = false;
    m_againAsked = false;
    m_path.seek(second, flow, everyFrame, m_channels, now, m_startWait);
    return o;
}

PlaybackSteps::Order PlaybackSteps::play(bool reverse, bool everyFrame, Clock::time_point now)
{
    if (m_flow == Flow::Live)
        return Order{};
    const bool runOn = m_run.phase != RunPhase::None;
    const Flow want = reverse ? Flow::Reverse : Flow::Forward;
    const bool goesOn = m_flow == want && !runOn && !m_left;
    const uint32_t second = onScreenSecond(!reverse);
    const uint32_t head = playhead();
    endRun();
    m_flow = want;
    if (goesOn) {
        if (!reverse)
            m_path.setEveryFrame(everyFrame);
        return Order{};
    }
    // Forward, the frames up to each picture on screen are decoded, not
    // shown again.
    for (int c = 0; c < kChannels; ++c) {
        m_resumeAfter[c] = StreamPos{};
        if (!reverse && m_shown[c].known() && near(m_shown[c], head))
            m_resumeAfter[c] = m_shown[c];
    }
    return seekTo(second, reverse ? StreamFlow::Reverse : StreamFlow::Forward, everyFrame, now);
}

uint32_t PlaybackSteps::pause(Clock::time_point now)
{
    const uint32_t second = onScreenSecond();
    endRun();
    forgetResume();
    m_heldSinceSeek = true;
    m_path.paused(now);
    if (m_flow != Flow::Live)
        m_flow = Flow::Paused;
    return second;
}

void PlaybackSteps::endRun()
{
    m_run = Run{};
    m_deferred = Deferred{};
}

void PlaybackSteps::forgetResume()
{
    for (StreamPos& r : m_resumeAfter)
        r = StreamPos{};
}

void PlaybackSteps::released(int c)
{
    c &= 15;
    if (!m_pending[c].known() || m_flow == Flow::Paused || m_flow == Flow::Live)
        return;
    m_shown[c] = m_pending[c];
    m_playhead = m_pending[c].second;
    m_anyShown = true;
    m_pending[c] = StreamPos{};
}

PlaybackSteps::Verdict PlaybackSteps::frame(const Frame& f, bool decodable, Clock::time_point now)
{
    Verdict v;
    if (m_flow == Flow::Live || f.ch < 0 || f.ch >= kChannels)
        return v;
    StreamPos pos;
    if (m_path.frame(f, now, pos) != StreamPath::Verdict::OnPath)
        return v;
    v.onPath = true;
    if (m_path.landedLater() && m_path.sought() <= firstSecond())
        m_landedStart = std::max(m_landedStart, m_path.startSecond());
    if (m_run.phase != RunPhase::None) {
        if (m_deferred.pending && !m_path.awaitingStart()) {
            // The stream before the seek kept back began: it may lead to the
            // pictures already; otherwise the seek goes out now.
            m_deferred = Deferred{};
            m_runSeekAwaited = false;
            m_run.soughtSecond = m_path.sought();
            m_frameAtHand = f.ch;
            v.order = planRun(now);
            m_frameAtHand = -1;
            if (v.order.kind == Order::Kind::Seek)
                return v;
        }
        Order order;
        v.fate = runFate(f.ch, pos, decodable, now, order);
        if (order.kind != Order::Kind::None)
            v.order = order;
        return v;
    }
    // Frames that come on after a pause leave the picture where it stands.
    if (m_flow == Flow::Paused)
        return v;
    StreamPos& r = m_resumeAfter[f.ch];
    if (r.known()) {
        if (compareStreamPos(pos, r) <= 0) {
            v.fate = decodable ? Fate::DecodeUnseen : Fate::Drop;
            return v;
        }
        r = StreamPos{};
    }
    if (decodable) {
        m_pending[f.ch] = pos;
        v.fate = Fate::Paced;
    }
    return v;
}

// ---------------------------------------------------------------------------
// A run of steps

PlaybackSteps::Order PlaybackSteps::step(int dir, uint16_t expected, Clock::time_point now)
{
    if (m_flow == Flow::Live)
        return Order{};
    if (m_run.phase == RunPhase::None || m_run.phase == RunPhase::Held)
        startRun(expected);
    m_run.presses = std::clamp(m_run.presses + (dir > 0 ? 1 : -1), -kPressesMax, kPressesMax);
    for (Lane& l : m_run.lanes)
        l.shown = false;
    return planRun(now);
}

// A run starts from each expected channel's picture on screen near the
// newest one; with none on screen, from where playback stands.
void PlaybackSteps::startRun(uint16_t expected)
{
    const bool held = m_run.phase == RunPhase::Held;
    forgetResume();
    m_run = Run{};
    if (held)
        m_flow = Flow::Paused;
    const uint32_t head = playhead();
    bool any = false;
    for (int c = 0; c < kChannels; ++c) {
        Lane& l = m_run.lanes[c];
        l.from = m_shown[c];
        l.active = (expected & (1u << c)) && l.from.known() && near(l.from, head);
        any = any || l.active;
    }
    if (any)
        return;
    for (int c = 0; c < kChannels; ++c) {
        Lane& l = m_run.lanes[c];
        l.active = (expected & (1u << c)) != 0;
        l.from = StreamPos{head, 0};
    }
}

// As counted; a channel with few frames a second counts as at least a
// tenth of one, so a pass never asks for an hour at once.
double PlaybackSteps::framesPerSecond(int c) const
{
    const double rate = m_path.meanRate(c);
    return rate > 0 ? std::max(rate, 0.1) : 1.0;
}

// Back n frames through the counted seconds; the seconds still to count
// when they are not.
PlaybackSteps::Walk PlaybackSteps::walkBack(int c, const StreamPos& from, int n) const
{
    Walk w;
    w.kind = Walk::Kind::Goal;
    if (n <= from.ord) {
        w.goal = StreamPos{from.second, from.ord - n};
        return w;
    }
    n -= std::max(from.ord, 0);
    StreamPos earliest{from.second, 0};
    uint32_t quiet = 0;
    const uint32_t first = firstSecond();
    for (uint32_t t = from.second; t > first;) {
        --t;
        const int k = m_path.framesIn(c, t);
        if (k < 0) {
            // As many seconds back as the frames still to go need at the
            // channel's rate; over more than a few, a tenth more, as a pass
            // more costs a seek. A pass too long costs all its seconds: with
            // no rate counted yet, a short pass tells it; an uneven rate told
            // by few seconds may be far too low, so no more than the seconds
            // counted so far, or kFirstPassSeconds.
            const double seconds = double(n) / framesPerSecond(c);
            auto need = uint32_t(std::ceil(seconds > 5 ? 1.1 * seconds : seconds));
            const int64_t counted = m_path.secondsCounted(c);
            if (counted == 0)
                need = std::min(need, kBlindPassSeconds);
            else if (m_path.unevenCounts(c))
                need = uint32_t(std::min<int64_t>(need, std::max<int64_t>(kFirstPassSeconds, counted)));
            w.kind = Walk::Kind::Count;
            w.countTo = t;
            w.countFrom = t - std::min(t - first, std::max(need, 1u) - 1);
            return w;
        }
        if (k == 0) {
            if (++quiet > kGapWalkSeconds)
                break;
            continue;
        }
        quiet = 0;
        if (n <= k) {
            w.goal = StreamPos{t, k - n};
            return w;
        }
        n -= k;
        earliest = StreamPos{t, 0};
    }
    // The first picture there is: of the recording, or before a long gap.
    w.goal = earliest;
    return w;
}

// On n frames through the counted seconds; unknown where they are not
// counted yet (the stream brings the picture). Nothing lies after the last
// frame of the recording.
PlaybackSteps::Walk PlaybackSteps::walkForward(int c, const StreamPos& from, int n) const
{
    Walk w;
    const StreamPos& last = m_last[c];
    auto atLast = [&w, &last] {
        w.kind = Walk::Kind::Goal;
        w.goal = last;
        return w;
    };
    if (last.known() && compareStreamPos(from, last) >= 0)
        return atLast();
    int k = m_path.framesIn(c, from.second);
    if (k < 0)
        return w;
    if (from.ord + n < k) {
        w.kind = Walk::Kind::Goal;
        w.goal = StreamPos{from.second, from.ord + n};
        return w;
    }
    n -= k - from.ord - 1;
    for (uint32_t t = from.second + 1; t - from.second <= StreamPath::kGapSecondsMax; ++t) {
        if (last.known() && t > last.second)
            return atLast();
        k = m_path.framesIn(c, t);
        if (k < 0)
            return w;
        if (n <= k) {
            w.kind = Walk::Kind::Goal;
            w.goal = StreamPos{t, n - 1};
            return w;
        }
        n -= k;
    }
    return w;
}

int PlaybackSteps::framesAfter(int c, const StreamPos& from, const StreamPos& pos) const
{
    if (compareStreamPos(pos, from) <= 0)
        return 0;
    if (pos.second == from.second)
        return pos.ord - from.ord;
    int k = m_path.framesIn(c, from.second);
    if (k < 0 || pos.second - from.second > StreamPath::kGapSecondsMax)
        return -1;
    int total = std::max(0, k - from.ord - 1);
    for (uint32_t t = from.second + 1; t < pos.second; ++t) {
        k = m_path.framesIn(c, t);
        if (k < 0)
            return -1;
        total += k;
    }
    return total + pos.ord + 1;
}

// Works out each lane's picture and the stream that brings it: one that
// counts the seconds not known yet, or one that lands. Seeks only when the
// stream at hand does not lead there.
PlaybackSteps::Order PlaybackSteps::planRun(Clock::time_point now)
{
    bool counting = false;
    uint32_t countFrom = UINT32_MAX;
    uint32_t countTo = 0;  // the latest second still to count
    bool toLand = false;
    uint32_t landFrom = UINT32_MAX;
    for (int c = 0; c < kChannels; ++c) {
        Lane& l = m_run.lanes[c];
        if (!l.active)
            continue;
        const int presses = m_run.presses;
        const Walk w = presses > 0 ? walkForward(c, l.from, presses)
                       : presses < 0 ? walkBack(c, l.from, -presses)
                                     : Walk{Walk::Kind::Goal, l.from, 0, 0};
        l.goalKnown = w.kind == Walk::Kind::Goal;
        l.goal = w.goal;
        l.counting = w.kind == Walk::Kind::Count;
        l.countTo = w.countTo;
        if (l.counting) {
            counting = true;
            countFrom = std::min(countFrom, w.countFrom);
            countTo = std::max(countTo, w.countTo);
            continue;
        }
        l.shown = l.goalKnown && sameStreamPos(l.goal, m_shown[c]);
        if (!l.shown) {
            toLand = true;
            landFrom = std::min(landFrom, l.goalKnown ? l.goal.second : l.from.second);
        }
    }
    if (counting) {
        // A counting pass on its way goes on while it covers the latest
        // second still to count; the seconds before it are the next pass's.
        if (m_run.phase == RunPhase::Counting && m_run.sought && !m_heldSinceSeek && m_run.soughtSecond <= countTo)
            return Order{};
        m_run.phase = RunPhase::Counting;
        return seekForRun(countFrom, now);
    }
    if (!toLand)
        return hold(now);
    if (m_run.phase == RunPhase::Landing && m_run.sought && !m_heldSinceSeek) {
        bool ahead = true;
        for (int c = 0; c < kChannels && ahead; ++c) {
            const Lane& l = m_run.lanes[c];
            ahead = !l.active || l.shown || stillAhead(c, l);
        }
        if (ahead)
            return Order{};
    }
    m_run.phase = RunPhase::Landing;
    return seekForRun(landFrom, now);
}

// The run's stream has not passed the lane's picture yet.
bool PlaybackSteps::stillAhead(int c, const Lane& l) const
{
    const StreamPos target = l.goalKnown ? l.goal : l.from;
    if (!m_path.begun())
        return m_run.soughtSecond <= target.second;
    const StreamPos at = m_path.at(c);
    if (!at.known())
        return m_run.soughtSecond <= target.second && m_path.furthest() <= target.second + kSilentLaneSeconds;
    // The frame at hand, not handled yet, may be the picture itself.
    const int atHand = c == m_frameAtHand ? 1 : 0;
    if (l.goalKnown)
        return compareStreamPos(at, l.goal) < atHand;
    const int after = framesAfter(c, l.from, at);
    return after >= 0 && after < m_run.presses + atHand;
}

PlaybackSteps::Order PlaybackSteps::seekForRun(uint32_t second, Clock::time_point now)
{
    m_run.sought = true;
    m_run.soughtSecond = second;
    m_run.progress = now;
    m_flow = Flow::Forward;
    // With no picture on screen yet, playback stands where the run went.
    if (!m_anyShown)
        m_playhead = second;
    // One seek of a run at a time: the recorder acts on seeks one after
    // another, and one asked before the run's last began would keep it busy
    // with streams nobody wants. Until the last begins (or its time is up),
    // the newest is kept and goes out then.
    if (m_runSeekAwaited && !m_heldSinceSeek && m_path.awaitingStart() && now < m_path.giveUpAt()) {
        m_deferred = Deferred{true, second};
        return Order{};
    }
    Order o = seekTo(second, StreamFlow::Forward, true, now);
    o.forRun = true;
    m_path.keptRequest();
    m_runSeekAwaited = true;
    return o;
}

PlaybackSteps::Order PlaybackSteps::sendDeferred(Clock::time_point now)
{
    const uint32_t second = m_deferred.second;
    Order o = seekTo(second, StreamFlow::Forward, true, now);
    o.forRun = true;
    m_path.keptRequest();
    m_runSeekAwaited = true;
    m_run.progress = now;
    return o;
}

PlaybackSteps::Order PlaybackSteps::tick(Clock::time_point now)
{
    if (m_deferred.pending && now >= m_path.giveUpAt())
        return sendDeferred(now);
    return Order{};
}

// The run's pictures are on screen: the recorder pauses.
PlaybackSteps::Order PlaybackSteps::hold(Clock::time_point now)
{
    m_deferred = Deferred{};
    m_heldSinceSeek = true;
    m_path.paused(now);
    m_run.phase = RunPhase::Held;
    m_flow = Flow::Paused;
    Order o;
    o.kind = Order::Kind::Hold;
    o.second = onScreenSecond();
    return o;
}

// The path places every frame it passes, so a frame past the lane's
// picture that did not follow the picture on it comes from a stream that
// jumped it (an older seek acting, or one that began after it).
int PlaybackSteps::reached(int c, const Lane& l, const StreamPos& pos) const
{
    int cmp;
    if (l.goalKnown) {
        cmp = compareStreamPos(pos, l.goal);
    } else {
        const int after = framesAfter(c, l.from, pos);
        cmp = after < m_run.presses ? -1 : (after == m_run.presses ? 0 : 1);
    }
    if (cmp > 0 && !(l.cameUndecodable && l.cameRun == m_path.runOf(c)))
        return 2;
    return cmp;
}

// A frame of a run's stream: only counted while counting; while landing,
// decoded up to the channel's picture, which is shown, and decoded unseen
// after it, so that a press that moves the picture on along the stream
// finds the channel's decoding in step.
PlaybackSteps::Fate PlaybackSteps::runFate(int c, const StreamPos& pos, bool decodable, Clock::time_point now,
                                           Order& order)
{
    if (m_run.phase == RunPhase::Held || !m_run.sought)
        return Fate::Drop;
    m_run.progress = now;
    Fate fate = Fate::Drop;
    if (m_run.phase == RunPhase::Counting) {
        if (countingDone()) {
            order = planRun(now);
        } else if (countingMissed()) {
            // The stream went past seconds it did not count (it began
            // later than it was thought to): the pass is asked once more.
            m_run.sought = false;
            order = planRun(now);
        }
        return fate;
    }
    Lane& l = m_run.lanes[c];
    if (decodable && l.active && l.shown) {
        fate = Fate::DecodeUnseen;
    } else if (l.active && !m_deferred.pending) {
        // Only the stream last asked for leads to the pictures, not one
        // before a seek kept back. Counts it brought may tell the picture.
        if (!l.goalKnown && m_run.presses > 0) {
            const Walk w = walkForward(c, l.from, m_run.presses);
            if (w.kind == Walk::Kind::Goal) {
                l.goalKnown = true;
                l.goal = w.goal;
            }
        }
        const int at = reached(c, l, pos);
        if (!decodable) {
            if (at == 0) {
                l.cameUndecodable = true;
                l.cameRun = m_path.runOf(c);
            }
        } else if (at < 0) {
            fate = Fate::DecodeUnseen;
        } else if (at == 2) {
            // This stream went past the picture without it.
            order = planRun(now);
            return Fate::Drop;
        } else {
            l.shown = true;
            m_shown[c] = pos;
            m_playhead = pos.second;
            m_anyShown = true;
            fate = Fate::Show;
        }
    }
    if (landed())
        order = hold(now);
    return fate;
}

// Every second this pass counts for a lane is counted: the stream passed
// it, or the others went well past it while its channel sent nothing.
// Seconds before where the pass began are the next pass's.
bool PlaybackSteps::countingDone() const
{
    for (int c = 0; c < kChannels; ++c) {
        const Lane& l = m_run.lanes[c];
        if (l.active && l.counting && l.countTo >= m_run.soughtSecond && m_path.framesIn(c, l.countTo) < 0)
            return false;
    }
    return true;
}

// A lane's seconds still to count lie well behind the stream.
bool PlaybackSteps::countingMissed() const
{
    if (!m_path.begun() || m_path.awaitingStart())
        return false;
    for (int c = 0; c < kChannels; ++c) {
        const Lane& l = m_run.lanes[c];
        if (l.active && l.counting && l.countTo >= m_run.soughtSecond && m_path.framesIn(c, l.countTo) < 0 &&
            m_path.furthest() > l.countTo + StreamPath::kSettleSeconds)
            return true;
    }
    return false;
}

// Every lane shows its picture; a lane whose frames do not come holds the
// others back only until the stream is well past its picture.
bool PlaybackSteps::landed() const
{
    if (m_path.awaitingStart())
        return false;
    for (int c = 0; c < kChannels; ++c) {
        const Lane& l = m_run.lanes[c];
        if (!l.active || l.shown)
            continue;
        // Silent: nothing of its channel for a while, and its picture passed.
        const uint32_t target = l.goalKnown ? l.goal.second : l.from.second;
        const StreamPos at = m_path.at(c);
        const uint32_t heard = at.known() ? std::max(at.second, target) : target;
        if (m_path.furthest() <= heard + kSilentLaneSeconds)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The end of a recording

// A 31 before the newest seek's stream began ended an older stream: the
// recorder, out of playback, may have missed the seek, so it is asked once
// more. Otherwise the stream at hand ended: a run lands where the recording
// ends, a paused or held picture stays, and plain playback goes back to
// live.
PlaybackSteps::Order PlaybackSteps::recordingEnd(Clock::time_point now)
{
    Order o;
    if (m_flow == Flow::Live)
        return o;
    if (m_path.awaitingStart()) {
        if (m_againAsked)
            return o;
        m_againAsked = true;
        o.kind = Order::Kind::Seek;
        o.second = m_path.sought();
        o.reenter = true;
        o.again = true;
        o.forRun = m_run.sought && (m_run.phase == RunPhase::Counting || m_run.phase == RunPhase::Landing);
        m_path.askAgain(now + m_startWait);
        return o;
    }
    m_left = true;
    if (m_path.flow() == StreamFlow::Forward) {
        m_path.recordingEnded();
        for (int c = 0; c < kChannels; ++c)
            if (m_path.at(c).known())
                m_last[c] = m_path.at(c);
    }
    switch (m_run.phase) {
    case RunPhase::Counting:
    case RunPhase::Landing:
        m_run.sought = false;
        return planRun(now);
    case RunPhase::Held:
        return o;
    case RunPhase::None:
        break;
    }
    if (m_flow == Flow::Paused)
        return o;
    o.kind = Order::Kind::Live;
    return o;
}
