// The relay connection's byte stream cut into commands: back to back, split
// anywhere, behind garbage, and never holding more than the start of one command.
#include "CommandSplitter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "relay/RelayProtocol.h"

namespace homepanel::sim {

// Found by argument-dependent lookup, so it lives beside SimCommand.
void PrintTo(const SimCommand& command, std::ostream* os)
{
    *os << '"' << command.text << '"';
}

namespace {

using namespace std::string_literals;

// Builds the command expected for one relay, with the text RelayCommand produces for it.
// BackToBackInOneRead shows relay 5 as "RELAY-KEY-255,5,1".
SimCommand Toggle(int relay)
{
    return {CommandKind::Toggle, relay, RelayCommand(relay)};
}
// A well-formed command whose relay number the controller lacks: relay is left 0 and the bytes are
// kept as they arrived.
SimCommand Unknown(std::string text)
{
    return {CommandKind::UnknownRelay, 0, std::move(text)};
}
SimCommand AllOn()
{
    return {CommandKind::AllOn, 0, std::string(kAllOnCommand)};
}
SimCommand AllOff()
{
    return {CommandKind::AllOff, 0, std::string(kAllOffCommand)};
}
SimCommand Query()
{
    return {CommandKind::StateQuery, 0, std::string(kStateQuery)};
}

// One stream case. Each string in reads goes to the same splitter in turn. expected collects the
// commands from every read, dropped is the sum of droppedBytes over all reads, and pending is what
// the splitter still holds after the last read.
struct SplitCase {
    const char* name;
    std::vector<std::string> reads;  // the bytes of consecutive reads
    std::vector<SimCommand> expected;
    std::size_t dropped = 0;
    std::size_t pending = 0;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandSplitterCases : public testing::TestWithParam<SplitCase> {};

TEST_P(CommandSplitterCases, FindsTheCommandsInTheStream)
{
    CommandSplitter splitter;
    std::vector<SimCommand> found;
    std::size_t dropped = 0;
    // A single splitter serves all reads, so a command cut across reads only comes out if its
    // start survives from one Feed to the next.
    for (const std::string& read : GetParam().reads) {
        SplitResult result = splitter.Feed(read);
        found.insert(found.end(), result.commands.begin(), result.commands.end());
        dropped += result.droppedBytes;
    }
    EXPECT_EQ(found, GetParam().expected);
    EXPECT_EQ(dropped, GetParam().dropped);
    // Held bytes are a command start still waiting for more. For example, "RELAY-STATE-25" is kept
    // whole, so its 14 bytes are pending and none are dropped.
    EXPECT_EQ(splitter.PendingBytes(), GetParam().pending);
}

// Worked counts: "RELAY-KEY-255,123,1" is 19 dropped bytes, "RELAY-SET-255,5,1,OK" is 20 and
// "RELAY-AOX-255,1,1" is 17. The NUL case uses a std::string literal so that \r, \n, \0 and x all
// reach the splitter, which gives 4 dropped bytes. In OneDigitThenASecond the splitter must wait
// after ",1", because "2,1" turns relay 1 into relay 12.
INSTANTIATE_TEST_SUITE_P(
    Streams, CommandSplitterCases,
    testing::Values(
        SplitCase{"BackToBackInOneRead", {"RELAY-KEY-255,5,1RELAY-AON-255,1,1"}, {Toggle(5), AllOn()}},
        SplitCase{"EveryKindBackToBack",
                  {"RELAY-STATE-255RELAY-AOF-255,1,1RELAY-KEY-255,32,1RELAY-AON-255,1,1"},
                  {Query(), AllOff(), Toggle(32), AllOn()}},
        SplitCase{"SplitInsideThePrefix", {"RELAY-KEY-25", "5,12,1"}, {Toggle(12)}},
        SplitCase{"OneDigitThenItsEnd", {"RELAY-KEY-255,1", ",1"}, {Toggle(1)}},
        SplitCase{"OneDigitThenASecond", {"RELAY-KEY-255,1", "2,1"}, {Toggle(12)}},
        SplitCase{"ByteByByte", {"R", "E", "L", "A", "Y", "-", "S", "T", "A", "T", "E", "-", "2", "5", "5"}, {Query()}},
        SplitCase{"IncompleteIsKept", {"RELAY-STATE-25"}, {}, 0, 14},
        SplitCase{"LineEndsAndNulBeforeACommand", {"\r\n\0xRELAY-AOF-255,1,1"s}, {AllOff()}, 4},
        SplitCase{"RepeatedFirstLetter", {"RRELAY-STATE-255"}, {Query()}, 1},
        SplitCase{"BrokenCommandThenAGoodOne", {"RELAY-AOX-255,1,1RELAY-AON-255,1,1"}, {AllOn()}, 17},
        SplitCase{"RelayNumbersTheControllerLacks",
                  {"RELAY-KEY-255,0,1RELAY-KEY-255,33,1RELAY-KEY-255,05,1"},
                  {Unknown("RELAY-KEY-255,0,1"), Unknown("RELAY-KEY-255,33,1"), Unknown("RELAY-KEY-255,05,1")}},
        SplitCase{"ThreeDigitsAreNoCommand", {"RELAY-KEY-255,123,1RELAY-STATE-255"}, {Query()}, 19},
        SplitCase{"LastNumberOtherThanOne", {"RELAY-KEY-255,5,2"}, {}, 17},
        SplitCase{"LowerCase", {"relay-state-255"}, {}, 15},
        SplitCase{"AReplyIsNotACommand", {"RELAY-SET-255,5,1,OK"}, {}, 20}));

// All relay numbers are fed back to back in one read. The end of each number must be told from the
// start of the next command, for example relay 1 followed by relay 2 must not read as relay 12.
TEST(CommandSplitter, TellsEveryRelayNumberApart)
{
    std::string stream;
    std::vector<SimCommand> expected;
    for (int relay = kFirstRelay; relay <= kLastRelay; ++relay) {
        stream += RelayCommand(relay);
        expected.push_back(Toggle(relay));
    }
    CommandSplitter splitter;
    EXPECT_EQ(splitter.Feed(stream).commands, expected);
}

// Commands hidden in random bytes, fed in random pieces: every command comes
// out, in order, and the splitter never keeps more than a command's start.
TEST(CommandSplitter, FindsCommandsAmongRandomBytesWithABoundedBuffer)
{
    // A fixed seed makes the noise, the relays and the cut points the same on every run, so a
    // failure can be repeated.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> relay(kFirstRelay, kLastRelay);
    std::uniform_int_distribution<int> noiseLength(0, 40);
    std::uniform_int_distribution<std::size_t> pieceLength(1, 64);
    const std::vector<SimCommand> fixed{AllOn(), AllOff(), Query()};

    std::string stream;
    std::vector<SimCommand> embedded;
    for (int i = 0; i < 500; ++i) {
        for (int n = noiseLength(random); n > 0; --n)
            stream += static_cast<char>(byte(random));
        // Every fourth command is a fixed one, and the three fixed ones take turns: i=3 gives
        // AllOn, i=7 gives AllOff, i=11 gives Query, and i=15 gives AllOn again. The rest toggle a
        // random relay.
        const SimCommand command =
            i % 4 == 3 ? fixed[static_cast<std::size_t>(i) % fixed.size()] : Toggle(relay(random));
        stream += command.text;
        embedded.push_back(command);
    }

    CommandSplitter splitter;
    std::vector<SimCommand> found;
    for (std::size_t pos = 0; pos < stream.size();) {
        // A piece is clipped to the bytes left, so the last piece may be shorter than the drawn
        // length.
        const std::size_t length = std::min(pieceLength(random), stream.size() - pos);
        SplitResult result = splitter.Feed(std::string_view(stream).substr(pos, length));
        found.insert(found.end(), result.commands.begin(), result.commands.end());
        // This is checked after every piece, not only at the end, so garbage is never allowed to
        // pile up between commands.
        ASSERT_LT(splitter.PendingBytes(), CommandSplitter::kLongestCommand);
        pos += length;
    }
    EXPECT_EQ(found, embedded);
}

}  // namespace
}  // namespace homepanel::sim
