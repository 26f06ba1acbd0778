/*
 * Keeps a frame count for each second of one run of consecutive seconds. add and forget keep a
 * running sum, a count of seconds and a maximum as slots enter, leave or are overwritten. A slot
 * of -1 is a second inside the run that was never noted, and both add and forget skip it.
 */
#include "link/FrameCounts.h"

#include <algorithm>

int FrameCounts::framesIn(uint32_t t) const
{
    if (m_frames.empty() || t < m_first || t - m_first >= m_frames.size())
        return -1;
    return m_frames[t - m_first];
}

void FrameCounts::add(int16_t n)
{
    if (n >= 0) {
        m_framesSum += n;
        ++m_secondsCounted;
        m_most = std::max(m_most, n);
    }
}

void FrameCounts::forget(int16_t n)
{
    if (n >= 0) {
        m_framesSum -= n;
        --m_secondsCounted;
    }
}

void FrameCounts::note(uint32_t t, int frames)
{
    const auto n = int16_t(std::clamp(frames, 0, 32767));
    // A second more than kMaxSeconds beyond either end restarts the run; e.g. with m_first 1000
    // and 10 slots, t = 1000 + 10 + 21600 restarts.
    if (m_frames.empty() || (t < m_first && m_first - t >= kMaxSeconds) ||
        (t >= m_first && t - m_first >= m_frames.size() + kMaxSeconds)) {
        clear();
        m_frames.assign(1, n);
        m_first = t;
        add(n);
        return;
    }
    if (t < m_first) {
        // Gaps are filled with -1, and trimming forgets the counts of each slot it removes.
        m_frames.insert(m_frames.begin(), m_first - t, int16_t(-1));
        m_first = t;
        while (m_frames.size() > kMaxSeconds) {
            forget(m_frames.back());
            m_frames.pop_back();
        }
    } else if (t - m_first >= m_frames.size()) {
        m_frames.resize(t - m_first + 1, int16_t(-1));
        while (m_frames.size() > kMaxSeconds) {
            forget(m_frames.front());
            m_frames.pop_front();
            ++m_first;
        }
    }
    int16_t& slot = m_frames[t - m_first];
    // Forgetting the old value first makes noting a second again replace its count rather than add
    // to it; m_most is not lowered.
    forget(slot);
    slot = n;
    add(n);
}

double FrameCounts::meanRate() const
{
    return m_secondsCounted > 0 ? double(m_framesSum) / double(m_secondsCounted) : 0.0;
}

void FrameCounts::clear()
{
    m_frames.clear();
    m_first = 0;
    m_framesSum = 0;
    m_secondsCounted = 0;
    m_most = 0;
}
