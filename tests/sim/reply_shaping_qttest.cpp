// How the reply faults cut replies into writes: the bytes stay whole and in
// order, the pauses are the fault's, and only the last write completes them.
#include "ReplyShaping.h"

#include <gtest/gtest.h>

namespace homepanel::sim {
namespace {

using std::chrono::milliseconds;

// The pause before the first write, in every case.
constexpr milliseconds kGap{10};

// writes is the expected number of chunks; laterPause is the pause expected before each chunk
// after the first.
struct ShapeCase {
    const char* name;
    ReplyShape shape;
    QList<QByteArray> replies;
    std::size_t writes;
    milliseconds laterPause;
};

// Lets gtest show a failing case by its name instead of its bytes.
void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReplyShapingCases : public testing::TestWithParam<ShapeCase> {};

TEST_P(ReplyShapingCases, CutsTheRepliesAsTheFaultSays)
{
    const ShapeCase& c = GetParam();
    const std::vector<OutgoingChunk> chunks = ShapeReplies(c.replies, c.shape, kGap);
    ASSERT_EQ(chunks.size(), c.writes);
    QByteArray joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_FALSE(chunks[i].bytes.isEmpty());
        EXPECT_EQ(chunks[i].pauseBefore, i == 0 ? kGap : c.laterPause) << "write " << i;
        // Only the final chunk lists the replies, all of them, so a reply counts as sent only once
        // its last byte has gone out.
        EXPECT_EQ(chunks[i].completedReplies, i + 1 == chunks.size() ? c.replies : QList<QByteArray>{})
            << "write " << i;
        joined += chunks[i].bytes;
    }
    // The chunks put together must equal the replies as given: no byte lost, doubled or moved.
    EXPECT_EQ(joined, c.replies.join());
}

const QByteArray kKeyReply = "RELAY-KEY-255,5,1,OK";
const QByteArray kAllOnReply = "RELAY-AON-255,1,1,OK";

INSTANTIATE_TEST_SUITE_P(
    Shapes, ReplyShapingCases,
    testing::Values(ShapeCase{"Whole", ReplyShape::Whole, {kKeyReply}, 1, kGap},
                    ShapeCase{"Split", ReplyShape::Split, {kKeyReply}, 2, kSplitPause},
                    ShapeCase{"Drip", ReplyShape::Drip, {kKeyReply}, 20, kDripPause},
                    ShapeCase{"GluedPairWhole", ReplyShape::Whole, {kKeyReply, kAllOnReply}, 1, kGap},
                    ShapeCase{"GluedPairSplit", ReplyShape::Split, {kKeyReply, kAllOnReply}, 2, kSplitPause},
                    ShapeCase{"OneByteSplit", ReplyShape::Split, {"X"}, 1, kGap}));

TEST(ReplyShaping, NothingToSendGivesNoWrites)
{
    // With no replies there are no writes, even under Drip.
    EXPECT_TRUE(ShapeReplies({}, ReplyShape::Drip, kGap).empty());
}

TEST(ReplyShaping, DripWinsOverSplit)
{
    FaultOptions faults;
    EXPECT_EQ(ReplyShapeFor(faults), ReplyShape::Whole);
    faults.splitReplies = true;
    EXPECT_EQ(ReplyShapeFor(faults), ReplyShape::Split);
    // With both switches set, Drip decides.
    faults.dripReplies = true;
    EXPECT_EQ(ReplyShapeFor(faults), ReplyShape::Drip);
}

}  // namespace
}  // namespace homepanel::sim
