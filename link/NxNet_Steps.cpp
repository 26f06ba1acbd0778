// Recorder link: playback speeds and frame steps. Where each playback frame
// lies, what it becomes and when the recorder is sought, paused or sent
// back to live is PlaybackSteps's to decide; here its orders become
// commands.
#include <algorithm>

#include "link/NxNet.h"
#include "platform/Log.h"

namespace {

// A recorder acts on a seek within this long; a new stream's start that
// only the time could tell from the old stream's frames is taken after it
// (and a round trip).
constexpr auto kSeekStartWait = std::chrono::seconds(3);

bool isStep(int speed) { return speed == PLAY_STEP_FORWARD || speed == PLAY_STEP_BACKWARD; }

}  // namespace

NxNet::StreamAsk NxNet::askFor(int s)
{
    if (s < 0)
        return StreamAsk{true, 26, s, 0};
    switch (s) {
    case PLAY_MAX: return StreamAsk{false, 28, PLAY_MAX, 0};
    case PLAY_SLOW_2: return StreamAsk{false, 27, 0, 50};
    case PLAY_SLOW_4: return StreamAsk{false, 27, 0, 25};
    case PLAY_SLOW_8: return StreamAsk{false, 27, 0, 18};
    default: return StreamAsk{false, 27, s, 0};
    }
}

// The channels the recorder streams: the one shown alone, or all it has.
uint16_t NxNet::streamedChannels() const
{
    const int maxCh = getMaxCh();
    const uint32_t there = maxCh >= 16 || maxCh <= 0 ? 0xFFFFu : ((1u << maxCh) - 1);
    const int ch = currentDisplayCh;
    const uint32_t wanted = ch >= 1 && ch <= 16 ? (1u << (ch - 1)) : 0xFFFFu;
    return uint16_t(wanted & there);
}

void NxNet::prepareSteps()
{
    m_steps.setStartWait(kSeekStartWait + roundTrip());
    m_steps.setRecordingStart(_searchInfo.hdd_start_time);
}

// After the pacing let the frame go: it is the channel's picture.
void NxNet::noteReleased(int c)
{
    std::lock_guard<std::recursive_mutex> lock(m_reqLock);
    m_steps.released(c);
}

// Worker, each pass: a seek of a run kept back goes out when its time comes.
void NxNet::tickSteps()
{
    std::lock_guard<std::recursive_mutex> lock(m_reqLock);
    carryOut(m_steps.tick(now()));
}

NxNet::Clock::time_point NxNet::runProgress() const
{
    std::lock_guard<std::recursive_mutex> lock(m_reqLock);
    return m_steps.progress();
}

void NxNet::carryOut(const PlaybackSteps::Order& o)
{
    using Kind = PlaybackSteps::Order::Kind;
    switch (o.kind) {
    case Kind::None:
        return;
    case Kind::Seek:
        if (o.again)
            vlog("recording ended before the seek: asked again");
        else if (o.forRun)
            vlog("step seeks to %u", o.second);
        askStream(o.second, o.reenter, o.forRun ? StreamAsk{} : m_ask, !o.forRun);
        return;
    case Kind::Hold:
        holdRecorder(o.second);
        return;
    case Kind::Live:
        vlog("recording ends: back to live");
        backToLive();
        return;
    }
}

void NxNet::askStream(uint32_t second, bool reenter, const StreamAsk& a, bool newRequest)
{
    if (a.reverse) {
        if (reenter) {
            noteAsked(13, 0);
            SendCmdToServer(13, 0, 0);
        }
        SendCmdToServer(23, 0, 0);
    }
    // A step's seek keeps the request id: a recorder may start the stream
    // it has at its second's key frame on a new one, which would send the
    // very picture the seek asks for before it acts on the seek.
    IncreaseDataReq(newRequest);
    discontinuityNet();
    if (reenter && !a.reverse) {
        noteAsked(13, 0);
        SendCmdToServer(13, 0, 0);
    }
    _searchInfo.hdd_search_set_play_time = second;
    SendCmdToServer(29, 0, 0);
    if (reenter && !a.reverse)
        SendCmdToServer(22, 0, 0);
    sendSpeed(a.cmd, a.speed, a.slow);
    m_ask = a;
    streamChanged();
}

// The run's pictures are on screen: the recorder pauses, and what it had
// already sent is dropped.
void NxNet::holdRecorder(uint32_t second)
{
    _searchInfo.current_frame_time = _searchInfo.hdd_search_set_play_time = second;
    if (m_steps.leftPlayback())
        return;  // the recorder sends nothing already
    allDataReq(false, true);
    discontinuityNet();
    SendCmdToServer(25, 0, 0);
}

// The recorder ended a recording and left playback.
void NxNet::onRecordingEnd()
{
    if (!_searchInfo.hdd_search_mode_flag) {
        vlog("recording end in live view dropped");
        return;
    }
    const PlaybackSteps::Phase phase = m_steps.phase();
    const bool paused = m_steps.paused();
    const PlaybackSteps::Order o = m_steps.recordingEnd(now());
    if (!o.again) {
        if (phase == PlaybackSteps::Phase::OnItsWay)
            vlog("recording ends: the step lands at its last picture");
        else if (phase == PlaybackSteps::Phase::Held)
            vlog("recording ends: the held picture stays");
        else if (paused)
            vlog("recording ends: the paused picture stays");
    }
    carryOut(o);
}

void NxNet::forgetPositions()
{
    m_steps.stop();
    m_ask = StreamAsk{};
    for (auto& n : _searchInfo.dwStepCount)
        n = 0;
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
    streamChanged();
    si.ePrevPrevPlaySpeed = si.ePrevPlaySpeed;
    si.ePrevPlaySpeed = si.eNowPlaySpeed;
    si.eNowPlaySpeed = s;
    prepareSteps();
    const Clock::time_point t = now();
    if (step) {
        // Every press counts: one frame on or back from the pictures the
        // run started from, on their way or held.
        carryOut(m_steps.step(s == PLAY_STEP_FORWARD ? 1 : -1, expectedChannels(), t));
        return true;
    }
    if (s == PLAY_PAUSE) {
        si.hdd_search_set_play_time = m_steps.pause(t);
        allDataReq(false, true);
        discontinuityNet();
        SendCmdToServer(25, 0, 0);
        return true;
    }
    if (s > PLAY_SLOW_8)
        return true;  // only stored
    // Any other control ends a run of steps and plays on from the pictures
    // on screen: a seek unless the stream at hand goes on from them.
    const StreamAsk a = askFor(s);
    const bool everyFrame = s == PLAY_NORMAL || s >= PLAY_SLOW_2;
    const PlaybackSteps::Order o = m_steps.play(a.reverse, everyFrame, t);
    if (o.kind == PlaybackSteps::Order::Kind::Seek) {
        askStream(o.second, o.reenter, a, true);
    } else {
        sendSpeed(a.cmd, a.speed, a.slow);
        m_ask = a;
    }
    si.eNowPlaySpeedForStep = s;
    return true;
}
