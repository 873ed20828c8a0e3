/*
 * Checks InterpretRelayReply against a table of reply texts, each mapped to the status text, lamp
 * updates and state-report flag it must yield. Acknowledgements of one relay or of all relays
 * produce a status and updates. Texts starting with the state prefix are only handed over, and the
 * rest yield the empty outcome. A final loop builds acknowledgements with RelayAcknowledgement and
 * checks each reaches only its own relay.
 */
#include "relay/RelayReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RelayPrinters.h"

namespace homepanel {
namespace {

using namespace std::string_literals;

// The expected outcome of an acknowledgement: exactly one update and no state-report flag.
RelayReplyOutcome AcknowledgedOutcome(std::string status, int relay, LampState state)
{
    return RelayReplyOutcome{std::move(status), {LampUpdate{relay, state}}, false};
}

// One update per relay in ascending order from kFirstRelay to kLastRelay, all with the same state,
// and no state report.
RelayReplyOutcome AllRelaysOutcome(std::string status, LampState state)
{
    RelayReplyOutcome outcome{std::move(status), {}, false};
    for (int relay = kFirstRelay; relay <= kLastRelay; ++relay)
        outcome.lampUpdates.push_back(LampUpdate{relay, state});
    return outcome;
}

// A text taken as a state report yields only the flag: no status text and no updates.
const RelayReplyOutcome kStateReportHandOver{std::nullopt, {}, true};
// Value-initialized outcome expected for every text that must be ignored.
const RelayReplyOutcome kNothing{};

struct ReplyCase {
    const char* name;
    std::string text;
    RelayReplyOutcome expected;
};

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class InterpretRelayReplyTest : public testing::TestWithParam<ReplyCase> {};

// The reply text is added to a failure so the exact input bytes appear next to the case name.
TEST_P(InterpretRelayReplyTest, GivesTheOutcomeOfTheMatchingCheck)
{
    EXPECT_EQ(InterpretRelayReply(GetParam().text), GetParam().expected) << "text: " << GetParam().text;
}

constexpr LampState kLit = LampState::Lit;
constexpr LampState kUnlit = LampState::Unlit;

// Relays 1, 9, 10, 19 and 32 sit at the edges of the range and of one- and two-digit numbers.
// Anything after OK is ignored: "RELAY-KEY-255,5,1,OK\r\n" still lights relay 5, and of two glued
// replies only the first counts.
INSTANTIATE_TEST_SUITE_P(
    Acknowledgements, InterpretRelayReplyTest,
    testing::Values(
        ReplyCase{"Key1On", "RELAY-KEY-255,1,1,OK", AcknowledgedOutcome("Relay-1 ON OK!", 1, kLit)},
        ReplyCase{"Key1Off", "RELAY-KEY-255,1,0,OK", AcknowledgedOutcome("Relay-1 OFF OK!", 1, kUnlit)},
        ReplyCase{"Set1On", "RELAY-SET-255,1,1,OK", AcknowledgedOutcome("Relay-1 ON OK!", 1, kLit)},
        ReplyCase{"Set1Off", "RELAY-SET-255,1,0,OK", AcknowledgedOutcome("Relay-1 OFF OK!", 1, kUnlit)},
        ReplyCase{"Key9On", "RELAY-KEY-255,9,1,OK", AcknowledgedOutcome("Relay-9 ON OK!", 9, kLit)},
        ReplyCase{"Key9Off", "RELAY-KEY-255,9,0,OK", AcknowledgedOutcome("Relay-9 OFF OK!", 9, kUnlit)},
        ReplyCase{"Set9On", "RELAY-SET-255,9,1,OK", AcknowledgedOutcome("Relay-9 ON OK!", 9, kLit)},
        ReplyCase{"Set9Off", "RELAY-SET-255,9,0,OK", AcknowledgedOutcome("Relay-9 OFF OK!", 9, kUnlit)},
        ReplyCase{"Key10On", "RELAY-KEY-255,10,1,OK", AcknowledgedOutcome("Relay-10 ON OK!", 10, kLit)},
        ReplyCase{"Key10Off", "RELAY-KEY-255,10,0,OK", AcknowledgedOutcome("Relay-10 OFF OK!", 10, kUnlit)},
        ReplyCase{"Set10On", "RELAY-SET-255,10,1,OK", AcknowledgedOutcome("Relay-10 ON OK!", 10, kLit)},
        ReplyCase{"Set10Off", "RELAY-SET-255,10,0,OK", AcknowledgedOutcome("Relay-10 OFF OK!", 10, kUnlit)},
        ReplyCase{"Key19On", "RELAY-KEY-255,19,1,OK", AcknowledgedOutcome("Relay-19 ON OK!", 19, kLit)},
        ReplyCase{"Key19Off", "RELAY-KEY-255,19,0,OK", AcknowledgedOutcome("Relay-19 OFF OK!", 19, kUnlit)},
        ReplyCase{"Set19On", "RELAY-SET-255,19,1,OK", AcknowledgedOutcome("Relay-19 ON OK!", 19, kLit)},
        ReplyCase{"Set19Off", "RELAY-SET-255,19,0,OK", AcknowledgedOutcome("Relay-19 OFF OK!", 19, kUnlit)},
        ReplyCase{"Key32On", "RELAY-KEY-255,32,1,OK", AcknowledgedOutcome("Relay-32 ON OK!", 32, kLit)},
        ReplyCase{"Key32Off", "RELAY-KEY-255,32,0,OK", AcknowledgedOutcome("Relay-32 OFF OK!", 32, kUnlit)},
        ReplyCase{"Set32On", "RELAY-SET-255,32,1,OK", AcknowledgedOutcome("Relay-32 ON OK!", 32, kLit)},
        ReplyCase{"Set32Off", "RELAY-SET-255,32,0,OK", AcknowledgedOutcome("Relay-32 OFF OK!", 32, kUnlit)},
        ReplyCase{"TrailingLineEnd", "RELAY-KEY-255,5,1,OK\r\n", AcknowledgedOutcome("Relay-5 ON OK!", 5, kLit)},
        ReplyCase{"TwoGluedRepliesOnlyFirst", "RELAY-KEY-255,5,1,OKRELAY-KEY-255,6,1,OK",
                  AcknowledgedOutcome("Relay-5 ON OK!", 5, kLit)},
        ReplyCase{"AllOn", "RELAY-AON-255,1,1,OK", AllRelaysOutcome("ALL RELAY in ON!", kLit)},
        ReplyCase{"AllOff", "RELAY-AOF-255,1,1,OK", AllRelaysOutcome("ALL RELAY in OFF!", kUnlit)},
        ReplyCase{"AllOnTrailingLineEnd", "RELAY-AON-255,1,1,OK\r\n", AllRelaysOutcome("ALL RELAY in ON!", kLit)}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts beginning with "RELAY-STATE-255," are handed over whatever follows, even the prefix alone.
INSTANTIATE_TEST_SUITE_P(
    StateReports, InterpretRelayReplyTest,
    testing::Values(ReplyCase{"PrefixOnly", "RELAY-STATE-255,", kStateReportHandOver},
                    ReplyCase{"WholeReport", "RELAY-STATE-255,129,0,255,5,OK", kStateReportHandOver},
                    // Whether the report is well formed is the state report's business.
                    ReplyCase{"MalformedReport", "RELAY-STATE-255,x,,,,,\r\n", kStateReportHandOver}),
    [](const auto& info) { return std::string(info.param.name); });

// The prefix must start at the first byte and match case; relay numbers must lie in 1 to 32
// without a leading zero; the state must be 0 or 1; and the fields must end in an upper-case OK.
// Echoed commands without OK, a different number after the dash, and the state prefix without its
// comma all yield nothing.
INSTANTIATE_TEST_SUITE_P(Ignored, InterpretRelayReplyTest,
                         testing::Values(ReplyCase{"Empty", "", kNothing},
                                         ReplyCase{"LeadingByte", " RELAY-KEY-255,5,1,OK", kNothing},
                                         ReplyCase{"LeadingLineEnd", "\r\nRELAY-KEY-255,5,1,OK", kNothing},
                                         ReplyCase{"LeadingNul", "\0RELAY-KEY-255,5,1,OK"s, kNothing},
                                         ReplyCase{"LowerCase", "relay-key-255,5,1,ok", kNothing},
                                         ReplyCase{"LowerCaseOk", "RELAY-KEY-255,5,1,ok", kNothing},
                                         ReplyCase{"LeadingZero", "RELAY-KEY-255,05,1,OK", kNothing},
                                         ReplyCase{"RelayZero", "RELAY-KEY-255,0,1,OK", kNothing},
                                         ReplyCase{"Relay33", "RELAY-KEY-255,33,1,OK", kNothing},
                                         ReplyCase{"Relay33SetForm", "RELAY-SET-255,33,0,OK", kNothing},
                                         ReplyCase{"StateTwo", "RELAY-KEY-255,5,2,OK", kNothing},
                                         ReplyCase{"OtherDevice", "RELAY-KEY-254,5,1,OK", kNothing},
                                         ReplyCase{"EchoedRelayCommand", "RELAY-KEY-255,5,1", kNothing},
                                         ReplyCase{"EchoedAllOn", "RELAY-AON-255,1,1", kNothing},
                                         ReplyCase{"EchoedAllOff", "RELAY-AOF-255,1,1", kNothing},
                                         ReplyCase{"AllOnWithoutOk", "RELAY-AON-255,1,1,O", kNothing},
                                         ReplyCase{"SplitSecondHalf", ",OK", kNothing},
                                         ReplyCase{"StateWithoutComma", "RELAY-STATE-255", kNothing},
                                         ReplyCase{"StateLowerCase", "relay-state-255,0,0,0,0,OK", kNothing},
                                         ReplyCase{"StateAfterLineEnd", "\r\nRELAY-STATE-255,0,0,0,0,OK", kNothing}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every acknowledgement, in both forms and both states, reaches its own relay
// and no other: relay 1 never answers for 10 ... 19 nor the reverse.
TEST(InterpretRelayReply, EveryAcknowledgementMatchesOnlyItsOwnRelay)
{
    // Covers every relay in both forms and both states; the expected status text is assembled here
    // from the relay number, not taken from the code under test.
    for (int relay = kFirstRelay; relay <= kLastRelay; ++relay) {
        for (RelayReplyForm form : {RelayReplyForm::Key, RelayReplyForm::Set}) {
            for (LampState state : {LampState::Lit, LampState::Unlit}) {
                const std::string text = RelayAcknowledgement(form, relay, state);
                const std::string status =
                    "Relay-" + std::to_string(relay) + (state == LampState::Lit ? " ON OK!" : " OFF OK!");
                EXPECT_EQ(InterpretRelayReply(text), AcknowledgedOutcome(status, relay, state)) << "text: " << text;
            }
        }
    }
}

}  // namespace
}  // namespace homepanel
