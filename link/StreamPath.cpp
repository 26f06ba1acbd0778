#include "link/StreamPath.h"

#include <algorithm>
#include <cstring>

int compareStreamPos(const StreamPos& a, const StreamPos& b)
{
    if (a.second != b.second)
        return a.second < b.second ? -1 : 1;
    return a.ord < b.ord ? -1 : (a.ord > b.ord ? 1 : 0);
}

bool sameStreamPos(const StreamPos& a, const StreamPos& b)
{
    return a.known() && b.known() && compareStreamPos(a, b) == 0;
}

uint64_t StreamPath::frameHash(const uint8_t* data, size_t len)
{
    uint64_t h = 0x84222325cbf29ce4ull ^ uint64_t(len);
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    for (; i < len; ++i)
        h = (h ^ data[i]) * 0x100000001B3ull;
    return h;
}

void StreamPath::clear()
{
    *this = StreamPath{};
}

void StreamPath::seek(uint32_t second, StreamFlow flow, bool everyFrame, uint16_t channels, Clock::time_point now,
                      Clock::duration wait)
{
    Cut c;
    c.awaiting = true;
    c.sought = second;
    // Behind the seek before, whose time is not up: the recorder acts on
    // seeks one after another, and a stream that seemed to begin may have
    // been an old one's.
    const bool behind = m_flow != StreamFlow::None && m_cut.giveUpAt > now;
    c.giveUpAt = (behind ? m_cut.giveUpAt : now) + wait;
    auto oldStream = [&c](StreamFlow f, uint32_t low, uint32_t high) {
        if (f == StreamFlow::Forward) {
            c.oldForward = true;
            c.oldLow = std::min(c.oldLow, low);
        } else if (f == StreamFlow::Reverse) {
            c.oldReverse = true;
            c.oldHigh = std::max(c.oldHigh, high);
        }
    };
    if (m_cut.awaiting || m_cut.tentative || m_pendingCount > 0) {
        // The last seek's stream has not begun, or may not have: it may
        // still, and whatever could come before it still can.
        c.oldForward = m_cut.oldForward;
        c.oldReverse = m_cut.oldReverse;
        c.oldLow = m_cut.oldLow;
        c.oldHigh = m_cut.oldHigh;

        oldStream(m_flow, m_cut.sought, m_cut.sought);
        oldStream(flow, m_cut.sought, m_cut.sought);
    }
    // A stream that seemed to begin at the second sought may have been an
    // old one passing there: until its time is up, the recorder may still
    // act on that seek.
    if (m_flow != StreamFlow::None)
        pushPending(Pending{m_cut.sought, m_flow, m_cut.awaiting || m_cut.tentative, m_cut.giveUpAt});
    // The time paused does not count for the seeks still to begin.
    if (m_pausedSinceSeek && now > m_pausedAt)
        for (size_t i = 0; i < m_pendingCount; ++i)
            if (m_pending[i].giveUpAt > m_pausedAt)
                m_pending[i].giveUpAt += now - m_pausedAt;
    if (!m_cut.awaiting && m_started) {
        // The old stream goes on from each channel's frame at hand.
        uint32_t low = m_start;
        uint32_t high = m_start;
        for (int ch = 0; ch < kChannels; ++ch) {
            const Track& k = m_track[ch];
            // Turning, a recorder may send the frame at hand again; after a
            // pause (a new data request) it may start its second again.
            if (k.hasKey && m_flow == flow && !m_cut.tentative && !m_pausedSinceSeek) {
                c.oldKeyKnown[ch] = true;
                c.oldKeySecond[ch] = k.keyAt.second;
                c.oldKeyHash[ch] = k.keyHash;
            }
            const StreamPos& at = k.at;
            if (at.known()) {
                low = std::min(low, at.second);
                high = std::max(high, at.second);
                c.oldAtKnown[ch] = true;
                c.oldAt[ch] = at.second;
            }
        }
        oldStream(m_flow, low, high);
        // Asked to play before it acts on the seek, the recorder plays on
        // from there the new way.
        oldStream(flow, low, high);
    }
    m_cut = c;
    m_pausedSinceSeek = false;
    m_flow = flow;
    m_every = everyFrame;
    m_channels = channels;
}

void StreamPath::paused(Clock::time_point now)
{
    if (!m_pausedSinceSeek)
        m_pausedAt = now;
    m_pausedSinceSeek = true;
}

void StreamPath::setEveryFrame(bool every)
{
    if (every && !m_every) {
        // Key frames only said nothing of the seconds so far.
        for (Track& k : m_track) {
            k.whole = false;
            k.settled = std::max<int64_t>(k.settled, int64_t(std::max(m_furthest, k.at.second)));
        }
    }
    m_every = every;
}

