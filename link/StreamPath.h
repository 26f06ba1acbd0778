#pragma once
// Where each playback frame lies in the recording, judged by what it
// carries: its second, and its order among its channel's frames of that
// second, counted from the stream's start. A recorder acts on a seek some
// time after it was asked, sending on meanwhile, and says nothing of when
// it did: after a seek, every frame up to the first one that can only be
// the new stream's is the old stream's. Once the new stream has begun the
// recorder sends nothing else, so its frames follow one path from its
// start; a frame off that path (an earlier second in forward play) is
// dropped, and the path's first key frame coming again means the recorder
// started the stream once more.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "link/FrameCounts.h"

// A picture's place in the recording.
struct StreamPos {
    uint32_t second = 0;
    int ord = -1;  // among its channel's frames of the second; -1: none
    bool known() const { return ord >= 0; }
};
// Before (< 0), the same (0) or after (> 0).
int compareStreamPos(const StreamPos& a, const StreamPos& b);
bool sameStreamPos(const StreamPos& a, const StreamPos& b);

enum class StreamFlow { None, Forward, Reverse };

class StreamPath {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kChannels = 16;
    // Seconds between two frames of a channel taken as holding nothing; a
    // longer jump is counted no further.
    static constexpr uint32_t kGapSecondsMax = 3600;
    // Once the stream is this many seconds past a channel's frame at hand,
    // that channel sent all it had up to the second before.
    static constexpr uint32_t kSettleSeconds = 2;

    // A fingerprint of a frame's coded bytes.
    static uint64_t frameHash(const uint8_t* data, size_t len);

    // A new playback: nothing counted, no stream.
    void clear();
    // The recorder was asked at `now` to go to `second` and to send `flow`
    // for the channels in `channels`, every frame or key frames only. It
    // acts on seeks one after another, each within `wait`: a start that
    // only its place could tell from the old streams' frames is taken
    // anyway once that time is up.
    void seek(uint32_t second, StreamFlow flow, bool everyFrame, uint16_t channels, Clock::time_point now,
              Clock::duration wait);
    // The seek came without a new data request: the old stream goes on
    // and does not start its second again.
    void keptRequest() { m_cut.oldRepeats = false; }
    // The recorder was paused at `now`: a seek it acts on meanwhile begins
    // its stream only once it plays again.
    void paused(Clock::time_point now);
    // The same seek asked once more: the recorder may take as long again.
    void askAgain(Clock::time_point giveUpAt) { m_cut.giveUpAt = giveUpAt; }
    // The stream goes on at a pace that sends every frame, or key frames
    // only (faster than normal), without a seek.
    void setEveryFrame(bool every);
    // Channels switched on later start mid-stream: their first second is
    // not counted.
    void setChannels(uint16_t channels);

    enum class Verdict {
        BeforeStart,  // the old stream's, sent before the recorder acted on the seek
        OffPath,      // not where the stream goes from its start
        OnPath,
    };
    struct Frame {
        int ch = 0;
        uint32_t second = 0;
        bool key = false;
        uint64_t hash = 0;  // of a key frame's coded bytes
    };
    // Judges one video frame of playback; pos is its place when on the path.
    Verdict frame(const Frame& f, Clock::time_point now, StreamPos& pos);

    // The recording ended: the frames at hand complete their seconds.
    void recordingEnded();

