#pragma once
#include <cstdint>
#include <deque>

// How many frames each second of a recording holds on one channel, as
// counted while the recorder played every frame forward. Two bytes a second
// over one run of consecutive seconds, at most kMaxSeconds long: noting a
// second far from the others starts the run afresh, and the far end goes
// first when it grows too long.
class FrameCounts {
public:
    static constexpr uint32_t kMaxSeconds = 6 * 3600;

    // Frames in second t; -1 when not counted.
    int framesIn(uint32_t t) const;
    void note(uint32_t t, int frames);
    // Frames a second on average over the counted seconds; 0 when none is.
    double meanRate() const;
    int64_t secondsCounted() const { return m_secondsCounted; }
    // Whether the counted seconds held different numbers of frames.
    bool uneven() const { return m_framesSum != m_secondsCounted * m_most; }
    void clear();

private:
    uint32_t m_first = 0;  // second of m_frames.front()
    std::deque<int16_t> m_frames;
    int64_t m_framesSum = 0;
    int64_t m_secondsCounted = 0;
    int16_t m_most = 0;  // the most frames a second held since clear()
    void forget(int16_t n);
    void add(int16_t n);
};
