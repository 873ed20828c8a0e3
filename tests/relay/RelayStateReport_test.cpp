/*
 * Checks ParseRelayStateReport against texts grouped by outcome. Applied reports give the state of
 * every relay. Reports with a wrong field count are ignored. Conversion failures carry the
 * offending field text. Some texts are not reports at all. LitRelays and AllLit build the expected
 * full set of updates. A final loop sets one bit at a time to pin each relay to its own bit.
 */
#include "relay/RelayStateReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "RelayPrinters.h"

namespace homepanel {
namespace {

using namespace std::string_literals;

// Every relay gets an update at index relay - 1, lit only if listed, so the order of the list does
// not matter.
RelayStateReportOutcome LitRelays(std::initializer_list<int> lit)
{
    report::States states;
    for (int relay = kFirstRelay; relay <= kLastRelay; ++relay) {
        const bool on = std::find(lit.begin(), lit.end(), relay) != lit.end();
        states.updates[static_cast<std::size_t>(relay - 1)] = LampUpdate{relay, on ? LampState::Lit : LampState::Unlit};
    }
    return states;
}

RelayStateReportOutcome AllLit()
{
    report::States states;
    for (int relay = kFirstRelay; relay <= kLastRelay; ++relay)
        states.updates[static_cast<std::size_t>(relay - 1)] = LampUpdate{relay, LampState::Lit};
    return states;
}

// The failure carries the field text exactly as received, blanks and line ends included, or empty
// when the field is missing.
RelayStateReportOutcome FailsOn(std::string fieldText)
{
    return report::ConversionFailure{std::move(fieldText)};
}

struct ReportCase {
    const char* name;
    std::string text;
    RelayStateReportOutcome expected;
};

void PrintTo(const ReportCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParseRelayStateReportTest : public testing::TestWithParam<ReportCase> {};

TEST_P(ParseRelayStateReportTest, GivesTheExpectedOutcome)
{
    EXPECT_EQ(ParseRelayStateReport(GetParam().text), GetParam().expected) << "text: " << GetParam().text;
}

const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };
// Traced field by field: 5 in the fourth sets bits 0 and 2, lighting relays 1 and 3; 255 in the
// third lights 9 to 16; 0 in the second lights none; 129 in the first sets bits 0 and 7, lighting
// relays 25 and 32.
const auto kWorkedExampleLamps = LitRelays({1, 3, 9, 10, 11, 12, 13, 14, 15, 16, 25, 32});

// Fields accept decimal, $ or 0x/0X hexadecimal, a sign and a leading blank. Only each field's low
// byte counts, so 256 reads as 0, 511 as 255, and -2 as 0xFE, lighting relays 18 to 24. The tail
// after the fourth field may hold anything but a comma.
INSTANTIATE_TEST_SUITE_P(
    Applied, ParseRelayStateReportTest,
    testing::Values(ReportCase{"WorkedExample", "RELAY-STATE-255,129,0,255,5,OK", kWorkedExampleLamps},
                    ReportCase{"HexAndSignForms", "RELAY-STATE-255,$81,0x0,0XFF,+5,OK", kWorkedExampleLamps},
                    ReportCase{"OtherTail", "RELAY-STATE-255,129,0,255,5,whatever\tit holds", kWorkedExampleLamps},
                    ReportCase{"AllZero", "RELAY-STATE-255,0,0,0,0,OK", LitRelays({})},
                    ReportCase{"All255", "RELAY-STATE-255,255,255,255,255,OK", AllLit()},
                    ReportCase{"AllMinusOne", "RELAY-STATE-255,-1,-1,-1,-1,OK", AllLit()},
                    ReportCase{"OnlyLowByteCounts", "RELAY-STATE-255,256,511,0,0,OK",
                               LitRelays({17, 18, 19, 20, 21, 22, 23, 24})},
                    ReportCase{"NegativeByTwosComplement", "RELAY-STATE-255,-128,-2,0,0,OK",
                               LitRelays({32, 18, 19, 20, 21, 22, 23, 24})},
                    ReportCase{"EmptyTail", "RELAY-STATE-255,1,2,3,4,", LitRelays({3, 9, 10, 18, 25})},
                    ReportCase{"LineEndAfterTail", "RELAY-STATE-255,1,2,3,4,OK\r\n", LitRelays({3, 9, 10, 18, 25})},
                    ReportCase{"LeadingBlankInField", "RELAY-STATE-255, 5,0,0,0,OK", LitRelays({25, 27})},
                    ReportCase{"NulInTail", "RELAY-STATE-255,0,0,0,1,\0OK"s, LitRelays({1})}),
    kCaseName);

// Four fields and a tail must follow the prefix, so a comma in the tail or a second glued report
// gives one field too many.
INSTANTIATE_TEST_SUITE_P(
    Ignored, ParseRelayStateReportTest,
    testing::Values(ReportCase{"ThreeCommas", "RELAY-STATE-255,1,2,3,OK", report::Ignored{}},
                    ReportCase{"FiveCommas", "RELAY-STATE-255,1,2,3,4,5,OK", report::Ignored{}},
                    ReportCase{"CommaInTail", "RELAY-STATE-255,1,2,3,4,O,K", report::Ignored{}},
                    ReportCase{"TwoReportsGlued", "RELAY-STATE-255,1,2,3,4,OKRELAY-STATE-255,1,2,3,4,OK",
                               report::Ignored{}},
                    // Fields 3 and 4 are never converted when the count is wrong.
                    ReportCase{"BadFieldThreeWithWrongCount", "RELAY-STATE-255,1,2,a,OK", report::Ignored{}}),
    kCaseName);

// Fields 1 and 2 are converted before the count is checked, so their errors win over a wrong
// count. Values must fit a signed 32-bit decimal or a 32-bit hexadecimal, so 2147483648 and
// $100000000 fail. A trailing blank or line end inside a field fails, where a leading blank does
// not.
INSTANTIATE_TEST_SUITE_P(
    ConversionFailures, ParseRelayStateReportTest,
    testing::Values(ReportCase{"FieldTwoBeforeCountCheck", "RELAY-STATE-255,1,a,OK", FailsOn("a")},
                    ReportCase{"FieldOneBeforeCountCheck", "RELAY-STATE-255,x,1,2,3,4,5,OK", FailsOn("x")},
                    ReportCase{"FieldThree", "RELAY-STATE-255,1,2,a,4,OK", FailsOn("a")},
                    ReportCase{"FieldFour", "RELAY-STATE-255,1,2,3,0x,OK", FailsOn("0x")},
                    ReportCase{"FieldOneWithoutComma", "RELAY-STATE-255,1", FailsOn("")},
                    ReportCase{"NothingAfterPrefix", "RELAY-STATE-255,", FailsOn("")},
                    ReportCase{"EmptyFieldTwo", "RELAY-STATE-255,1,,3,4,OK", FailsOn("")},
                    ReportCase{"FieldTwoWithoutComma", "RELAY-STATE-255,1,2", FailsOn("")},
                    ReportCase{"TrailingBlank", "RELAY-STATE-255,5 ,0,0,0,OK", FailsOn("5 ")},
                    ReportCase{"DecimalTooLarge", "RELAY-STATE-255,2147483648,0,0,0,OK", FailsOn("2147483648")},
                    ReportCase{"HexTooLarge", "RELAY-STATE-255,0,0,0,$100000000,OK", FailsOn("$100000000")},
                    ReportCase{"LineEndInField", "RELAY-STATE-255,0,0,0,1\r\n,OK", FailsOn("1\r\n")}),
    kCaseName);

// Only texts starting exactly with the case-matched prefix and its comma count as reports; an
// acknowledgement is not one.
INSTANTIATE_TEST_SUITE_P(NotAReport, ParseRelayStateReportTest,
                         testing::Values(ReportCase{"Empty", "", report::NotAReport{}},
                                         ReportCase{"WithoutComma", "RELAY-STATE-255", report::NotAReport{}},
                                         ReportCase{"LowerCase", "relay-state-255,0,0,0,0,OK", report::NotAReport{}},
                                         ReportCase{"LineEndBefore", "\r\nRELAY-STATE-255,0,0,0,0,OK",
                                                    report::NotAReport{}},
                                         ReportCase{"Acknowledgement", "RELAY-KEY-255,5,1,OK", report::NotAReport{}}),
                         kCaseName);

// Relay r is bit (r - 1) mod 8 of field 4 - (r - 1) div 8, checked one relay at a time.
TEST(ParseRelayStateReport, EachRelayReadsItsOwnBit)
{
    // Relay 10, for example, has index 9, so fields[3 - 1] = 1 << 1 and the text is
    // "RELAY-STATE-255,0,0,2,0,OK".
    for (int relay = kFirstRelay; relay <= kLastRelay; ++relay) {
        const int index = relay - 1;
        std::array<int, 4> fields{};
        fields[static_cast<std::size_t>(3 - index / 8)] = 1 << (index % 8);
        const std::string text = "RELAY-STATE-255," + std::to_string(fields[0]) + "," + std::to_string(fields[1]) +
                                 "," + std::to_string(fields[2]) + "," + std::to_string(fields[3]) + ",OK";
        EXPECT_EQ(ParseRelayStateReport(text), LitRelays({relay})) << "text: " << text;
    }
}

}  // namespace
}  // namespace homepanel
