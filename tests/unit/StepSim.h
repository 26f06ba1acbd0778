#pragma once
// A recorder and a link in virtual time around PlaybackSteps: the recorder
// plays the test recorder's timeline recording (its pictures a second and
// gaps, picturesIn), acts on a seek only some time after it came while the
// old stream goes on, ends the recording with 31 and then ignores all but
// 13 and 30; every byte takes `linkDelay` each way. The client side carries
// out the orders PlaybackSteps gives as the link does and notes what each
// cell shows. Nothing waits: a run of many minutes takes milliseconds.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "link/PlaybackSteps.h"
#include "recorder/TestRecorder.h"
#include "unit/StepTruth.h"

namespace stepsim {

using Clock = PlaybackSteps::Clock;

class Sim {
public:
    explicit Sim(testrec::RecorderConfig c) : cfg(std::move(c))
    {
        for (int ch = 0; ch < 16; ++ch)
            expected |= ch < cfg.channels ? (1u << ch) : 0u;
    }

    testrec::RecorderConfig cfg;
    double linkDelay = 0.0;   // seconds each way
    double seekDelay = 0.0;   // a seek is acted on this long after it came ...
    double seekDelayMax = 0;  // ... or a random time up to this
    // The test recorder's quirk: a data request restarts the stream at the
    // key frame of its current second.
    bool dataRequestRestarts = true;
    uint16_t expected = 0;

    PlaybackSteps steps;
    double t = 0;  // virtual seconds
    std::array<Pic, 16> onScreen{};
    // Each picture shown, with when and on which channel.
    struct Shown {
        double at;
        int ch;
        Pic pic;
        bool byRun;
    };
    std::vector<Shown> shownLog;
    // Called for every picture shown by a run, before it is noted.
    std::function<void(int ch, const Pic&)> onRunShow;
    int seeksSent = 0;
    int entersSent = 0;
    int holdsSent = 0;
    int commandsSent = 0;
    double playedSeconds = 0;  // stream seconds the recorder sent

    Clock::time_point now() const
    {
        return base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t));
    }

    // ---- the recording

    int fps() const { return std::clamp(cfg.fps, 1, 60); }
    int picturesIn(int ch, uint32_t s) const { return testrec::picturesIn(cfg, ch, s); }
    // The channel's picture n on from p, as the client should land.
    Pic moved(int ch, Pic p, int n) const { return StepTruth(cfg).moved(ch, p, n); }
    Pic next(int ch, Pic p) const { return StepTruth(cfg).next(ch, p); }
    static uint64_t hashOf(int ch, const Pic& p)
    {
        return (uint64_t(p.second) << 24) ^ (uint64_t(p.picture) << 8) ^ uint64_t(ch + 1) ^ 0x5bd1e995ull;
    }

    // ---- the user's presses (client side)

    void search(uint32_t second)
    {
        // As the link allows: a few seconds and the round trip it measured.
        steps.setStartWait(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(3.0 + 2 * linkDelay + std::max(seekDelay, seekDelayMax))));
        steps.start(second, channels(), now());
        ask = Ask{};
        send([this] { recorderDataRequest(true); });
        send([this] { recorderEnter(); });
        sendSeek(second);
        send([this] { recorderPlay(1.0); });
    }
    void step(int dir) { carryOut(steps.step(dir, expected, now())); }
    void pause()
    {
        steps.pause(now());
        send([this] { recorderDataRequest(false); });
        send([this] { recorderPause(); });
    }
    // Speeds as the link gives them: 1 normal, 2.. fast (key frames only),
    // negative reverse.
    void play(double speed)
    {
        const bool reverse = speed < 0;
        const bool every = speed == 1.0 || (speed > 0 && speed < 1.0);
        const PlaybackSteps::Order o = steps.play(reverse, every, now());
        const Ask a{speed};
        if (o.kind == PlaybackSteps::Order::Kind::Seek) {
            askStream(o.second, o.reenter, a, true);
        } else {
            send([this, speed] { recorderPlay(speed); });
            ask = a;
        }
    }
    // Runs the world until virtual time `until`.
    // The link's worker ticks the steps this often when nothing comes.
    static constexpr double kTick = 0.1;
    void runUntil(double until)
    {
        while (t < until || (!events.empty() && events.begin()->first <= until)) {
            const double next = events.empty() ? until : std::min(events.begin()->first, t + kTick);
            if (next > until) {
                t = until;
                break;
            }
            t = next;
            if (!events.empty() && events.begin()->first <= t) {
                auto it = events.begin();
                auto fn = std::move(it->second);
                events.erase(it);
                fn();
            }
            carryOut(steps.tick(now()));
        }
    }
    void runFor(double seconds) { runUntil(t + seconds); }
    // Runs until cond holds or `limit` virtual seconds pass.
    bool runUntilTrue(const std::function<bool()>& cond, double limit)
    {
        const double end = t + limit;
        while (!cond()) {
            if (t >= end)
                return false;
            const double next = events.empty() ? t + kTick : std::min(events.begin()->first, t + kTick);
            runUntil(std::min(std::max(next, t), end));
            if (t < end && (events.empty() || events.begin()->first > t))
                runUntil(std::min(t + kTick, end));
        }
        return true;
    }
    bool held() const { return steps.phase() == PlaybackSteps::Phase::Held; }
    // The recorder ends the recording now (31 at any moment): playing, once
    // it has sent the second at hand; otherwise at once.
    void endRecordingNow()
    {
        at(t, [this] {
            if (rstate == RState::Playing && cursor.known())
                endAfter = cursor.second;
            else
                endRecording();
        });
    }

    // ---- what the recorder does

    enum class RState { Live, Wait, Playing, Paused, Ended };
    RState rstate = RState::Live;
    double rspeed = 1.0;
    Pic cursor{};
    bool cursorAtKey = true;  // `cursor` goes next, not sent yet
    int ends = 0;
    uint16_t channels() const { return expected; }

