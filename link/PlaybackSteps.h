#pragma once
// What each playback frame becomes and what the recorder is asked for, as
// playback plays, pauses, reverses and steps frame by frame. No sockets, no
// threads and no clock of its own: frames and presses come in with their
// times, fates and orders go out, so a test can play any recorder's
// behaviour through it.
//
// A recorder has no frame-step command. A run of step presses lands each
// channel on its own picture, so many frames after or before the one it
// showed when the run began. A step back needs the frames of the seconds it
// crosses counted: seconds not counted yet are played once, unseen, first
// (counting). Then the recorder is sought to the earliest picture and plays
// forward at normal speed; the frames before each channel's picture are
// decoded but not shown, the picture is shown (landing), and once every
// channel shows its own the recorder is paused (held). Any other control
// ends a run and acts from the pictures on screen.
#include <chrono>
#include <cstdint>

#include "link/StreamPath.h"

class PlaybackSteps {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kChannels = 16;
    // A channel whose picture lies further than this from the newest one
    // (quiet for a while, or kept while the others moved) keeps it through
    // a run instead of moving the run's stream there.
    static constexpr uint32_t kQuietSeconds = 3;
    // A step back crosses at most this many seconds without a frame of its
    // channel; the channel then stays at the earliest picture before them.
    static constexpr uint32_t kGapWalkSeconds = 10;
    // The longest counting pass while few seconds of an uneven channel
    // are counted, and while none is.
    static constexpr int64_t kFirstPassSeconds = 10;
    static constexpr uint32_t kBlindPassSeconds = 3;
    // A channel whose picture never comes holds a landing back only until
    // the stream is this many seconds past it.
    static constexpr uint32_t kSilentLaneSeconds = 2;

    // What the recorder is asked for.
    struct Order {
        enum class Kind {
            None,
            Seek,   // go to `second` and play as the stream asks
            Hold,   // pause: every picture of the run is on screen
            Live,   // the recording ended under plain playback
        };
        Kind kind = Kind::None;
        uint32_t second = 0;
        bool reenter = false;  // the recorder left playback: enter it again first
        bool again = false;    // the stream asked before, once more: the recorder missed it
        bool forRun = false;   // a run's seek: forward at normal speed, every frame
    };
    enum class Fate {
        Drop,          // not wanted, or only counted
        DecodeUnseen,  // decoded for the pictures after it, not shown
        Show,          // shown at once
        Paced,         // shown when the playback pacing lets it go
    };
    using Frame = StreamPath::Frame;

    // Playback from `second` (a search); what was known before is forgotten.
    // `startWait` is how long the recorder may take to act on a seek.
    void start(uint32_t second, uint16_t channels, Clock::time_point now);
    // Back to live view.
    void stop();
    bool inPlayback() const { return m_flow != Flow::Live; }
    void setStartWait(Clock::duration d) { m_startWait = d; }
    // The first second of the recording as the recorder reports it; 0 unknown.
    void setRecordingStart(uint32_t first) { m_recordingStart = first; }
    void setChannels(uint16_t channels);

    // A step press (+1 on, -1 back); `expected` are the channels a picture
    // may come from.
    Order step(int dir, uint16_t expected, Clock::time_point now);
    // Plain playback on (every frame, or key frames only) or in reverse,
    // from the pictures on screen; a seek when the stream at hand does not
    // go on from them.
    Order play(bool reverse, bool everyFrame, Clock::time_point now);
    // Pause; answers the second the pictures on screen are in.
    uint32_t pause(Clock::time_point now);

    // One video frame of playback; `decodable` when the decoder may take
    // it (its channel's decoding is open, the channel not covert).
    struct Verdict {
        Fate fate = Fate::Drop;
        bool onPath = false;  // the stream asked for, where it goes
        Order order;
    };
    Verdict frame(const Frame& f, bool decodable, Clock::time_point now);
    // A paced frame went to the screen.
    void released(int ch);
    // The recorder ended a recording (31).
    Order recordingEnd(Clock::time_point now);
    // Now and then: a run's seek kept back goes out once the recorder has
    // had its time for the one before.
    Order tick(Clock::time_point now);

