// Recorder link: playback speeds, frame steps and the position of the
// picture on screen.
//
// A recorder has no frame-step command. A run of step presses seeks the
// recorder to the second the wanted picture lies in and plays forward at
// normal speed from there: the frames before that picture are decoded but
// not shown, the picture is shown, and the recorder is paused, so that
// nothing streams while the picture is held. A press that comes while the
// picture is on its way moves it one frame on or back; the stream at hand
// is used while it still leads there, else the recorder is sought again.
// A step back over the start of a second needs that second's frames
// counted: the recorder plays the seconds before once, decoded and not
// shown, and is then sought to the picture.
#include <algorithm>
#include <cstring>

#include "link/NxNet.h"
#include "platform/Log.h"

namespace {

// A recorder that does not start the stream at the second sought is
// followed from its next key frame after this long.
constexpr auto kSeekStartWait = std::chrono::seconds(3);

bool isStep(int speed) { return speed == PLAY_STEP_FORWARD || speed == PLAY_STEP_BACKWARD; }

uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

namespace {

template <typename P>
int comparePos(const P& a, const P& b)
{
    if (a.time != b.time)
        return a.time < b.time ? -1 : 1;
    return a.ord < b.ord ? -1 : (a.ord > b.ord ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Frames of each second

int NxNet::SecondCounts::framesIn(uint32_t t) const
{
    for (const Entry& e : entries)
        if (e.frames >= 0 && e.time == t)
            return e.frames;
    return -1;
}

// Keeps the count in the entry of that second, a free one, or the one
// farthest from it.
void NxNet::SecondCounts::note(uint32_t t, int frames)
{
    Entry* slot = nullptr;
    for (Entry& e : entries)
        if (e.frames >= 0 && e.time == t)
            slot = &e;
    for (Entry& e : entries)
        if (!slot && e.frames < 0)
            slot = &e;
    if (!slot) {
        slot = &entries[0];
        for (Entry& e : entries)
            if (distance(e.time, t) > distance(slot->time, t))
                slot = &e;
    }
    *slot = Entry{t, frames};
}

int NxNet::SecondCounts::fullest() const
{
    int most = 0;
    for (const Entry& e : entries)
        most = std::max(most, e.frames);
    return most;
}

// ---------------------------------------------------------------------------
// Worker: positions of the frames delivered

// Counts the channel's frames of each stream second. In reverse every frame
// is taken as its second's first (a recorder sends key frames there).
void NxNet::countFrame(int c, uint32_t time)
{
    Pos& p = m_framePos[c];
    if (m_flow == Flow::Reverse) {
        p = Pos{time, 0};
        return;
    }
    if (p.ord >= 0 && p.time == time) {
        ++p.ord;
        return;
    }
    // The second before is complete: keep its count.
    if (p.ord >= 0 && m_everyFrame)
        m_seconds[c].note(p.time, p.ord + 1);
    p = Pos{time, 0};
}

// How far the stream sought for a run of steps has come on the channel.
void NxNet::trackStepStream(int c)
{
    if (m_run.phase != StepPhase::OnItsWay || !m_run.sought)
        return;
    StepLane& l = m_run.lanes[c];
    const Pos p = m_framePos[c];
    if (!l.started) {
        l.started = true;
        l.first = p;
    }
    l.previous = l.last;
    l.last = p;
    l.index = -1;
    if (!l.active)
        return;
    const int cmp = comparePos(p, l.anchor);
    if (cmp < 0)
        return;
    if (l.sinceAnchor == 0 && cmp > 0)
        l.sinceAnchor = 1;  // the anchor itself did not come
    l.index = l.sinceAnchor++;
}

// Where the channel's run ends: some frames after its anchor, or, going
// back, a position found through the counted seconds.
NxNet::StepGoal NxNet::stepGoal(int c) const
{
    const StepLane& l = m_run.lanes[c];
    StepGoal g;
    if (l.hasEnd) {
        g.kind = StepGoal::Kind::At;
        g.at = l.end;
        return g;
    }
    if (m_run.presses >= 0) {
        g.index = m_run.presses;
        return g;
    }
    Pos p = l.anchor;
    int left = -m_run.presses;
    while (left > 0) {
        if (p.ord >= left) {
            p.ord -= left;
            break;
        }
        left -= p.ord;
        p.ord = 0;
        // Nothing before the recording's start, or before a second found
        // empty: the first picture there is.
        const uint32_t start = _searchInfo.hdd_start_time;
        const int frames = p.time > start ? m_seconds[c].framesIn(p.time - 1) : 0;
        if (frames == 0)
            break;
        if (frames < 0) {
            // As many seconds before as the frames still to go need.
            const uint32_t back = uint32_t((left - 1) / std::max(1, m_seconds[c].fullest()));
            g.kind = StepGoal::Kind::CountFrom;
            g.missing = p.time - 1;
            g.second = g.missing - std::min(back, g.missing);
            return g;
        }
        p = Pos{p.time - 1, frames - 1};
        --left;
    }
    g.kind = StepGoal::Kind::At;
    g.at = p;
    return g;
}

// Whether the stream at hand still leads to the goal.
bool NxNet::goalAhead(int c, const StepGoal& g) const
{
    if (!m_run.sought)
        return false;
    const StepLane& l = m_run.lanes[c];
    const uint32_t sought = m_run.soughtSecond;
    switch (g.kind) {
    case StepGoal::Kind::FromAnchor:
        return l.started ? l.sinceAnchor <= g.index : l.anchor.time >= sought;
    case StepGoal::Kind::At:
        return l.started ? comparePos(l.last, g.at) < 0 : g.at.time >= sought;
    case StepGoal::Kind::CountFrom:
        return g.second >= sought && (!l.started || l.last.time <= g.missing);
    }
    return false;
}

// Whether the frame at hand comes before the channel's step picture, is
// it, or comes after it.
NxNet::StepFrame NxNet::stepFrame(int c)
{
    StepLane& l = m_run.lanes[c];
    if (!m_run.sought || !l.active)
        return StepFrame::Drop;
    if (l.reached) {
        // A channel whose picture never comes does not hold the others
        // back for long.
        if (m_framePos[c].time > m_shownPos[c].time + 1)
            holdStep();
        return StepFrame::Drop;
    }
    StepGoal g = stepGoal(c);
    if (g.kind == StepGoal::Kind::CountFrom) {
        if (l.index < 0)
            return StepFrame::Hide;
        // Up to the anchor, seconds the stream did not begin with have no
        // frames.
        for (uint32_t t = std::max(g.second, l.first.time > 8 ? l.first.time - 8 : 0); t < l.first.time; ++t)
            if (m_seconds[c].framesIn(t) < 0)
                m_seconds[c].note(t, 0);
        // The seconds before the anchor are counted: seek to the picture,
        // or on, further back.
        if (planStep())
            return StepFrame::Drop;
        g = stepGoal(c);
        if (g.kind == StepGoal::Kind::CountFrom)
            return StepFrame::Drop;
    }
    if (g.kind == StepGoal::Kind::At && comparePos(l.previous, g.at) >= 0) {
        // The picture went by while its place was being counted.
        return planStep() ? StepFrame::Drop : StepFrame::Hide;
    }
    const bool before = g.kind == StepGoal::Kind::FromAnchor ? l.index < g.index : comparePos(m_framePos[c], g.at) < 0;
    if (before)
        return StepFrame::Hide;
    // The step's picture, or the first after it where it never came.
    l.reached = true;
    m_shownPos[c] = m_framePos[c];
    _searchInfo.current_frame_time = m_framePos[c].time;
    if (allStepsShown())
        holdStep();
    return StepFrame::Show;
}

// Seeks for the run when a channel's goal is no longer ahead in the stream
// at hand; answers whether it sought.
bool NxNet::planStep()
{
    bool ahead = true;
    uint32_t second = UINT32_MAX;
    for (int c = 0; c < 16; ++c) {
        const StepLane& l = m_run.lanes[c];
        if (!l.active || l.reached)
            continue;
        const StepGoal g = stepGoal(c);
        ahead = ahead && goalAhead(c, g);
        switch (g.kind) {
        case StepGoal::Kind::FromAnchor: second = std::min(second, l.anchor.time); break;
        case StepGoal::Kind::At: second = std::min(second, g.at.time); break;
        case StepGoal::Kind::CountFrom: second = std::min(second, g.second); break;
        }
    }
    if (ahead)
        return false;
    seekTo(second == UINT32_MAX ? _searchInfo.current_frame_time : second);
    return true;
}

bool NxNet::allStepsShown() const
{
    for (const StepLane& l : m_run.lanes)
        if (l.active && !l.reached)
            return false;
    return true;
}

// The run's picture is on screen: the recorder pauses, and what it had
// already sent is dropped.
void NxNet::holdStep()
{
    m_run.phase = StepPhase::Held;
    m_flow = Flow::Paused;
    _searchInfo.current_frame_time = _searchInfo.hdd_search_set_play_time = shownSecond();
    allDataReq(false, true);
    discontinuityNet();
    SendCmdToServer(25, 0, 0);
}

// The recorder reports that the recording ends. A step towards it shows the
// last picture there is and holds; a paused or held picture stays; plain
// playback ends.
void NxNet::onRecordingEnd()
{
    if (m_run.phase == StepPhase::OnItsWay) {
        bool seek = false;
        for (int c = 0; c < 16; ++c) {
            StepLane& l = m_run.lanes[c];
            if (!l.active || l.reached)
                continue;
            if (l.started && comparePos(l.last, m_shownPos[c]) > 0) {
                l.hasEnd = true;
                l.end = l.last;
                seek = true;
            } else {
                l.reached = true;
            }
        }
        vlog("recording ends: step holds at its last picture");
        if ((!seek || !planStep()) && allStepsShown())
            holdStep();
        return;
    }
    if (m_run.phase == StepPhase::Held || _searchInfo.eNowPlaySpeed == PLAY_PAUSE) {
        vlog("recording ends: paused picture stays");
        return;
    }
    _searchInfo.hdd_search_mode_flag = false;
}

// Worker, after a resume seek: the frames up to the picture on screen are
// decoded, not shown again.
NxNet::StepFrame NxNet::resumeFrame(int c)
{
    // A step code without a run has no picture to show.
    if (isStep(_searchInfo.eNowPlaySpeed))
        return StepFrame::Drop;
    ResumeAfter& r = m_resume[c];
    if (!r.active)
        return StepFrame::Show;
    if (comparePos(m_framePos[c], r.after) <= 0)
        return StepFrame::Hide;
    r.active = false;
    return StepFrame::Show;
}

// Worker, after the pacing let the frame go: it is the channel's picture.
void NxNet::noteReleased(int c)
{
    std::lock_guard<std::recursive_mutex> lock(m_reqLock);
    if (m_flow != Flow::Paused)
        m_shownPos[c] = m_framePos[c];
}

// Worker, "NDAV" streams only: they carry no request id, so after a seek the
// frames still on their way from before it are told apart by their place.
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

// ---------------------------------------------------------------------------
// Requests (GUI thread, and the worker's own seeks for a run)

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
    for (int c = 0; c < 16; ++c) {
        m_shownPos[c] = Pos{};
        m_seconds[c] = SecondCounts{};
    }
    for (auto& n : _searchInfo.dwStepCount)
        n = 0;
}

uint32_t NxNet::shownSecond() const
{
    uint32_t second = _searchInfo.current_frame_time;
    for (const Pos& p : m_shownPos)
        if (p.ord >= 0)
            second = std::min(second, p.time);
    return second;
}

// Marks where each channel's new stream starts after a seek to second,
// when frames of the stream before it may still come.
void NxNet::expectSeekStart(uint32_t second)
{
    if (m_flow == Flow::Paused) {
        for (SeekStart& w : m_seekStart)
            w.active = false;
        return;
    }
    Clock::time_point until = Clock::now() + kSeekStartWait + roundTrip();
    bool anyKey = m_flow == Flow::Reverse;
    for (SeekStart& w : m_seekStart)
        w = SeekStart{true, anyKey, second, until};
}

// A run starts from each channel's picture on screen.
void NxNet::startStepRun()
{
    endStepRun();
    m_run.phase = StepPhase::OnItsWay;
    bool any = false;
    for (int c = 0; c < 16; ++c) {
        StepLane& l = m_run.lanes[c];
        l.anchor = m_shownPos[c];
        l.active = l.anchor.ord >= 0;
        any = any || l.active;
    }
    if (any)
        return;
    for (StepLane& l : m_run.lanes) {
        l.active = true;
        l.anchor = Pos{_searchInfo.current_frame_time, 0};
    }
}

// The recorder plays forward at normal speed from the second; the run says
// which of its frames are shown.
void NxNet::seekTo(uint32_t second)
{
    expectSeekStart(second);
    m_flow = Flow::Forward;
    m_everyFrame = true;
    m_run.sought = true;
    m_run.soughtSecond = second;
    for (StepLane& l : m_run.lanes) {
        l.started = false;
        l.first = l.last = l.previous = Pos{};
        l.index = -1;
        l.sinceAnchor = 0;
    }
    IncreaseDataReq(true);
    discontinuityNet();
    _searchInfo.hdd_search_set_play_time = second;
    SendCmdToServer(29, 0, 0);
    sendSpeed(27, 1, 0);
    vlog("step seeks to %u", second);
}

// Plays on from the picture on screen: the frames up to it are decoded,
// not shown again.
void NxNet::resumeBlock()
{
    IncreaseDataReq(true);
    discontinuityNet();
    const uint32_t second = shownSecond();
    endStepRun();
    _searchInfo.hdd_search_set_play_time = second;
    for (int c = 0; c < 16; ++c)
        m_resume[c] = ResumeAfter{m_shownPos[c].ord >= 0, m_shownPos[c]};
    expectSeekStart(second);
    SendCmdToServer(29, 0, 0);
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
        // Every press counts: one frame on or back from where the run's
        // picture stands, on its way or held.
        if (m_run.phase != StepPhase::OnItsWay)
            startStepRun();
        m_run.presses += s == PLAY_STEP_FORWARD ? 1 : -1;
        for (StepLane& l : m_run.lanes)
            l.reached = false;
        planStep();
        return true;
    }
    // Any other control ends a run of steps. After a pause, a held step, a
    // step on its way or reverse play the recorder plays on from the
    // picture on screen.
    const bool resume = m_flow != Flow::Forward || m_run.phase != StepPhase::None;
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
