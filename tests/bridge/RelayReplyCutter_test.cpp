#include "bridge/RelayReplyCutter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace homepanel {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

struct Cut {
    std::vector<std::string> replies;
    std::size_t droppedBytes = 0;
};

Cut FeedAll(RelayReplyCutter& cutter, const std::vector<std::string>& chunks)
{
    Cut cut;
    for (const std::string& chunk : chunks) {
        RelayReplyCutter::Result result = cutter.Feed(chunk);
        cut.replies.insert(cut.replies.end(), result.replies.begin(), result.replies.end());
        cut.droppedBytes += result.droppedBytes;
        EXPECT_LE(cutter.HeldBytes(), kMaxReplyBytes);
    }
    return cut;
}

struct CutCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> replies;
    std::size_t heldAfter = 0;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class CutterTest : public testing::TestWithParam<CutCase> {};

TEST_P(CutterTest, CutsAfterEveryTerminator)
{
    RelayReplyCutter cutter;
    const Cut cut = FeedAll(cutter, GetParam().chunks);
    EXPECT_THAT(cut.replies, ElementsAreArray(GetParam().replies));
    EXPECT_EQ(cut.droppedBytes, 0u);
    EXPECT_EQ(cutter.HeldBytes(), GetParam().heldAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutterTest,
    testing::Values(CutCase{"One", {"RELAY-KEY-255,5,1,OK"}, {"RELAY-KEY-255,5,1,OK"}},
                    CutCase{"Glued",
                            {"RELAY-KEY-255,5,1,OKRELAY-SET-255,6,0,OKRELAY-STATE-255,0,0,0,1,OK"},
                            {"RELAY-KEY-255,5,1,OK", "RELAY-SET-255,6,0,OK", "RELAY-STATE-255,0,0,0,1,OK"}},
                    CutCase{"SplitInsideTerminator", {"RELAY-KEY-255,5,1,O", "K"}, {"RELAY-KEY-255,5,1,OK"}},
                    CutCase{"SplitBeforeTerminator", {"RELAY-KEY-255,5,1", ",OK"}, {"RELAY-KEY-255,5,1,OK"}},
                    CutCase{"GlueAndSplitTogether",
                            {"RELAY-AON-255,1,1,OKRELAY-KEY", "-255,2,0,OKREL"},
                            {"RELAY-AON-255,1,1,OK", "RELAY-KEY-255,2,0,OK"},
                            3},
                    CutCase{"LineEndsBetweenReplies",
                            {"\r\nRELAY-KEY-255,1,1,OK\r\n", "\nRELAY-KEY-255,2,1,OK\r"},
                            {"RELAY-KEY-255,1,1,OK", "RELAY-KEY-255,2,1,OK"}},
                    CutCase{"LineEndsInsideAReplyStay", {"RELAY\r\n-X,OK"}, {"RELAY\r\n-X,OK"}},
                    CutCase{"OnlyLineEndsHoldNothing", {"\r\n\r\n", "\n"}, {}},
                    CutCase{"OkWithoutCommaDoesNotEnd", {"RELAY-KEY-255,5,1 OK"}, {}, 20},
                    CutCase{"TerminatorAlone", {",OK,OK"}, {",OK", ",OK"}},
                    CutCase{"UnfinishedIsHeld", {"RELAY-KEY-255,5"}, {}, 15}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelayReplyCutterTest, EverySplitPointOfTwoRepliesGivesTheSameReplies)
{
    const std::string stream = "RELAY-KEY-255,5,1,OK\r\nRELAY-STATE-255,1,2,3,4,OK";
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        RelayReplyCutter cutter;
        const Cut cut = FeedAll(cutter, {stream.substr(0, split), stream.substr(split)});
        EXPECT_THAT(cut.replies, ElementsAre("RELAY-KEY-255,5,1,OK", "RELAY-STATE-255,1,2,3,4,OK"))
            << "split " << split;
    }
}

TEST(RelayReplyCutterTest, ByteByByteGivesTheSameReplies)
{
    const std::string stream = "RELAY-AOF-255,1,1,OK\nRELAY-SET-255,32,1,OK";
    std::vector<std::string> bytes;
    for (const char c : stream)
        bytes.emplace_back(1, c);
    RelayReplyCutter cutter;
    EXPECT_THAT(FeedAll(cutter, bytes).replies, ElementsAre("RELAY-AOF-255,1,1,OK", "RELAY-SET-255,32,1,OK"));
}

std::string ReplyOfLength(std::size_t length)
{
    return std::string(length - kReplyTerminator.size(), 'x') + std::string(kReplyTerminator);
}

TEST(RelayReplyCutterTest, AReplyOfTheLimitPassesAndOneByteMoreIsDroppedWhole)
{
    RelayReplyCutter cutter;
    const Cut atLimit = FeedAll(cutter, {ReplyOfLength(kMaxReplyBytes)});
    ASSERT_EQ(atLimit.replies.size(), 1u);
    EXPECT_EQ(atLimit.replies[0].size(), kMaxReplyBytes);

    // Dropped up to and including its own ",OK": the reply after it is intact.
    const Cut overLimit = FeedAll(cutter, {ReplyOfLength(kMaxReplyBytes + 1) + "RELAY-KEY-255,3,1,OK"});
    EXPECT_THAT(overLimit.replies, ElementsAre("RELAY-KEY-255,3,1,OK"));
    EXPECT_EQ(overLimit.droppedBytes, kMaxReplyBytes + 1);
}

TEST(RelayReplyCutterTest, TheEndOfAnOverlongReplyIsFoundAcrossFeeds)
{
    // The terminator straddles the moment the limit is reached and the next feed.
    RelayReplyCutter cutter;
    const std::string overlong = ReplyOfLength(kMaxReplyBytes + 1);
    const Cut cut =
        FeedAll(cutter, {overlong.substr(0, kMaxReplyBytes), overlong.substr(kMaxReplyBytes), "RELAY-KEY-255,4,0,OK"});
    EXPECT_THAT(cut.replies, ElementsAre("RELAY-KEY-255,4,0,OK"));
    EXPECT_EQ(cut.droppedBytes, overlong.size());
}

TEST(RelayReplyCutterTest, AStreamWithoutTerminatorNeverHoldsMoreThanTheLimit)
{
    RelayReplyCutter cutter;
    const std::size_t chunkSize = 1000;
    const std::size_t chunks = 100;
    const Cut cut = FeedAll(cutter, std::vector<std::string>(chunks, std::string(chunkSize, 'z')));
    EXPECT_THAT(cut.replies, IsEmpty());
    EXPECT_EQ(cut.droppedBytes + cutter.HeldBytes(), chunkSize * chunks);
    EXPECT_GT(cut.droppedBytes, 0u);
}

TEST(RelayReplyCutterTest, ResetForgetsTheUnfinishedReplyAndAnOverflow)
{
    RelayReplyCutter cutter;
    cutter.Feed("RELAY-KEY-255,");
    cutter.Reset();
    EXPECT_THAT(cutter.Feed("RELAY-KEY-255,7,1,OK").replies, ElementsAre("RELAY-KEY-255,7,1,OK"));

    cutter.Feed(std::string(kMaxReplyBytes + 10, 'z'));  // now dropping until ",OK"
    cutter.Reset();
    EXPECT_THAT(cutter.Feed("RELAY-KEY-255,8,1,OK").replies, ElementsAre("RELAY-KEY-255,8,1,OK"));
}

}  // namespace
}  // namespace homepanel
