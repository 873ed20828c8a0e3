#include "soak/HeapTrend.h"

#include <algorithm>

namespace homepanel::test {

void HeapTrend::Add(double seconds, std::size_t bytes)
{
    if (m_count == 0) {
        m_t0 = seconds;
        m_first = m_lowest = m_highest = bytes;
    }
    const double t = seconds - m_t0;
    const double y = static_cast<double>(bytes) - static_cast<double>(m_first);
    ++m_count;
    m_sumT += t;
    m_sumY += y;
    m_sumTT += t * t;
    m_sumTY += t * y;
    m_last = bytes;
    m_lowest = std::min(m_lowest, bytes);
    m_highest = std::max(m_highest, bytes);
}

double HeapTrend::SlopeBytesPerMinute() const
{
    const double n = static_cast<double>(m_count);
    const double spread = n * m_sumTT - m_sumT * m_sumT;
    if (m_count < 2 || spread <= 0)
        return 0;
    return (n * m_sumTY - m_sumT * m_sumY) / spread * 60.0;
}

}  // namespace homepanel::test