void StreamPath::setChannels(uint16_t channels)
{
    for (int c = 0; c < kChannels; ++c)
        if ((channels & ~m_channels & (1u << c)) && !m_track[c].at.known())
            m_track[c].counting = false;
    m_channels = channels;
}

void StreamPath::pushPending(const Pending& p)
{
    if (m_pendingCount == kPendingMax) {
        for (size_t i = 1; i < kPendingMax; ++i)
            m_pending[i - 1] = m_pending[i];
        --m_pendingCount;
    }
    m_pending[m_pendingCount++] = p;
}

// Only a jump off the path can be an older seek's stream: one that starts
// where the path goes next sends what the path would.
bool StreamPath::olderSeekActs(const Frame& f, Clock::time_point now)
{
    if (!f.key || f.second == m_cut.sought)
        return false;
    if (m_started && !m_cut.awaiting && !jumps(f, true))
        return false;
    for (size_t i = 0; i < m_pendingCount; ++i) {
        if (m_pending[i].second != f.second || now >= m_pending[i].giveUpAt)
            continue;
        // It stays until its time is up, for the other channels' key
        // frames and for its stream started once more; so do the seeks
        // before it, as the key frame may have been an old stream's
        // passing there.
        oldRunsFrom(m_pending[i]);
        return true;
    }
    return false;
}

bool StreamPath::olderSeekAt(uint32_t second, Clock::time_point now) const
{
    for (size_t i = 0; i < m_pendingCount; ++i)
        if (m_pending[i].unbegun && m_pending[i].second == second && now < m_pending[i].giveUpAt)
            return true;
    return false;
}

void StreamPath::oldRunsFrom(const Pending& p)
{
    Cut& c = m_cut;
    c.oldRepeats = true;
    const bool forward = p.flow == StreamFlow::Forward;
    if (forward) {
        c.oldForward = true;
        c.oldLow = std::min(c.oldLow, p.second);
    } else if (p.flow == StreamFlow::Reverse) {
        c.oldReverse = true;
        c.oldHigh = std::max(c.oldHigh, p.second);
    }
    for (int ch = 0; ch < kChannels; ++ch)
        if (c.oldAtKnown[ch])
            c.oldAt[ch] = forward ? std::min(c.oldAt[ch], p.second) : std::max(c.oldAt[ch], p.second);
}

// Whether the frame leaves the channel's path: another way than it goes,
// or past frames the counts say lie before it.
bool StreamPath::jumps(const Frame& f, bool farAheadToo) const
{
    const Track& k = m_track[f.ch & 15];
    const uint32_t here = k.at.known() ? k.at.second : m_start;
    if (m_flow == StreamFlow::Reverse)
        return f.second > here || f.second + kSettleSeconds < m_furthest;
    if (f.second < here)
        return true;
    if (!k.at.known())
        return farAheadToo && f.second > m_furthest + kSettleSeconds;
    if (f.second == here)
        return false;
    if (m_counts[f.ch & 15].framesIn(here) > k.at.ord + 1)
        return true;
    for (uint32_t t = here + 1; t < f.second && t - here <= kGapSecondsMax; ++t)
        if (m_counts[f.ch & 15].framesIn(t) > 0)
            return true;
    return farAheadToo && f.second > m_furthest + kSettleSeconds;
}

// An old stream going forward sends frames at or after where it stands,
// one going back at or before; on each channel from its own frame when the
// old streams all go one way.
bool StreamPath::oldMaySend(int ch, uint32_t second) const
{
    const Cut& c = m_cut;
    const bool oneWay = c.oldForward != c.oldReverse && c.oldAtKnown[ch];
    if (c.oldForward && second >= (oneWay ? c.oldAt[ch] : c.oldLow))
        return true;
    return c.oldReverse && second <= (oneWay ? c.oldAt[ch] : c.oldHigh);
}

bool StreamPath::oldTheOtherWayMaySend(int ch, uint32_t second) const
{
    const Cut& c = m_cut;
    const bool oneWay = c.oldForward != c.oldReverse && c.oldAtKnown[ch];
    if (m_flow == StreamFlow::Reverse)
        return c.oldForward && second >= (oneWay ? c.oldAt[ch] : c.oldLow);
    return c.oldReverse && second <= (oneWay ? c.oldAt[ch] : c.oldHigh);
}

