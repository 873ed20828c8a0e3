// The console program's options: each lands in its field, bad values are
// refused with a message that names the option.
#include "SimCommandLine.h"

#include <gtest/gtest.h>

#include <functional>

namespace homepanel::sim {
namespace {

using std::chrono::milliseconds;
using Action = CommandLineOutcome::Action;

CommandLineOutcome Parse(QStringList arguments)
{
    // Arguments arrive as argv would give them, program name first; with no options the parser
    // must still run, so that entry is not read as a stray argument.
    arguments.prepend(QStringLiteral("controller-sim"));
    return ParseSimCommandLine(arguments);
}

TEST(SimCommandLine, NoOptionsGiveTheDefaults)
{
    const CommandLineOutcome outcome = Parse({});
    ASSERT_EQ(outcome.action, Action::Run) << outcome.text.toStdString();
    EXPECT_EQ(outcome.options.address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(outcome.options.port, kDefaultPort);
    // sensorPort is optional and left empty unless the option is given.
    EXPECT_FALSE(outcome.options.sensorPort);
    EXPECT_EQ(outcome.options.frameInterval, kDefaultFrameInterval);
    EXPECT_EQ(outcome.options.faults, FaultOptions{});
}

struct AcceptedCase {
    const char* name;
    QStringList arguments;
    // holds checks only the fields that its case sets.
    std::function<bool(const SimOptions&)> holds;
};

void PrintTo(const AcceptedCase& c, std::ostream* os)
{
    *os << c.name;
}

class AcceptedOptions : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedOptions, LandInTheirFields)
{
    const CommandLineOutcome outcome = Parse(GetParam().arguments);
    // If the parser refuses, the test prints its message.
    ASSERT_EQ(outcome.action, Action::Run) << outcome.text.toStdString();
    EXPECT_TRUE(GetParam().holds(outcome.options));
}

INSTANTIATE_TEST_SUITE_P(
    Options, AcceptedOptions,
    testing::Values(AcceptedCase{"Address",
                                 {"--address", "::1"},
                                 [](const SimOptions& o) { return o.address == QHostAddress::LocalHostIPv6; }},
                    AcceptedCase{"AnyFreePorts",
                                 {"--port", "0", "--sensor-port", "0"},
                                 [](const SimOptions& o) { return o.port == 0 && o.sensorPort == quint16{0}; }},
                    AcceptedCase{"HighestPort", {"--port=65535"}, [](const SimOptions& o) { return o.port == 65535; }},
                    AcceptedCase{"FramesOff",
                                 {"--frame-interval-ms", "0"},
                                 [](const SimOptions& o) { return o.frameInterval == milliseconds{0}; }},
                    AcceptedCase{
                        "Seed", {"--seed", "4294967295"}, [](const SimOptions& o) { return o.seed == 4294967295u; }},
                    AcceptedCase{"FractionalSeconds",
                                 {"--close-after", "0.5", "--reset-after", "3"},
                                 [](const SimOptions& o) {
                                     // Seconds become milliseconds: 0.5 gives 500 ms and 3 gives
                                     // 3000 ms.
                                     return o.faults.closeAfter == milliseconds{500} &&
                                            o.faults.resetAfter == milliseconds{3000};
                                 }},
                    AcceptedCase{"Switches",
                                 {"--garbage", "--split-replies", "--glue-replies", "--drip", "--silent"},
                                 [](const SimOptions& o) {
                                     return o.faults.garbage && o.faults.splitReplies && o.faults.glueReplies &&
                                            o.faults.dripReplies && o.faults.silent;
                                 }},
                    AcceptedCase{"Flood", {"--flood-bytes", "100000"}, [](const SimOptions& o) {
                                     return o.faults.floodBytes == 100000;
                                 }}));

struct RefusedCase {
    const char* name;
    QStringList arguments;
    // A substring that the message must contain; it may be the option or the bad value.
    const char* mentioned;  // the message must name this
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedOptions : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedOptions, FailWithAMessageNamingTheProblem)
{
    const CommandLineOutcome outcome = Parse(GetParam().arguments);
    EXPECT_EQ(outcome.action, Action::Fail);
    // On refusal, the test prints the message when it lacks the expected text.
    EXPECT_TRUE(outcome.text.contains(QLatin1String(GetParam().mentioned))) << outcome.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Options, RefusedOptions,
                         testing::Values(RefusedCase{"PortTooHigh", {"--port", "65536"}, "--port"},
                                         RefusedCase{"NegativePort", {"--sensor-port", "-1"}, "--sensor-port"},
                                         RefusedCase{"PortNotANumber", {"--port", "41x"}, "41x"},
                                         RefusedCase{
                                             "AddressNotAnAddress", {"--address", "not-an-address"}, "not-an-address"},
                                         RefusedCase{"ZeroSeconds", {"--close-after", "0"}, "--close-after"},
                                         RefusedCase{"SecondsNotANumber", {"--reset-after", "soon"}, "soon"},
                                         RefusedCase{"FloodTooBig", {"--flood-bytes", "999999999999"}, "--flood-bytes"},
                                         RefusedCase{"MissingValue", {"--port"}, "port"},
                                         RefusedCase{"UnknownOption", {"--colour"}, "colour"},
                                         RefusedCase{"StrayArgument", {"4197"}, "4197"}));

TEST(SimCommandLine, HelpListsTheFaultSwitches)
{
    const CommandLineOutcome outcome = Parse({"--help"});
    // --help gives ShowHelp, not Run, and its text must mention each listed fault switch.
    ASSERT_EQ(outcome.action, Action::ShowHelp);
    for (const char* option : {"--reset-after", "--garbage", "--flood-bytes", "--silent", "--drip"})
        EXPECT_TRUE(outcome.text.contains(QLatin1String(option))) << option;
}

}  // namespace
}  // namespace homepanel::sim
