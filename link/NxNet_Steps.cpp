// Recorder link: playback speeds, frame steps and the position of the
// picture on screen.
//
// A recorder has no frame-step command. A run of step presses lands each
// channel on its own picture, so many frames after or before the one it
// showed when the run began. A step back needs the frames of the seconds it
// crosses counted: seconds not counted yet are played once, unseen, first.
// Then the recorder is sought to the second of the earliest picture and
// plays forward at normal speed; the frames before each channel's picture
// are decoded but not shown, the picture is shown, and once every channel
// shows its own the recorder is paused. A press while the run is on its way
// moves its pictures, and the stream at hand is kept while it still leads
// there.
#include <algorithm>
#include <cstring>

#include "link/NxNet.h"
#include "platform/Log.h"

namespace {

// A recorder that does not start the stream at the second sought is
// followed from its next key frame after this long.
constexpr auto kSeekStartWait = std::chrono::seconds(3);
// Seconds between two frames of a stream counted as holding nothing; a
// longer jump is not taken for the recording's own gap.
constexpr uint32_t kGapSecondsMax = 3600;
// Once the stream is this many seconds past a channel's picture, a channel
// whose frames did not come holds the run back no longer.
constexpr uint32_t kSilentLaneSeconds = 2;

bool isStep(int speed) { return speed == PLAY_STEP_FORWARD || speed == PLAY_STEP_BACKWARD; }

template <typename P>
int comparePos(const P& a, const P& b)
{
    if (a.time != b.time)
        return a.time < b.time ? -1 : 1;
    return a.ord < b.ord ? -1 : (a.ord > b.ord ? 1 : 0);
}

template <typename P>
bool samePos(const P& a, const P& b)
{
    return a.known() && b.known() && comparePos(a, b) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Worker: where each frame lies

// Follows the channel's stream and counts the frames of each whole second
// it goes through. In reverse every frame is taken as its second's first (a
// recorder sends key frames there).
void NxNet::trackFrame(int c, uint32_t time)
{
    m_frameRate[c] = _pk.speed;
    Track& k = m_track[c];
    if (m_flow == Flow::Reverse) {
        k = Track{Pos{time, 0}, false};
        return;
    }
    if (k.at.known() && time == k.at.time) {
        ++k.at.ord;
        return;
    }
    if (k.at.known() && time > k.at.time) {
        // The second before is complete, and those between held nothing.
        if (k.whole && m_everyFrame) {
            m_counts[c].note(k.at.time, k.at.ord + 1);
            for (uint32_t t = k.at.time + 1; t < time && t - k.at.time <= kGapSecondsMax; ++t)
                m_counts[c].note(t, 0);
        }
        k = Track{Pos{time, 0}, true};
        return;
    }
    // The first frame of a stream: its second is whole when it is the
    // second sought. A counting stream that starts later tells that nothing
    // lies before it.
    const uint32_t sought = _searchInfo.hdd_search_set_play_time;
    k = Track{Pos{time, 0}, time == sought};
    if (m_run.phase == RunPhase::Counting && time > sought && time - sought <= kGapSecondsMax) {
        for (uint32_t t = sought; t < time; ++t)
            m_counts[c].note(t, 0);
        m_counts[c].setFloor(time);
    }
}

// After the pacing let the frame go: it is the channel's picture.
void NxNet::noteReleased(int c)
{
    std::lock_guard<std::recursive_mutex> lock(m_reqLock);
    if (m_flow != Flow::Paused)
        m_shownPos[c] = m_track[c].at;
}

// A frame of a run's stream while it lands: decoded up to the channel's
// picture, which is shown; dropped after it and while counting.
NxNet::Fate NxNet::runFate(int c)
{
    Lane& l = m_run.lanes[c];
    if (!l.active)
        return Fate::Drop;
    const Pos p = m_track[c].at;
    if (m_run.phase == RunPhase::Counting) {
        l.last = p;
        return Fate::Drop;
    }
    const int cmp = comparePos(p, l.from);
    const int index = cmp < 0 ? -1 : (cmp == 0 ? 0 : ++l.after);
    l.last = p;
    if (l.shown)
        return Fate::Drop;
    // The picture, or the first after it where it never came.
    const bool there = l.goalKnown ? comparePos(p, l.goal) >= 0 : index >= l.ahead;
    if (!there)
        return Fate::Hide;
    l.shown = true;
    m_shownPos[c] = p;
    _searchInfo.current_frame_time = p.time;
    return Fate::Show;
}

// After a resume seek the frames up to the picture on screen are decoded,
// not shown again; the rest are paced.
NxNet::Fate NxNet::resumeFate(int c)
{
    // A step code without a run has no picture to show.
    if (isStep(_searchInfo.eNowPlaySpeed))
        return Fate::Drop;
    ResumeAfter& r = m_resume[c];
    if (r.active) {
        if (comparePos(m_track[c].at, r.after) <= 0)
            return Fate::Hide;
        r.active = false;
    }
    return Fate::Paced;
}

// "NDAV" frames carry no request id. Those the recorder sent before the
// newest cut of the stream are told by its acknowledgement of the cut's
// data request, or, from a recorder that acknowledges none, by their place
// after a seek. Either wait has a bound.
bool NxNet::sentBeforeCut(int c)
{
    if (!m_recorderAcks.load())
        return awaitingSeekStart(c);
    if (m_dataAcks.load() >= m_cut.requests)
        return false;
    if (Clock::now() - m_cut.at < kSeekStartWait + 2 * roundTrip())
        return true;
    vlog("data request not acknowledged: frames taken\r\n");
    m_cut.requests = 0;
    return false;
}

// The new stream starts with a key frame at or before the second sought;
// frames the old stream sends on are later (after a forward flow) or
// earlier (after a reverse one, where any key frame may start it: those
// before the step's picture are only decoded).
bool NxNet::awaitingSeekStart(int c)
{
    SeekStart& w = m_seekStart[c];
    if (!w.active)
        return false;
    if (_pk.frame_type != 1)
        return true;
    if (!w.anyKey && _pk.time > w.second && Clock::now() < w.until)
        return true;
    w.active = false;
    return false;
}

void NxNet::expectSeekStart(uint32_t second, Flow before)
{
    const Clock::time_point until = Clock::now() + kSeekStartWait + roundTrip();
    for (SeekStart& w : m_seekStart)
        w = SeekStart{true, before == Flow::Reverse, second, until};
}

// ---------------------------------------------------------------------------
// A run of steps

// A run starts from each expected channel's picture on screen, or, with
// none on screen, from where playback stands.
void NxNet::startStepRun()
{
    endStepRun();
    const uint16_t expected = expectedChannels();
    bool any = false;
    for (int c = 0; c < 16; ++c) {
        Lane& l = m_run.lanes[c];
        l.from = m_shownPos[c];
        l.active = l.from.known() && (expected & (1u << c));
        any = any || l.active;
    }
    if (any)
        return;
    for (int c = 0; c < 16; ++c) {
        Lane& l = m_run.lanes[c];
        l.active = (expected & (1u << c)) != 0;
        l.from = Pos{_searchInfo.current_frame_time, 0};
    }
}

uint32_t NxNet::recordingStart(int c) const
{
    return std::max(_searchInfo.hdd_start_time, m_counts[c].floor());
}

// As counted, or else as the frames' headers say.
float NxNet::framesPerSecond(int c) const
{
    if (const int most = m_counts[c].fullest(); most > 0)
        return float(most);
    return std::max(1.0f, m_frameRate[c]);
}

// Where the lane lands, or which seconds must be counted before that is
// known; widens [from, to] to the seconds the stream must play. Answers
// whether the lane counts.
bool NxNet::planLane(int c, uint32_t& from, uint32_t& to)
{
    Lane& l = m_run.lanes[c];
    l.goalKnown = false;
    l.counting = false;
    l.ahead = 0;
    const int presses = m_run.presses;
    const Pos& end = m_lastFrame[c];
    auto landAt = [&](Pos p) {
        l.goalKnown = true;
        l.goal = p;
    };
    if (presses == 0) {
        landAt(l.from);
    } else if (presses > 0) {
        // Nothing lies after the last frame of the recording.
        if (end.known() && (comparePos(l.from, end) >= 0 || (samePos(l.last, end) && l.after < presses)))
            landAt(end);
        l.ahead = presses;
    } else {
        int left = -presses;
        Pos first{l.from.time, 0};
        if (left <= l.from.ord) {
            landAt(Pos{l.from.time, l.from.ord - left});
        } else {
            left -= std::max(l.from.ord, 0);
            const uint32_t start = recordingStart(c);
            for (uint32_t t = l.from.time; t > start && !l.goalKnown;) {
                --t;
                const int n = m_counts[c].framesIn(t);
                if (n < 0) {
                    // Count as many seconds back as the frames still to go
                    // need; a second that holds fewer takes one pass more.
                    const uint32_t need = std::max(1u, uint32_t(float(left) / framesPerSecond(c) + 0.999f));
                    l.counting = true;
                    l.countTo = t;
                    from = std::min(from, t - std::min(need - 1, t - start));
                    to = std::max(to, t);
                    return true;
                }
                if (n == 0)
                    continue;
                if (left <= n)
                    landAt(Pos{t, n - left});
                else
                    left -= n;
                first = Pos{t, 0};
            }
            if (!l.goalKnown)
                landAt(first);  // the first picture of the recording
        }
    }
    if (l.goalKnown) {
        // Already on screen: nothing to land.
        l.shown = samePos(l.goal, m_shownPos[c]);
        from = std::min(from, l.goal.time);
        to = std::max(to, l.goal.time);
    } else {
        from = std::min(from, l.from.time);
        to = std::max(to, l.from.time + uint32_t(float(l.ahead) / framesPerSecond(c) + 0.999f));
    }
    return false;
}

// Whether the stream at hand still brings every lane's picture.
bool NxNet::streamLeadsThere() const
{
    if (m_run.phase != RunPhase::Landing || !m_run.sought)
        return false;
    for (const Lane& l : m_run.lanes) {
        if (!l.active || l.shown)
            continue;
        const Pos& target = l.goalKnown ? l.goal : l.from;
        if (!l.last.known()) {
            if (m_run.soughtSecond > target.time)
                return false;
        } else if (l.goalKnown ? comparePos(l.last, l.goal) >= 0
                               : comparePos(l.last, l.from) >= 0 && l.after >= l.ahead) {
            return false;
        }
    }
    return true;
}

// Works out each lane's picture and the stream that brings it: one that
// counts the seconds not known yet, or one that lands. Seeks only when the
// stream at hand does not lead there.
void NxNet::planRun()
{
    uint32_t from = UINT32_MAX;
    uint32_t to = 0;
    bool counting = false;
    uint32_t countTo = 0;  // the latest second still to count
    bool toLand = false;
    for (int c = 0; c < 16; ++c) {
        Lane& l = m_run.lanes[c];
        if (!l.active)
            continue;
        if (planLane(c, from, to)) {
            counting = true;
            countTo = std::max(countTo, l.countTo);
        }
        toLand = toLand || !l.shown;
    }
    const Clock::time_point now = Clock::now();
    if (counting) {
        // A counting stream on its way counts every second from where it
        // was sought: while that covers the latest second still to count it
        // goes on, and the seconds before it are left to the next pass.
        if (m_run.phase == RunPhase::Counting && m_run.sought && countTo >= m_run.soughtSecond) {
            m_run.spanSeconds = to - std::min(from, m_run.soughtSecond) + 2;
            m_run.plannedAt = now;
            return;
        }
        m_run.phase = RunPhase::Counting;
        seekForRun(from, to - from + 2);
        return;
    }
    if (!toLand) {
        holdStep();
        return;
    }
    if (streamLeadsThere()) {
        m_run.spanSeconds = to - m_run.soughtSecond + 1;
        m_run.plannedAt = now;
        return;
    }
    m_run.phase = RunPhase::Landing;
    seekForRun(from, to - from + 1);
}

// Counting is done once every counting lane's stream has passed the seconds
// it counts, or has stayed silent while the others went well past them.
uint32_t NxNet::furthestInStream() const
{
    uint32_t furthest = 0;
    for (const Lane& l : m_run.lanes)
        if (l.active && l.last.known())
            furthest = std::max(furthest, l.last.time);
    return furthest;
}

bool NxNet::countingDone() const
{
    const uint32_t furthest = furthestInStream();
    for (const Lane& l : m_run.lanes) {
        if (!l.active || !l.counting)
            continue;
        const bool passed = l.last.known() && l.last.time > l.countTo;
        if (!passed && furthest <= l.countTo + kSilentLaneSeconds)
            return false;
    }
    return true;
}

void NxNet::finishCounting()
{
    for (int c = 0; c < 16; ++c) {
        Lane& l = m_run.lanes[c];
        if (l.active && l.counting && !(l.last.known() && l.last.time > l.countTo)) {
            vlog("step: channel %d sent nothing to count\r\n", c + 1);
            l.active = false;
        }
    }
    planRun();
}

// Every lane shows its picture; a lane whose frames do not come holds the
// others back only until the stream is well past its picture.
bool NxNet::landed() const
{
    const uint32_t furthest = furthestInStream();
    for (const Lane& l : m_run.lanes) {
        if (!l.active || l.shown)
            continue;
        const Pos& target = l.goalKnown ? l.goal : l.from;
        if (l.last.known() || furthest <= target.time + kSilentLaneSeconds)
            return false;
    }
    return true;
}

// Worker, after each video frame: a counting run seeks to its pictures, a
// landed one pauses.
void NxNet::advanceRun()
{
    if (m_run.phase == RunPhase::Counting && countingDone())
        finishCounting();
    else if (m_run.phase == RunPhase::Landing && landed())
        holdStep();
}

// The run's pictures are on screen: the recorder pauses, and what it had
// already sent is dropped.
void NxNet::holdStep()
{
    m_run.phase = RunPhase::Held;
    m_flow = Flow::Paused;
    _searchInfo.current_frame_time = _searchInfo.hdd_search_set_play_time = shownSecond();
    if (m_leftPlayback)
        return;  // the recorder sends nothing already
    allDataReq(false, true);
    discontinuityNet();
    SendCmdToServer(25, 0, 0);
}

// The recorder ended the recording and left playback. A run on its way
// lands where the recording ends, a paused or held picture stays, and plain
// playback ends: back to live view.
void NxNet::onRecordingEnd()
{
    m_leftPlayback = true;
    if (m_flow == Flow::Forward)
        for (int c = 0; c < 16; ++c)
            if (m_track[c].at.known())
                m_lastFrame[c] = m_track[c].at;
    switch (m_run.phase) {
    case RunPhase::Counting:
    case RunPhase::Landing:
        vlog("recording ends: the step lands at its last picture");
        planRun();
        return;
    case RunPhase::Held:
        vlog("recording ends: the held picture stays");
        return;
    case RunPhase::None:
        break;
    }
    if (_searchInfo.eNowPlaySpeed == PLAY_PAUSE) {
        vlog("recording ends: the paused picture stays");
        return;
    }
    vlog("recording ends: back to live");
    backToLive();
}

// ---------------------------------------------------------------------------
// Seeks (GUI thread, and the worker's own for a run)

// The recorder goes to the second under a new request id, entering
// playback again where it left it.
void NxNet::seekRecorder(uint32_t second)
{
    const Flow before = m_flow;
    IncreaseDataReq(true);
    discontinuityNet();
    const bool reenter = m_leftPlayback;
    m_leftPlayback = false;
    if (reenter) {
        noteAsked(13, 0);
        SendCmdToServer(13, 0, 0);
    }
    _searchInfo.hdd_search_set_play_time = second;
    expectSeekStart(second, before);
    SendCmdToServer(29, 0, 0);
    if (reenter)
        SendCmdToServer(22, 0, 0);
}

// The recorder plays forward at normal speed from the second; the run says
// what each of its frames becomes.
void NxNet::seekForRun(uint32_t second, uint32_t spanSeconds)
{
    seekRecorder(second);
    m_flow = Flow::Forward;
    m_everyFrame = true;
    sendSpeed(27, 1, 0);
    m_run.sought = true;
    m_run.soughtSecond = second;
    m_run.spanSeconds = spanSeconds;
    m_run.plannedAt = Clock::now();
    for (Lane& l : m_run.lanes) {
        l.after = 0;
        l.last = Pos{};
    }
    streamChanged();
    vlog("step seeks to %u", second);
}

// Plays on from the picture on screen: the frames up to it are decoded,
// not shown again.
void NxNet::resumeBlock()
{
    const uint32_t second = shownSecond();
    endStepRun();
    seekRecorder(second);
    for (int c = 0; c < 16; ++c)
        m_resume[c] = ResumeAfter{m_shownPos[c].known(), m_shownPos[c]};
}

void NxNet::endStepRun()
{
    m_run = StepRun{};
    for (ResumeAfter& r : m_resume)
        r = ResumeAfter{};
    for (SeekStart& w : m_seekStart)
        w.active = false;
}

void NxNet::forgetPositions()
{
    endStepRun();
    m_leftPlayback = false;
    for (int c = 0; c < 16; ++c) {
        m_shownPos[c] = Pos{};
        m_lastFrame[c] = Pos{};
        m_counts[c].clear();
        m_frameRate[c] = 0;
    }
    for (auto& n : _searchInfo.dwStepCount)
        n = 0;
}

uint32_t NxNet::shownSecond() const
{
    uint32_t second = _searchInfo.current_frame_time;
    for (const Pos& p : m_shownPos)
        if (p.known())
            second = std::min(second, p.time);
    return second;
}

NxNet::Clock::time_point NxNet::runPlannedAt(uint32_t& spanSeconds) const
{
    std::lock_guard<std::recursive_mutex> lock(m_reqLock);
    spanSeconds = m_run.spanSeconds;
    return m_run.plannedAt;
}

bool NxNet::PlaySpeed(int32_t s)
{
    if (!connected())
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_reqLock);
    NetSearchInfo& si = _searchInfo;
    if (!si.hdd_search_mode_flag) {
        si.eNowPlaySpeed = 1000;
        return true;
    }
    const bool step = isStep(s);
    if (s == si.eNowPlaySpeed && !step)
        return true;
    int p = si.eNowPlaySpeed;
    streamChanged();
    si.ePrevPrevPlaySpeed = si.ePrevPlaySpeed;
    si.ePrevPlaySpeed = p;
    si.eNowPlaySpeed = s;
    if (step) {
        // Every press counts: one frame on or back from the pictures the
        // run started from, on their way or held.
        if (m_run.phase == RunPhase::None || m_run.phase == RunPhase::Held)
            startStepRun();
        m_run.presses += s == PLAY_STEP_FORWARD ? 1 : -1;
        for (Lane& l : m_run.lanes)
            l.shown = false;
        planRun();
        return true;
    }
    // Any other control ends a run of steps. After a pause, a held step, a
    // step on its way or reverse play the recorder plays on from the
    // picture on screen.
    const bool resume = m_flow != Flow::Forward || m_run.phase != RunPhase::None || m_leftPlayback;
    if (s >= 1 && s <= 2003) {
        if (resume)
            resumeBlock();
        else
            endStepRun();
        m_flow = Flow::Forward;
        // Faster than normal a recorder may send key frames only.
        m_everyFrame = s == 1 || s >= 2001;
        if (s == 1024)
            sendSpeed(28, 1024, 0);
        else if (s == 2001)
            sendSpeed(27, 0, 50);
        else if (s == 2002)
            sendSpeed(27, 0, 25);
        else if (s == 2003)
            sendSpeed(27, 0, 18);
        else
            sendSpeed(27, s, 0);
        si.eNowPlaySpeedForStep = s;
    } else if (s == 0) {
        endStepRun();
        m_flow = Flow::Paused;
        si.hdd_search_set_play_time = shownSecond();
        allDataReq(false, true);
        discontinuityNet();
        SendCmdToServer(25, 0, 0);
    } else if (s < 0) {
        endStepRun();
        if (p >= 0) {
            if (m_leftPlayback) {
                m_leftPlayback = false;
                noteAsked(13, 0);
                SendCmdToServer(13, 0, 0);
            }
            SendCmdToServer(23, 0, 0);
            IncreaseDataReq(true);
            discontinuityNet();
            si.hdd_search_set_play_time = shownSecond();
            SendCmdToServer(29, 0, 0);
        }
        m_flow = Flow::Reverse;
        m_everyFrame = false;
        sendSpeed(26, s, 0);
        si.eNowPlaySpeedForStep = s;
    }
    return true;
}