// Frames before the start tell where the old stream stands now.
void StreamPath::noteOld(const Frame& f)
{
    Cut& c = m_cut;
    const int at = f.ch & 15;
    c.beforeLow[at] = c.beforeSeen[at] ? std::min(c.beforeLow[at], f.second) : f.second;
    c.beforeSeen[at] = true;
    // Whatever the old streams send, they may send again.
    if (c.oldForward)
        c.oldLow = std::min(c.oldLow, f.second);
    if (c.oldReverse)
        c.oldHigh = std::max(c.oldHigh, f.second);
    if (c.oldForward == c.oldReverse)
        return;
    const int ch = f.ch & 15;
    const uint32_t was = c.oldAtKnown[ch] ? c.oldAt[ch] : (c.oldForward ? c.oldLow : c.oldHigh);
    c.oldAt[ch] = c.oldForward ? std::max(was, f.second) : std::min(was, f.second);
    c.oldAtKnown[ch] = true;
}

void StreamPath::unstart()
{
    m_cut.awaiting = true;
    m_cut.tentative = false;
}

void StreamPath::begin(const Frame& f, Clock::time_point now, bool sure)
{
    m_cut.awaiting = false;
    m_cut.late = !sure;
    m_started = true;
    // Older seeks past their time are done.
    size_t kept = 0;
    for (size_t i = 0; i < m_pendingCount; ++i)
        if (now < m_pending[i].giveUpAt)
            m_pending[kept++] = m_pending[i];
    m_pendingCount = kept;
    m_start = f.second;
    m_furthest = f.second;
    // Landing at the second sought, or later where nothing lay between,
    // the recorder starts at a second's first frame; a start taken only
    // because time was up says nothing of the seconds between.
    m_landedWhole = m_flow == StreamFlow::Forward && (f.second == m_cut.sought || (sure && f.second > m_cut.sought));
    for (int c = 0; c < kChannels; ++c) {
        Track& k = m_track[c];
        k = Track{};
        k.counting = m_every && m_flow == StreamFlow::Forward && (m_channels & (1u << c));
        k.settled = m_landedWhole ? int64_t(m_start) - 1 : int64_t(m_start);
        // Unless a frame of the channel came from those seconds.
        const bool cameBetween =
            m_cut.beforeSeen[c] && m_cut.beforeLow[c] >= m_cut.sought && m_cut.beforeLow[c] < f.second;
        if (k.counting && sure && f.second > m_cut.sought && !cameBetween)
            noteZeros(c, m_cut.sought, f.second - 1);
    }
}

// The old stream's latest key frame on the channel coming again: only a
// stream begun anew sends it.
bool StreamPath::oldSentAlready(const Frame& f) const
{
    if (m_cut.oldRepeats)
        return false;
    const int ch = f.ch & 15;
    return f.key && f.hash != 0 && m_cut.oldKeyKnown[ch] && f.second == m_cut.oldKeySecond[ch] &&
           f.hash == m_cut.oldKeyHash[ch];
}

void StreamPath::noteKey(Track& k, const Frame& f)
{
    if (!f.key || f.hash == 0)
        return;
    k.hasKey = true;
    k.keyAt = k.at;
    k.keyHash = f.hash;
}

bool StreamPath::isRestart(const Track& k, const Frame& f) const
{
    return f.key && k.hasFirst && f.second == k.firstSecond && f.hash == k.firstHash;
}

StreamPath::Verdict StreamPath::frame(const Frame& f, Clock::time_point now, StreamPos& pos)
{
    pos = StreamPos{};
    if (m_flow == StreamFlow::None || f.ch < 0 || f.ch >= kChannels)
        return Verdict::OffPath;
    // An older seek's stream: the recorder has not reached the newest yet.
    if (m_pendingCount > 0 && olderSeekActs(f, now)) {
        unstart();
        return Verdict::BeforeStart;
    }
    if (m_cut.tentative) {
        const bool back = m_flow == StreamFlow::Reverse ? f.second > m_start : f.second < m_start;
        if (back) {
            // It went on the other way: the start was the old stream's.
            unstart();
            noteOld(f);
            return Verdict::BeforeStart;
        }
        // Forward, the next frame of the second or a later one; in reverse
        // the key frame of the second before.
        const bool on = m_flow == StreamFlow::Reverse ? f.key && f.second < m_start && f.second + 2 >= m_start
                                                      : f.second > m_start || !f.key;
        if (on)
            m_cut.tentative = false;
    }
    // A start taken only because time was up gives way to the seek's own
    // when that comes after all.
    if (m_cut.late && f.key && f.second == m_cut.sought && m_start != m_cut.sought)
        unstart();
    if (m_cut.awaiting) {
        // A key frame at the second sought, or one no old stream can send;
        // once the recorder has had long enough to act on the seek, any.
        const bool sure = f.second == m_cut.sought || oldSentAlready(f) || !oldMaySend(f.ch, f.second);
        if (!f.key || !(sure || now >= m_cut.giveUpAt)) {
            noteOld(f);
            return Verdict::BeforeStart;
        }
        const bool tentative = sure && f.second == m_cut.sought && oldTheOtherWayMaySend(f.ch, f.second);
        begin(f, now, sure);
        m_cut.tentative = tentative;
    }
    if (!m_started)
        return Verdict::BeforeStart;
    return m_flow == StreamFlow::Reverse ? reverse(f, pos) : forward(f, now, pos);
}