    // For the watch.
    enum class Phase { None, OnItsWay, Held };
    Phase phase() const;
    bool paused() const { return m_flow == Flow::Paused; }
    // When the run on its way last moved: its seek, or a frame of its stream.
    Clock::time_point progress() const { return m_run.progress; }
    bool leftPlayback() const { return m_left; }
    // The second the pictures on screen stand in together, else the
    // stream's.
    uint32_t playhead() const;
    // The second the pictures on screen are in: where playback goes on from.
    uint32_t onScreenSecond(bool forward = true) const;
    StreamPos shown(int ch) const { return m_shown[ch & 15]; }
    const StreamPath& path() const { return m_path; }

private:
    enum class Flow { Live, Forward, Reverse, Paused };
    enum class RunPhase { None, Counting, Landing, Held };
    // One channel in a run.
    struct Lane {
        bool active = false;
        StreamPos from;  // its picture when the run began
        bool goalKnown = false;
        StreamPos goal;         // the picture it lands on, once known
        bool counting = false;  // seconds up to countTo must be counted first
        uint32_t countTo = 0;
        bool shown = false;  // its picture is on screen
        // Its picture came in this run of the channel's frames but could
        // not be decoded: the first after it stands in for it.
        bool cameUndecodable = false;
        uint32_t cameRun = 0;
    };
    struct Run {
        RunPhase phase = RunPhase::None;
        int presses = 0;  // +1 a step on, -1 a step back
        bool sought = false;  // the stream at hand is the run's own
        uint32_t soughtSecond = 0;
        Clock::time_point progress{};
        Lane lanes[kChannels];
    };
    // Where a lane lands, or the second to count before that is known.
    struct Walk {
        enum class Kind { Goal, Count, Unknown } kind = Kind::Unknown;
        StreamPos goal;
        uint32_t countFrom = 0;  // Count: the seconds to play
        uint32_t countTo = 0;
    };

    void startRun(uint16_t expected);
    Order planRun(Clock::time_point now);
    Walk walkBack(int c, const StreamPos& from, int n) const;
    Walk walkForward(int c, const StreamPos& from, int n) const;
    // Frames of the channel after `from` up to and including pos; -1 when
    // the seconds between are not counted.
    int framesAfter(int c, const StreamPos& from, const StreamPos& pos) const;
    // Before the lane's picture (-1), at it (0), past it where it came but
    // could not be decoded (1), or past it on a stream that jumped it (2).
    int reached(int c, const Lane& l, const StreamPos& pos) const;
    bool stillAhead(int c, const Lane& l) const;
    bool countingDone() const;
    bool countingMissed() const;
    bool landed() const;
    Order seekForRun(uint32_t second, Clock::time_point now);
    Order sendDeferred(Clock::time_point now);
    Order hold(Clock::time_point now);
    Order seekTo(uint32_t second, StreamFlow flow, bool everyFrame, Clock::time_point now);
    Fate runFate(int c, const StreamPos& pos, bool decodable, Clock::time_point now, Order& order);
    uint32_t firstSecond() const;
    double framesPerSecond(int c) const;
    bool near(const StreamPos& p, uint32_t reference) const;
    void endRun();
    void forgetResume();

    StreamPath m_path;
    Flow m_flow = Flow::Live;
    uint16_t m_channels = 0xFFFF;
    Clock::duration m_startWait = std::chrono::seconds(3);
    uint32_t m_recordingStart = 0;
    uint32_t m_landedStart = 0;  // where a seek before the recording landed
    bool m_left = false;         // the recorder ended the recording
    bool m_againAsked = false;   // the stream asked was asked once more
    StreamPos m_shown[kChannels];
    StreamPos m_pending[kChannels];  // paced, not released yet
    StreamPos m_last[kChannels];     // the last frame of the recording
    StreamPos m_resumeAfter[kChannels];  // on resume: frames up to these are decoded unseen
    bool m_anyShown = false;
    uint32_t m_playhead = 0;
    Run m_run;
    // A run's seek kept back while the run's one before has not begun.
    struct Deferred {
        bool pending = false;
        uint32_t second = 0;
    };
    Deferred m_deferred;
    bool m_runSeekAwaited = false;  // the newest seek is a run's own
    int m_frameAtHand = -1;         // the channel of a frame placed but not handled yet
    bool m_heldSinceSeek = false;   // the stream at hand was paused
};
