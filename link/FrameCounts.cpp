#include "link/FrameCounts.h"

#include <algorithm>

int FrameCounts::framesIn(uint32_t t) const
{
    if (m_frames.empty() || t < m_first || t - m_first >= m_frames.size())
        return -1;
    return m_frames[t - m_first];
}

void FrameCounts::note(uint32_t t, int frames)
{
    const auto n = int16_t(std::clamp(frames, 0, 32767));
    m_fullest = std::max<int>(m_fullest, n);
    if (m_frames.empty() || (t < m_first && m_first - t >= kMaxSeconds) ||
        (t >= m_first && t - m_first >= m_frames.size() + kMaxSeconds)) {
        m_frames.assign(1, n);
        m_first = t;
        return;
    }
    if (t < m_first) {
        m_frames.insert(m_frames.begin(), m_first - t, int16_t(-1));
        m_first = t;
        while (m_frames.size() > kMaxSeconds)
            m_frames.pop_back();
    } else if (t - m_first >= m_frames.size()) {
        m_frames.resize(t - m_first + 1, int16_t(-1));
        while (m_frames.size() > kMaxSeconds) {
            m_frames.pop_front();
            ++m_first;
        }
    }
    m_frames[t - m_first] = n;
}

void FrameCounts::clear()
{
    m_frames.clear();
    m_first = 0;
    m_fullest = 0;
    m_floor = 0;
}
