/*
 * Tests LineRateLimit on a clock the fixture moves by hand. Offer takes a line and the current
 * time and returns what may be written at once. Due returns what has fallen due by a given time,
 * NextDue says when that will be, and Finish empties whatever is held. Within one interval a few
 * distinct lines pass straight through. Repeats and further lines are held and later written as
 * one line with a count.
 */
#include "common/LineRateLimit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace homepanel {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using Clock = LineRateLimit::Clock;

// The limit on a clock the test moves.
class LineRateLimitTest : public testing::Test {
protected:
    // Offers at the fixture's current time without moving the clock.
    std::vector<std::string> Offer(const std::string& line) { return Collect(m_limit.Offer(line, m_now)); }
    // Moves the clock first, then asks what has fallen due.
    std::vector<std::string> Wait(Clock::duration step)
    {
        m_now += step;
        return Collect(m_limit.Due(m_now));
    }
    // Keeps every returned line in m_written, so a test can check the whole output.
    std::vector<std::string> Collect(std::vector<std::string> lines)
    {
        m_written.insert(m_written.end(), lines.begin(), lines.end());
        return lines;
    }

    LineRateLimit m_limit;
    Clock::time_point m_now = Clock::time_point() + 1h;
    std::vector<std::string> m_written;
};

TEST_F(LineRateLimitTest, ABurstOfOneLineIsWrittenOnceThenCountedOnce)
{
    EXPECT_THAT(Offer("bad report"), ElementsAre("bad report"));
    // The 812 repeats are held, not written.
    for (int i = 0; i < 812; ++i)
        EXPECT_THAT(Offer("bad report"), IsEmpty());
    ASSERT_TRUE(m_limit.NextDue());
    // The summary falls due one interval after the held repeats; the clock has not moved since.
    EXPECT_EQ(*m_limit.NextDue(), m_now + LineRateLimit::kInterval);
    EXPECT_THAT(Wait(999ms), IsEmpty());
    // After 999 ms nothing is due, and one more millisecond reaches the interval.
    EXPECT_THAT(Wait(1ms), ElementsAre("bad report (repeated 812 times)"));
    EXPECT_FALSE(m_limit.NextDue());
}

TEST_F(LineRateLimitTest, AnEndlessRepeatWritesOneLinePerIntervalAndCountsEveryLine)
{
    // 1000 lines a second for 20 s.
    for (int millisecond = 0; millisecond < 20000; ++millisecond) {
        Offer("bad report");
        Wait(1ms);
    }
    Collect(m_limit.Finish());
    // About one line a second over 20 s, plus the first line and whatever Finish flushes, gives
    // between 19 and 22 lines.
    EXPECT_LE(m_written.size(), 22u);
    EXPECT_GE(m_written.size(), 19u);
    long counted = 0;
    for (const std::string& line : m_written) {
        int repeats = 1;
        // A summary line is parsed for its count, and a plain line counts as one; together they
        // must add up to all 20000 offers.
        if (line != "bad report") {
            EXPECT_EQ(std::sscanf(line.c_str(), "bad report (repeated %d times)", &repeats), 1) << line;
        }
        counted += repeats;
    }
    EXPECT_EQ(counted, 20000);
}

TEST_F(LineRateLimitTest, DifferentLinesAreWrittenAFewPerInterval)
{
    for (int i = 0; i < 10; ++i)
        Offer("error " + std::to_string(i));
    EXPECT_THAT(m_written, ElementsAre("error 0", "error 1", "error 2"));
    // Of the 10 lines offered, 3 were written and 7 held, and only the last held line is shown,
    // with that count.
    EXPECT_THAT(Wait(1s), ElementsAre("error 9 (the last of 7 lines held back)"));
    // A new interval: room again for fresh lines.
    EXPECT_THAT(Offer("error 10"), ElementsAre("error 10"));
}

TEST_F(LineRateLimitTest, ALoneRepeatIsWrittenAsItIs)
{
    Offer("bad report");
    Wait(10s);
    EXPECT_THAT(Offer("bad report"), IsEmpty());
    // Even after a long quiet gap a repeat is held, but a count of one comes out as the plain
    // line.
    EXPECT_THAT(Wait(1s), ElementsAre("bad report"));
}

TEST_F(LineRateLimitTest, FinishWritesWhatIsHeldAndStartsAfresh)
{
    Offer("bad report");
    Offer("bad report");
    Offer("bad report");
    // Finish returns the held summary and resets, so a second call gives nothing and the next
    // offer is written at once.
    EXPECT_THAT(m_limit.Finish(), ElementsAre("bad report (repeated 2 times)"));
    EXPECT_THAT(m_limit.Finish(), IsEmpty());
    EXPECT_THAT(Offer("bad report"), ElementsAre("bad report"));
}

TEST_F(LineRateLimitTest, ALineThatDiffersWhileOthersAreHeldIsHeldToo)
{
    Offer("bad report");
    Offer("bad report");
    EXPECT_THAT(Offer("connection lost"), IsEmpty());  // nothing overtakes what is held
    EXPECT_THAT(Wait(1s), ElementsAre("connection lost (the last of 2 lines held back)"));
}

}  // namespace
}  // namespace homepanel
