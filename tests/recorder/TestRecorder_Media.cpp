// Media and echo: the live and playback video sources, audio and the echo.

#include <poll.h>

#include <ctime>

#include "recorder/Crypto.h"
#include "recorder/TestRecorderSession.h"

namespace testrec {

namespace {

// How long writeLocked may spend on one media frame; when the write fails within it, the caller
// sets dropClient_ instead of retrying.
constexpr milliseconds kWriteBudget{2000};

}  // namespace

// Logins are handled first and nothing else runs until one has succeeded. tickPending runs before
// tickVideo so that a seek that has come due moves the cursor before the timeline step that plays
// from it.
void TestRecorder::tick(Session& s)
{
    tickLogin(s);
    if (!s.loggedIn)
        return;
    tickEcho(s);
    tickPending(s);
    tickVideo(s);
    tickAudio(s);
}

// The configuration is copied once, so the whole tick sees one consistent set of values.
void TestRecorder::tickEcho(Session& s)
{
    const RecorderConfig cfg = config();
    const auto now = Clock::now();
    // A changed interval reschedules the echo from now, so a shorter interval takes effect without
    // waiting for the old due time.
    if (echoChanged_.exchange(false))
        s.nextEcho = now + milliseconds(cfg.echoIntervalMs);
    // An interval of zero or less turns the echo off and only pushes the due time one second
    // ahead.
    if (cfg.echoIntervalMs <= 0) {
        s.nextEcho = now + milliseconds(1000);
        return;
    }
    if (now < s.nextEcho)
        return;
    // The next echo is counted from now, not from the missed due time, so a late tick never sends
    // a burst of echoes.
    s.nextEcho = now + milliseconds(cfg.echoIntervalMs);
    // echoesSent counts only echoes that sendAnswer reports as sent.
    if (sendAnswer(11, echoPayload(cfg.protocolVersion, cfg.videoLossMask)))
        withStatus([](RecorderStatus& st) { ++st.echoesSent; });
}

ClipSpec clipSpecFor(const RecorderConfig& cfg, int ch)
{
    // sendVideoFrame and tickTimelinePlayback compare this spec with the cached clip's spec, so
    // any changed field here makes a new clip be fetched.
    const int g = modelGroup(cfg.modelId);
    ClipSpec spec;
    spec.width = cfg.width;
    spec.height = cfg.height;
    // fps is clamped to 1-60 in the same way as in every schedule that uses it. With Timeline
    // content the GOP equals that rate, so at 10 fps frames 0, 10, 20 and so on are key frames,
    // one per stream second.
    spec.fps = std::clamp(cfg.fps, 1, 60);
    // A timeline starts every stream second with a key frame.
    spec.gop = cfg.content == ClipContent::Timeline ? spec.fps : std::clamp(cfg.gop, 1, 250);
    spec.content = cfg.content;
    // A negative bit rate becomes 0.
    spec.bitrateKbps = std::max(cfg.bitrateKbps, 0);
    // Every channel shows the same moving scene.
    if (cfg.content == ClipContent::Solid)
        spec.colour = channelColour(ch);
    // Model groups 7 and 10 get fixed parameter sets; main rejects any picture size for which
    // hasFixedParameterSets is false for these groups.
    spec.fixedParameterSets = g == 7 || g == 10;
    return spec;
}

// Fetches the clip for a channel under the current configuration.
std::shared_ptr<const H264Clip> TestRecorder::clipFor(int ch) const { return H264Clip::get(clipSpecFor(config(), ch)); }

// Defaults used before the callers overwrite them: during playback (Playing or Paused) the header
// carries the play time and nowType 1, and otherwise the wall clock and nowType 0.
MediaHeader TestRecorder::headerFor(int ch, FrameType type) const
{
    const RecorderConfig cfg = config();
    const RecorderStatus st = status();
    MediaHeader h;
    h.group = modelGroup(cfg.modelId);
    const bool playback = st.play == PlayState::Playing || st.play == PlayState::Paused;
    h.time = playback ? st.playTime : uint32_t(std::time(nullptr));
    h.channel = ch;
    h.frameType = type;
    h.nowType = playback ? 1 : 0;
    // Only the low four bits of the request id fit here; for example, 0x13 becomes 3.
    h.requestId = st.requestId & 0x0F;
    const ResolutionCode rc = resolutionCodeFor(h.group, cfg.width, cfg.height);
    h.resolutionCode = rc.code;
    h.fiftyHz = rc.fiftyHz;
    h.rate = rateFieldFor(h.group, std::clamp(cfg.fps, 1, 60), rc.fiftyHz);
    h.evtRec = bitSet(cfg.recordingMask, ch);
    return h;
}

// Sends a media frame only when the socket takes data now, so a client that
// stops reading makes frames drop instead of blocking the recorder.
static bool writableNow(int fd)
{
    // A zero timeout makes poll only check the socket and never wait. A negative fd fails the
    // first test, so poll is not called for it.
    pollfd p{fd, POLLOUT, 0};
    return fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

bool TestRecorder::clientWritable()
{
    // The check holds sendMutex_, like the writes, so it cannot interleave with a frame being
    // written.
    std::lock_guard<std::mutex> lock(sendMutex_);
    return writableNow(clientFd_);
}

void TestRecorder::sendVideoFrame(Session& s, int ch, const RecorderConfig& cfg, uint32_t time, int nowType)
{
    auto& stream = s.streams[size_t(ch)];
    const ClipSpec spec = clipSpecFor(cfg, ch);
    // A changed configuration swaps in a new clip and restarts it from its first frame, waiting
    // for a key frame.
    if (!stream.clip || !(stream.clip->spec() == spec)) {
        stream.clip = H264Clip::get(spec);
        stream.index = 0;
        stream.needKey = true;
    }
    if (!stream.clip->ok()) {
        // The clip error is logged once per session, not on every tick.
        if (!s.clipErrorNoted)
            note("no video: " + stream.clip->error());
        s.clipErrorNoted = true;
        return;
    }
    const auto& frames = stream.clip->frames();
    const EncodedFrame& f = frames[stream.index % frames.size()];
    // The index advances even when the frame is skipped, so a channel that is waiting for a key
    // frame moves on to the next one. For example, with GOP 5 and a wait starting at index 3,
    // frames 3 and 4 are skipped and frame 5 is sent.
    stream.index = (stream.index + 1) % frames.size();
    const RecorderStatus st = status();
    if ((stream.needKey || bitSet(st.keyOnlyMask, ch)) && !f.key)
        return;
    writeVideoFrame(s, ch, cfg, f, time, nowType, true);
}

// Writes one picture of a channel; with dropWhenFull a client that does not
// read loses the frame and the channel waits for a key frame.
bool TestRecorder::writeVideoFrame(Session& s, int ch, const RecorderConfig& cfg, const EncodedFrame& f,
                                   uint32_t time, int nowType, bool dropWhenFull)
{
    auto& stream = s.streams[size_t(ch)];
    MediaHeader h = headerFor(ch, f.key ? FrameType::Key : FrameType::Other);
    // With sequence times, live frames carry the count of earlier successful live writes plus one,
    // so they carry 1, 2, 3 and so on instead of the wall clock.
    if (cfg.sequenceTimes && nowType == 0)
        time = stream.sequence + 1;
    h.time = time;
    h.nowType = nowType;
    // seq is a uint8_t, so it wraps after 255.
    h.seq = s.seq++;
    // Garbled video keeps each picture's size but replaces its bytes.
    Bytes coded = cfg.garbleVideo ? undecodablePicture(f.data.size()) : f.data;
    if (f.key && cfg.scrambling == 1)
        scrambleKeyFrame(coded, s.group);
    // The frame is built before the lock is taken, so sendMutex_ covers only the writability check
    // and the write.
    const Bytes frame = buildMediaFrame(h, coded);

    std::lock_guard<std::mutex> lock(sendMutex_);
    // A dropped frame forces the channel to wait for a key frame, because the pictures after it
    // would refer to the lost one.
    if (dropWhenFull && !writableNow(clientFd_)) {
        stream.needKey = true;
        withStatus([](RecorderStatus& r) { ++r.skippedFrames; });
        return false;
    }
    if (cfg.onVideoWrite)
        cfg.onVideoWrite(ch, time);
    if (!writeLocked(frame.data(), frame.size(), kWriteBudget)) {
        dropClient_ = true;
        return false;
    }
    // Only a write that succeeds ends the wait for a key frame and counts toward sequence times.
    stream.needKey = false;
    if (nowType == 0)
        ++stream.sequence;
    withStatus([ch](RecorderStatus& r) { ++r.videoFrames[size_t(ch)]; });
    return true;
}

// Each live channel on its own schedule at the exact frame rate; a channel
// that fell more than a period behind starts again from now.
void TestRecorder::tickSpreadVideo(Session& s, const RecorderConfig& cfg)
{
    const auto now = Clock::now();
    // The period is in microseconds: at 30 fps it is 33333 µs.
    const auto period = std::chrono::microseconds(1000000 / std::clamp(cfg.fps, 1, 60));
    const RecorderStatus st = status();
    for (int ch = 0; ch < clampChannels(cfg.channels); ++ch) {
        auto& stream = s.streams[size_t(ch)];
        if (now < stream.next)
            continue;
        // A channel more than one period behind restarts its schedule from now. Otherwise it keeps
        // its exact phase, so the rate does not drift.
        stream.next = now - stream.next > period ? now + period : stream.next + period;
        // The schedule advances even for channels outside liveMask.
        if (bitSet(st.liveMask, ch))
            sendVideoFrame(s, ch, cfg, uint32_t(std::time(nullptr)), 0);
    }
}

void TestRecorder::tickVideo(Session& s)
{
    const RecorderConfig cfg = config();
    // Good pictures after garbled ones start with a key frame.
    if (s.garbled && !cfg.garbleVideo)
        for (auto& st : s.streams)
            st.needKey = true;
    // garbled holds the setting used on the previous tick, so the check above fires only on the
    // tick where garbling turns off.
    s.garbled = cfg.garbleVideo;
    const RecorderStatus st = status();
    s.timelinePlayback = cfg.content == ClipContent::Timeline && st.play != PlayState::Live;
    spreading_ = cfg.spreadChannels && cfg.streamVideo && s.group != 0 && st.play == PlayState::Live;
    // Timeline playback takes precedence over spreading; spreading applies only to Live.
    if (s.timelinePlayback) {
        tickTimelinePlayback(s, cfg, st);
        return;
    }
    if (spreading_) {
        tickSpreadVideo(s, cfg);
        return;
    }
    const auto now = Clock::now();
    if (now < s.nextVideo)
        return;
    // The period is in whole milliseconds: at 30 fps it is 33 ms.
    const auto period = milliseconds(1000 / std::clamp(cfg.fps, 1, 60));
    // When ticks run late, the next frame is due no earlier than now. Lateness therefore never
    // builds into a backlog of frames sent back to back.
    s.nextVideo = std::max(s.nextVideo + period, now);
    const bool playing = st.play == PlayState::Playing;
    // The schedule above advances even when nothing is sent, for example while paused.
    if (!cfg.streamVideo || s.group == 0 || !(st.play == PlayState::Live || playing))
        return;
    const uint32_t time = playing ? uint32_t(s.playPos) : uint32_t(std::time(nullptr));
    for (int ch = 0; ch < clampChannels(cfg.channels); ++ch)
        if (bitSet(st.liveMask, ch))
            sendVideoFrame(s, ch, cfg, time, playing ? 1 : 0);
    if (!playing)
        return;
    // Each frame moves the play position by speed/fps stream seconds; for example, speed 2 at 10
    // fps gives 0.2. In reverse, the position stops at 0.
    s.playPos = std::max(0.0, s.playPos + st.playSpeed / std::clamp(cfg.fps, 1, 60));
    withStatus([&](RecorderStatus& r) { r.playTime = uint32_t(s.playPos); });
}

void TestRecorder::tickAudio(Session& s)
{
    const RecorderConfig cfg = config();
    const auto now = Clock::now();
    if (now < s.nextAudio)
        return;
    // Audio is paced by the packet length of the audio source, the same way video is paced.
    s.nextAudio = std::max(s.nextAudio + milliseconds(s.audio->packetMs()), now);
    const RecorderStatus st = status();
    const bool playing = st.play == PlayState::Playing;
    const int ch = st.audioChannel;
    if (!cfg.streamAudio || s.group == 0 || ch < 0 || ch >= clampChannels(cfg.channels) ||
        !(st.play == PlayState::Live || playing))
        return;
    MediaHeader h = headerFor(ch, FrameType::Audio);
    h.time = playing ? uint32_t(s.playPos) : uint32_t(std::time(nullptr));
    h.nowType = playing ? 1 : 0;
    // A configured payload replaces the generated packets. Otherwise the audio source supplies the
    // next packet.
    const Bytes frame = buildMediaFrame(h, cfg.audioPayload.empty() ? s.audio->nextPacket() : cfg.audioPayload);

    std::lock_guard<std::mutex> lock(sendMutex_);
    // Audio that the client cannot take right now is dropped and counted, with no later effect on
    // the stream.
    if (!writableNow(clientFd_)) {
        withStatus([](RecorderStatus& r) { ++r.skippedFrames; });
        return;
    }
    if (!writeLocked(frame.data(), frame.size(), kWriteBudget)) {
        dropClient_ = true;
        return;
    }
    withStatus([](RecorderStatus& r) { ++r.audioFrames; });
}

}  // namespace testrec