    // The newest seek's stream has not begun for sure.
    bool awaitingStart() const { return m_cut.awaiting || m_cut.tentative; }
    // A stream has begun after the newest seek, sure or not.
    bool begun() const { return m_started && !m_cut.awaiting; }
    // When a start that only time can tell is taken.
    Clock::time_point giveUpAt() const { return m_cut.giveUpAt; }
    bool started() const { return m_started; }
    uint32_t sought() const { return m_cut.sought; }
    // A started stream began later than the second sought: nothing lay
    // between them.
    bool landedLater() const { return m_started && m_start > m_cut.sought; }
    uint32_t startSecond() const { return m_start; }
    // The second furthest along the stream it has brought (the latest
    // forward, the earliest in reverse); valid once started.
    uint32_t furthest() const { return m_furthest; }
    StreamFlow flow() const { return m_flow; }
    bool everyFrame() const { return m_every; }
    // The channel's frame at hand on the stream.
    StreamPos at(int c) const { return m_track[c & 15].at; }
    int framesIn(int c, uint32_t t) const { return m_counts[c & 15].framesIn(t); }
    // Which unbroken run of frames the channel's frame at hand belongs to.
    uint32_t runOf(int c) const { return m_track[c & 15].run; }
    double meanRate(int c) const { return m_counts[c & 15].meanRate(); }
    int64_t secondsCounted(int c) const { return m_counts[c & 15].secondsCounted(); }
    bool unevenCounts(int c) const { return m_counts[c & 15].uneven(); }

private:
    struct Track {
        StreamPos at;
        bool whole = false;  // its second entered from the second's first frame
        bool counting = false;  // its seconds are counted as the stream passes them
        // The key frame the channel's path began with, to tell the stream
        // started once more.
        bool hasFirst = false;
        uint32_t firstSecond = 0;
        uint64_t firstHash = 0;
        bool firstWhole = false;
        // Its latest key frame: a stream never sends one twice.
        bool hasKey = false;
        StreamPos keyAt;
        uint64_t keyHash = 0;
        int64_t settled = 0;  // seconds up to this one are noted
        // Changes each time the channel's path begins or begins once more:
        // frames of one run of it follow one another without a break.
        uint32_t run = 0;
    };
    // The newest seek, and what the streams before it may still send.
    struct Cut {
        bool awaiting = false;
        // Begun at the second sought, which an old stream going the other
        // way may have sent: its next frames tell.
        bool tentative = false;
        bool late = false;  // begun only because time was up
        uint32_t sought = 0;
        bool oldForward = false;  // frames at or after oldLow
        bool oldReverse = false;  // frames at or before oldHigh
        uint32_t oldLow = UINT32_MAX;
        uint32_t oldHigh = 0;
        // Where the old stream stands on each channel, when it goes one way.
        bool oldAtKnown[kChannels] = {};
        uint32_t oldAt[kChannels] = {};
        // The earliest second of a frame taken as the old streams' since
        // the seek, on each channel.
        bool beforeSeen[kChannels] = {};
        uint32_t beforeLow[kChannels] = {};
        // A new data request may start the old stream's second again.
        bool oldRepeats = true;
        // The old stream's latest key frame on each channel: the same
        // frame once more is a new stream's.
        bool oldKeyKnown[kChannels] = {};
        uint32_t oldKeySecond[kChannels] = {};
        uint64_t oldKeyHash[kChannels] = {};
        Clock::time_point giveUpAt{};
    };
    // An older seek the recorder may still act on (it acts on them in
    // order): its stream starts with a key frame at its second. Until
    // giveUpAt; the time the recorder is paused does not count.
    struct Pending {
        uint32_t second = 0;
        StreamFlow flow = StreamFlow::None;
        bool unbegun = false;  // nothing seemed to begin its stream
        Clock::time_point giveUpAt{};
    };
    static constexpr size_t kPendingMax = 8;
    // Whether the streams before the newest seek may send this key frame:
    // any of them, or one going the other way.
    bool oldMaySend(int ch, uint32_t second) const;
    bool oldTheOtherWayMaySend(int ch, uint32_t second) const;
    void noteOld(const Frame& f);
    // The start taken was the old stream's: the newest seek is awaited again.
    void unstart();
    // Whether this key frame begins an older seek's stream.
    bool olderSeekActs(const Frame& f, Clock::time_point now);
    // An older seek's stream runs from its second: the old streams may
    // send what it sends.
    void oldRunsFrom(const Pending& p);
    // Whether the frame leaves the channel's path; one far ahead of every
    // channel counts when farAheadToo.
    bool jumps(const Frame& f, bool farAheadToo) const;
    void begin(const Frame& f, Clock::time_point now, bool sure);
    bool isRestart(const Track& k, const Frame& f) const;
    bool oldSentAlready(const Frame& f) const;
    static void noteKey(Track& k, const Frame& f);
    Verdict forward(const Frame& f, Clock::time_point now, StreamPos& pos);
    // An older seek whose stream did not seem to begin may still begin it
    // at this second.
    bool olderSeekAt(uint32_t second, Clock::time_point now) const;
    Verdict reverse(const Frame& f, StreamPos& pos);
    // Notes the channel's seconds up to `upTo` that are complete.
    void settle(int c, int64_t upTo);
    void noteZeros(int c, uint32_t from, uint32_t to);

    StreamFlow m_flow = StreamFlow::None;
    bool m_every = true;
    uint16_t m_channels = 0xFFFF;
    Cut m_cut;
    Pending m_pending[kPendingMax];
    size_t m_pendingCount = 0;  // oldest first
    void pushPending(const Pending& p);
    bool m_pausedSinceSeek = false;
    Clock::time_point m_pausedAt{};
    bool m_started = false;
    uint32_t m_start = 0;
    bool m_landedWhole = false;  // the start is its second's first frame
    uint32_t m_furthest = 0;
    Track m_track[kChannels];
    uint32_t m_runs = 0;
    FrameCounts m_counts[kChannels];
};
