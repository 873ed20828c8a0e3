#pragma once
// The heap's growth rate over a run: a least-squares line through samples of
// the heap in use, kept as running sums so that a day-long run costs no more
// memory than a minute.
#include <cstddef>
#include <cstdint>

namespace homepanel::test {

class HeapTrend {
public:
    void Add(double seconds, std::size_t bytes);

    std::uint64_t Count() const { return m_count; }
    // Bytes a minute; 0 with fewer than two samples at different times.
    double SlopeBytesPerMinute() const;
    std::size_t First() const { return m_first; }
    std::size_t Last() const { return m_last; }
    std::size_t Lowest() const { return m_lowest; }
    std::size_t Highest() const { return m_highest; }

private:
    // Sums over samples relative to the first, which keeps them small enough
    // for doubles to stay exact over long runs.
    std::uint64_t m_count = 0;
    double m_t0 = 0;
    double m_sumT = 0;
    double m_sumY = 0;
    double m_sumTT = 0;
    double m_sumTY = 0;
    std::size_t m_first = 0;
    std::size_t m_last = 0;
    std::size_t m_lowest = 0;
    std::size_t m_highest = 0;
};

}  // namespace homepanel::test
