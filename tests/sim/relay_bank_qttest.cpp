// The simulated relays: their answers must be exactly the forms the panel reads.
#include "RelayBank.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "relay/RelayReply.h"
#include "relay/RelayStateReport.h"

namespace homepanel::sim {
namespace {

// Builds a toggle command for one relay whose wire text comes from RelayCommand, so the bank is
// given the same text the panel would send.
SimCommand Toggle(int relay)
{
    return {CommandKind::Toggle, relay, RelayCommand(relay)};
}

RelayStateArray OnlyOn(std::initializer_list<int> relays)
{
    // Relays are numbered from 1, so relay n lands at index n - 1: relay 1 at index 0, relay 32 at
    // index 31.
    RelayStateArray states{};
    for (int relay : relays)
        states[static_cast<std::size_t>(relay - 1)] = true;
    return states;
}

TEST(RelayBank, StartsAllOff)
{
    const RelayBank bank;
    EXPECT_EQ(bank.States(), RelayStateArray{});
    EXPECT_EQ(bank.StateReport(), "RELAY-STATE-255,0,0,0,0,OK");
}

TEST(RelayBank, ReportsTheWorkedExampleLayout)
{
    RelayBank bank;
    for (int relay : {1, 3, 9, 10, 11, 12, 13, 14, 15, 16, 25, 32})
        bank.Set(relay, RelaySwitch::On);
    // Traced from these relays, the fields run from the highest group of eight down, with the
    // lowest relay of a group in bit 0. Relays 25 and 32 give 1 + 128 = 129. Relays 17 to 24 give
    // 0. Relays 9 to 16 give 255. Relays 1 and 3 give 1 + 4 = 5.
    EXPECT_EQ(bank.StateReport(), "RELAY-STATE-255,129,0,255,5,OK");
}

// Every relay on its own, read back by the panel's own parser: catches a
// swapped field order or bit order anywhere in the word.
TEST(RelayBank, ReportOfEachSingleRelayParsesBackToThatRelay)
{
    for (int relay = kFirstRelay; relay <= kLastRelay; ++relay) {
        // A fresh bank for each relay, so exactly one relay is on in each report.
        RelayBank bank;
        bank.Set(relay, RelaySwitch::On);
        const auto outcome = ParseRelayStateReport(bank.StateReport());
        const auto* states = std::get_if<report::States>(&outcome);
        ASSERT_NE(states, nullptr) << bank.StateReport();
        // Each update must be Lit exactly when it names the relay that was set; a shifted bit
        // shows up as some other relay lit.
        for (const LampUpdate& update : states->updates)
            EXPECT_EQ(update.state == LampState::Lit, update.relay == relay) << "report for relay " << relay;
    }
}

TEST(RelayBank, ToggleAnswersWithTheNewStateForEveryRelay)
{
    RelayBank bank;
    for (int relay = kFirstRelay; relay <= kLastRelay; ++relay) {
        // Each relay is toggled twice, answering Lit and then Unlit, so the bank ends all off as
        // checked below.
        for (LampState expected : {LampState::Lit, LampState::Unlit}) {
            const std::optional<std::string> reply = bank.Apply(Toggle(relay));
            ASSERT_TRUE(reply);
            EXPECT_EQ(*reply, RelayAcknowledgement(RelayReplyForm::Key, relay, expected));
            // The reply must also read back through the panel's interpreter as a single update for
            // that relay.
            EXPECT_EQ(InterpretRelayReply(*reply).lampUpdates, (std::vector<LampUpdate>{{relay, expected}}));
        }
    }
    EXPECT_EQ(bank.States(), RelayStateArray{});
}

TEST(RelayBank, AllOnAndAllOffSetEveryRelay)
{
    RelayBank bank;
    // Relay 7 is already on when AllOn arrives, and AllOff must clear it again.
    bank.Apply(Toggle(7));
    EXPECT_EQ(bank.Apply({CommandKind::AllOn, 0, std::string(kAllOnCommand)}), std::string(kAllOnReply));
    RelayStateArray allOn;
    allOn.fill(true);
    EXPECT_EQ(bank.States(), allOn);
    // With every relay on, each field is 255.
    EXPECT_EQ(bank.StateReport(), "RELAY-STATE-255,255,255,255,255,OK");
    EXPECT_EQ(bank.Apply({CommandKind::AllOff, 0, std::string(kAllOffCommand)}), std::string(kAllOffReply));
    EXPECT_EQ(bank.States(), RelayStateArray{});
}

TEST(RelayBank, CommandsForMissingRelaysGetNoReplyAndChangeNothing)
{
    RelayBank bank;
    bank.Set(4, RelaySwitch::On);
    // The text names relay 33, but an UnknownRelay command gets no reply whatever its text.
    EXPECT_EQ(bank.Apply({CommandKind::UnknownRelay, 0, "RELAY-KEY-255,33,1"}), std::nullopt);
    // 0 and 33 lie just outside each end of the relay range.
    EXPECT_EQ(bank.Apply(Toggle(0)), std::nullopt);
    EXPECT_EQ(bank.Apply(Toggle(33)), std::nullopt);
    // Set ignores relays outside the range, so only relay 4 stays on.
    bank.Set(0, RelaySwitch::On);
    bank.Set(33, RelaySwitch::On);
    EXPECT_EQ(bank.States(), OnlyOn({4}));
}

}  // namespace
}  // namespace homepanel::sim