private:
    struct Ask {
        double speed = 1.0;
    };
    Ask ask;
    Clock::time_point base = Clock::time_point{} + std::chrono::hours(1);
    std::multimap<double, std::function<void()>> events;
    uint64_t random = 0x9E3779B97F4A7C15ull;
    bool stepScheduled = false;
    double lastSeekDue = 0;
    bool sending = true;
    std::optional<uint32_t> endAfter;  // the recording ends with this second

    void at(double when, std::function<void()> fn) { events.emplace(when, std::move(fn)); }
    void send(std::function<void()> fn)
    {
        ++commandsSent;
        at(t + linkDelay, std::move(fn));
    }
    void deliver(std::function<void()> fn) { at(t + linkDelay, std::move(fn)); }

    void sendSeek(uint32_t second)
    {
        ++seeksSent;
        send([this, second] { recorderSeek(second); });
    }
    // A step's seek keeps the request id, as the link's does.
    void askStream(uint32_t second, bool reenter, const Ask& a, bool newId)
    {
        if (reenter) {
            ++entersSent;
            send([this] { recorderEnter(); });
        }
        send([this, newId] { recorderDataRequest(true, newId); });
        sendSeek(second);
        const double speed = a.speed;
        send([this, speed] { recorderPlay(speed); });
        ask = a;
    }
    void carryOut(const PlaybackSteps::Order& o)
    {
        using Kind = PlaybackSteps::Order::Kind;
        switch (o.kind) {
        case Kind::None: return;
        case Kind::Seek: askStream(o.second, o.reenter, o.forRun ? Ask{} : ask, !o.forRun); return;
        case Kind::Hold:
            if (steps.leftPlayback())
                return;
            ++holdsSent;
            send([this] { recorderDataRequest(false); });
            send([this] { recorderPause(); });
            return;
        case Kind::Live:
            steps.stop();
            send([this] { rstate = RState::Live; });
            return;
        }
    }
    void clientFrame(int ch, Pic p)
    {
        PlaybackSteps::Frame f;
        f.ch = ch;
        f.second = p.second;
        f.key = p.picture == 0;
        f.hash = hashOf(ch, p);
        const bool wasRun = steps.phase() != PlaybackSteps::Phase::None;
        const PlaybackSteps::Verdict v = steps.frame(f, true, now());
        if (v.fate == PlaybackSteps::Fate::Show) {
            if (onRunShow)
                onRunShow(ch, p);
            onScreen[size_t(ch)] = p;
            shownLog.push_back({t, ch, p, wasRun});
        } else if (v.fate == PlaybackSteps::Fate::Paced) {
            steps.released(ch);
            onScreen[size_t(ch)] = p;
            shownLog.push_back({t, ch, p, false});
        }
        carryOut(v.order);
    }
    void clientRecordingEnd() { carryOut(steps.recordingEnd(now())); }

    void recorderEnter()
    {
        if (rstate == RState::Ended || rstate == RState::Live)
            rstate = RState::Wait;
    }
    // A data request switches every channel on or off (a pause); one with
    // a new request id, even one that switches them off, restarts the
    // stream at its second's key frame.
    void recorderDataRequest(bool on, bool newId = true)
    {
        sending = on;
        if (newId && dataRequestRestarts && rstate != RState::Ended && cursor.known())
            cursor = Pic{cursor.second, 0}, cursorAtKey = true;
    }
    void recorderSeek(uint32_t second)
    {
        if (rstate == RState::Ended || rstate == RState::Live)
            return;
        double delay = seekDelay;
        if (seekDelayMax > seekDelay) {
            random ^= random << 13;
            random ^= random >> 7;
            random ^= random << 17;
            delay += (seekDelayMax - seekDelay) * double(random % 1000) / 999.0;
        }
        const int endsThen = ends;
        // Seeks are acted on one after another.
        lastSeekDue = std::max(lastSeekDue, t) + delay;
        at(lastSeekDue, [this, second, endsThen] {
            if (endsThen != ends || rstate == RState::Ended || rstate == RState::Live)
                return;
            cursor = Pic{std::clamp(second, cfg.recordStart, cfg.recordEnd), 0};
            cursorAtKey = true;
        });
    }
    void recorderPlay(double speed)
    {
        if (rstate == RState::Ended || rstate == RState::Live)
            return;
        rstate = RState::Playing;
        rspeed = speed;
        scheduleStep(t);
    }
    void recorderPause()
    {
        if (rstate == RState::Ended || rstate == RState::Live)
            return;
        rstate = RState::Paused;
    }
    void endRecording()
    {
        if (rstate == RState::Live || rstate == RState::Ended)
            return;
        rstate = RState::Ended;
        endAfter.reset();
        ++ends;
        deliver([this] { clientRecordingEnd(); });
    }
    bool keysOnly() const { return rspeed > 1.0 || rspeed < 0.0; }
    void scheduleStep(double when)
    {
        if (stepScheduled)
            return;
        stepScheduled = true;
        at(when, [this] {
            stepScheduled = false;
            recorderStep();
        });
    }
    std::optional<Pic> nextPosition() const
    {
        if (cursorAtKey)
            return cursor;
        if (!keysOnly()) {
            if (cursor.picture + 1 < fps())
                return Pic{cursor.second, cursor.picture + 1};
            return Pic{cursor.second + 1, 0};
        }
        if (rspeed > 0)
            return Pic{cursor.second + 1, 0};
        if (cursor.second == 0)
            return std::nullopt;
        return Pic{cursor.second - 1, 0};
    }
    void recorderStep()
    {
        if (rstate != RState::Playing)
            return;
        const double period = keysOnly() ? 1.0 / std::min(std::abs(rspeed), double(fps())) : 1.0 / (rspeed * fps());
        scheduleStep(t + period);
        if (!cursor.known())
            return;
        const auto pos = nextPosition();
        if (!pos || pos->second < cfg.recordStart || pos->second > cfg.recordEnd ||
            (endAfter && pos->second != *endAfter)) {
            endRecording();
            return;
        }
        if (pos->second != cursor.second || cursorAtKey)
            playedSeconds += 1;
        cursor = *pos;
        cursorAtKey = false;
        for (int ch = 0; ch < cfg.channels && sending; ++ch) {
            if (pos->picture >= picturesIn(ch, pos->second))
                continue;
            const Pic p = *pos;
            deliver([this, ch, p] { clientFrame(ch, p); });
        }
    }
};

}  // namespace stepsim