StreamPath::Verdict StreamPath::forward(const Frame& f, Clock::time_point now, StreamPos& pos)
{
    const int c = f.ch;
    Track& k = m_track[c];
    if (!k.at.known()) {
        if (f.second < m_start)
            return Verdict::OffPath;
        // Nothing of the channel came since the start before this frame.
        settle(c, int64_t(f.second) - 1);
        k.at = StreamPos{f.second, 0};
        k.run = ++m_runs;
        k.whole = k.counting && f.key && (m_landedWhole || f.second > m_start);
        if (f.key) {
            k.hasFirst = true;
            k.firstSecond = f.second;
            k.firstHash = f.hash;
            k.firstWhole = k.whole;
        }
    } else if (isRestart(k, f)) {
        k.at = StreamPos{f.second, 0};
        k.run = ++m_runs;
        k.whole = k.firstWhole;
    } else if (f.key && f.hash != 0 && k.hasKey && f.second == k.keyAt.second && f.hash == k.keyHash) {
        // Its latest key frame once more: the stream started there again.
        k.at = k.keyAt;
        k.run = ++m_runs;
    } else if (f.second == k.at.second) {
        ++k.at.ord;
    } else if (f.second > k.at.second) {
        // Past frames the counts say lie before it, when every frame is
        // sent: another stream's.
        if (m_every && jumps(f, false))
            return Verdict::OffPath;
        // An older seek's stream beginning there would look the same, and
        // may have cut the second at hand short: it is not counted.
        if (f.key && olderSeekAt(f.second, now)) {
            k.whole = false;
            k.settled = std::max(k.settled, int64_t(f.second) - 1);
        }
        // The second at hand is complete, and those between held nothing.
        settle(c, int64_t(f.second) - 1);
        k.at = StreamPos{f.second, 0};
        k.whole = m_every;
    } else {
        return Verdict::OffPath;
    }
    noteKey(k, f);
    pos = k.at;
    if (f.second > m_furthest) {
        m_furthest = f.second;
        // The other channels sent all they had up to a little before.
        for (int o = 0; o < kChannels; ++o)
            if (o != c && (m_channels & (1u << o)))
                settle(o, int64_t(f.second) - int64_t(kSettleSeconds));
    }
    return Verdict::OnPath;
}

// In reverse a recorder sends each second's key frame, the seconds going
// down.
StreamPath::Verdict StreamPath::reverse(const Frame& f, StreamPos& pos)
{
    if (!f.key)
        return Verdict::OffPath;
    Track& k = m_track[f.ch];
    const uint32_t last = k.at.known() ? k.at.second : m_start;
    if (f.second > last && !isRestart(k, f))
        return Verdict::OffPath;
    if (!k.at.known() || f.second > last)
        k.run = ++m_runs;
    if (!k.hasFirst && f.key) {
        k.hasFirst = true;
        k.firstSecond = f.second;
        k.firstHash = f.hash;
    }
    k.at = StreamPos{f.second, 0};
    k.whole = false;
    noteKey(k, f);
    m_furthest = std::min(m_furthest, f.second);
    pos = k.at;
    return Verdict::OnPath;
}

void StreamPath::settle(int c, int64_t upTo)
{
    Track& k = m_track[c];
    if (upTo <= k.settled)
        return;
    const int64_t from = std::max(k.settled + 1, upTo - int64_t(kGapSecondsMax));
    k.settled = upTo;
    if (!m_every || m_flow != StreamFlow::Forward || from < 0)
        return;
    for (int64_t s = from; s <= upTo; ++s) {
        const uint32_t t = uint32_t(s);
        if (!k.at.known()) {
            if (k.counting)
                m_counts[c].note(t, 0);
        } else if (t == k.at.second) {
            if (k.whole)
                m_counts[c].note(t, k.at.ord + 1);
        } else if (t > k.at.second) {
            m_counts[c].note(t, 0);
        }
    }
}

void StreamPath::noteZeros(int c, uint32_t from, uint32_t to)
{
    if (to < from)
        return;
    from = std::max(from, to - std::min(to, kGapSecondsMax));
    for (uint32_t t = from;; ++t) {
        m_counts[c].note(t, 0);
        if (t == to)
            break;
    }
}

void StreamPath::recordingEnded()
{
    if (m_flow != StreamFlow::Forward || !m_started)
        return;
    for (int c = 0; c < kChannels; ++c)
        if (m_channels & (1u << c))
            settle(c, m_furthest);
}
