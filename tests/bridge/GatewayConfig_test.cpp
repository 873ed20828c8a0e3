/*
 * Tests for turning INI text into a gateway configuration. Most tests feed text through
 * IniDocument::Parse into LoadGatewayConfig, and check either the controller and MQTT settings it
 * returns or the single GatewayConfigError it reports. The error's section, key, value and reason
 * must match, and its Text() must be one line. Parameterised suites cover broker ports, device
 * keys, bad values, forbidden topic characters, overlap between the two topic prefixes and
 * character sets. Two helpers are tested on their own: GivesAKnownSection, which says whether a
 * parsed file has any key the gateway knows, and ResolvePasswordFilePath, which picks the folder a
 * relative password file is read from.
 */
#include "bridge/GatewayConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace homepanel {
namespace {

// Every loading test goes through here, so each one exercises parsing and loading together, as the
// gateway does on a real file.
GatewayConfigOutcome Load(const std::string& iniText)
{
    return LoadGatewayConfig(IniDocument::Parse(iniText));
}

// Gives back only the MQTT part, for tests that expect the text to load.
MqttSettings LoadedMqtt(const std::string& iniText)
{
    const GatewayConfigOutcome outcome = Load(iniText);
    // The outcome converts to true only when it holds a configuration; otherwise error() is the
    // only valid part to read.
    if (!outcome) {
        ADD_FAILURE() << "unexpected error: " << outcome.error().Text();
        // Records the failure but keeps the test running, so the caller compares against default
        // settings and shows its own mismatch too.
        return {};
    }
    return outcome.value().mqtt;
}

TEST(GatewayConfigTest, WithoutAnyKeyEverySettingHasItsDefault)
{
    // Empty text has no sections at all, so every value below comes from the loader's defaults.
    const GatewayConfigOutcome outcome = Load("");
    ASSERT_TRUE(outcome.has_value());
    const GatewayConfig& config = outcome.value();
    EXPECT_EQ(config.mqtt.host, "127.0.0.1");
    EXPECT_EQ(config.mqtt.port, 1883);
    EXPECT_EQ(config.mqtt.clientId, "homepanel-gateway");
    EXPECT_EQ(config.mqtt.username, "");
    EXPECT_EQ(config.mqtt.passwordFile, "");
    EXPECT_EQ(config.mqtt.caFile, "");
    EXPECT_EQ(config.mqtt.baseTopic, "homepanel");
    EXPECT_EQ(config.mqtt.discoveryPrefix, "homeassistant");
    EXPECT_EQ(config.mqtt.discoveryMode, DiscoveryMode::Device);
    EXPECT_EQ(config.mqtt.pollSeconds, 10);
    // The panel's keys by the panel's rules.
    EXPECT_EQ(config.controller.title, "RT450 Smart Home Control System");
    // The sensor port defaults to the relay port's number, 4197, rather than to a value of its
    // own.
    EXPECT_EQ(config.controller.relayHost, "127.0.0.1");
    EXPECT_EQ(config.controller.relayPort, 4197);
    EXPECT_EQ(config.controller.sensorPort, 4197);
    // Caption keys count from one while the arrays count from zero: index 31 holds the default for
    // the thirty-second relay, "Light32".
    EXPECT_EQ(config.controller.relayCaptions[31], "Light32");
    EXPECT_EQ(config.controller.inputCaptions[15], "input16");
}

TEST(GatewayConfigTest, ReadsEveryKeyOfBothSectionsAndIgnoresUnknownOnes)
{
    // The text mixes cases in section names, gives Port in two different sections and adds a key
    // no section defines. Keys are looked up per section, so the two Port values do not collide.
    // Colour must be skipped without an error.
    const GatewayConfigOutcome outcome =
        Load("[Title_Config]\nSoftware_title=Cellar\n"
             "[NetWork_Config]\nIP=10.0.0.5\nPort=$1065\nCOL_IP=10.0.0.6\nCOL_Port=4300\n"
             "[Device_Config]\nLight3=Hall\nDI2=Front door\n"
             "[mqtt_config]\n"  // section names match without regard to case
             "Host=broker.lan\nPort=0x22B3\nClientId=cellar_gw-1\nUsername=panel\nPasswordFile=secret.txt\n"
             "CAFile=/etc/ca.pem\nBaseTopic=house/cellar\nDiscoveryPrefix=ha\nDiscoveryMode=entities\nPollSeconds=0\n"
             "Colour=blue\n");
    // The streamed error text is built only if the assertion fails, so error() is never read from
    // a successful outcome.
    ASSERT_TRUE(outcome.has_value()) << outcome.error().Text();
    const GatewayConfig& config = outcome.value();
    EXPECT_EQ(config.controller.title, "Cellar");
    EXPECT_EQ(config.controller.relayHost, "10.0.0.5");
    // "$1065" is read as hexadecimal, so the relay port is 0x1065, which is 4197, the panel's
    // default port number.
    EXPECT_EQ(config.controller.relayPort, 0x1065);
    EXPECT_EQ(config.controller.sensorHost, "10.0.0.6");
    EXPECT_EQ(config.controller.sensorPort, 4300);
    // Light3 lands at index 2 and DI2 at index 1, following the same one-based key numbering.
    EXPECT_EQ(config.controller.relayCaptions[2], "Hall");
    EXPECT_EQ(config.controller.inputCaptions[1], "Front door");

    // Starting from default-constructed settings means the comparison below also fails if any MQTT
    // field were left unset or read wrongly.
    MqttSettings expected;
    expected.host = "broker.lan";
    expected.port = 0x22B3;
    expected.clientId = "cellar_gw-1";
    expected.username = "panel";
    expected.passwordFile = "secret.txt";
    expected.caFile = "/etc/ca.pem";
    expected.baseTopic = "house/cellar";
    expected.discoveryPrefix = "ha";
    expected.discoveryMode = DiscoveryMode::Entities;
    expected.pollSeconds = 0;
    EXPECT_EQ(config.mqtt, expected);
}

// Each case is the body of an [MQTT_Config] section and the port it must give.
struct PortCase {
    const char* name;
    std::string mqttSection;
    std::uint16_t expectedPort;
};

// Googletest prints a failing parameter with this overload, found through ADL, so a failure shows
// the case name instead of a raw byte dump.
void PrintTo(const PortCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrokerPortTest : public testing::TestWithParam<PortCase> {};

// The default port is 1883 without TLS and 8883 once CAFile is non-empty. A Port key overrides
// both.
TEST_P(BrokerPortTest, FollowsCAFileOnlyWhenPortIsAbsent)
{
    EXPECT_EQ(LoadedMqtt("[MQTT_Config]\n" + GetParam().mqttSection).port, GetParam().expectedPort);
}

// "$75B" is 7·256 + 5·16 + 11 = 1883, so the hexadecimal case reads the default's number from an
// explicit value. Quotes around a value are removed and leading blanks are allowed, so "'  1999'"
// gives 1999. 65535 is the highest accepted port; 65536 fails in the bad-value cases.
INSTANTIATE_TEST_SUITE_P(Cases, BrokerPortTest,
                         testing::Values(PortCase{"PlainDefault", "", 1883},
                                         PortCase{"TlsDefault", "CAFile=ca.pem\n", 8883},
                                         PortCase{"EmptyCAFileIsPlain", "CAFile=\n", 1883},
                                         PortCase{"ExplicitPortWinsOverTls", "CAFile=ca.pem\nPort=1884\n", 1884},
                                         PortCase{"Hexadecimal", "Port=$75B\n", 1883},
                                         PortCase{"Highest", "Port=65535\n", 65535},
                                         PortCase{"LeadingBlanksAllowed", "Port='  1999'\n", 1999}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeviceKeysCase {
    const char* name;
    std::string mqttLines;
    std::string deviceName, manufacturer, model;  // empty: the device page takes [Title_Config]'s
};

void PrintTo(const DeviceKeysCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeviceKeysTest : public testing::TestWithParam<DeviceKeysCase> {};

TEST_P(DeviceKeysTest, AreReadAsWritten)
{
    const MqttSettings mqtt =
        LoadedMqtt("[Title_Config]\nSoftware_title=Cellar\nCopyRight=Acme\n[MQTT_Config]\n" + GetParam().mqttLines);
    EXPECT_EQ(mqtt.deviceName, GetParam().deviceName);
    EXPECT_EQ(mqtt.manufacturer, GetParam().manufacturer);
    EXPECT_EQ(mqtt.model, GetParam().model);
}

// The Latin1 case writes one non-UTF-8 byte and expects its two-byte UTF-8 form back.
INSTANTIATE_TEST_SUITE_P(
    Keys, DeviceKeysTest,
    testing::Values(DeviceKeysCase{"All", "DeviceName=Cellar panel\nManufacturer=Acme Ltd.\nModel=RT450 rev. 2\n",
                                   "Cellar panel", "Acme Ltd.", "RT450 rev. 2"},
                    DeviceKeysCase{"OnlyModel", "Model=RT450\n", "", "", "RT450"},
                    // Read as the panel reads its captions: a Latin-1 byte becomes UTF-8.
                    DeviceKeysCase{"Latin1",
                                   "DeviceName=K\xfc"
                                   "che\n",
                                   "K\xc3\xbc"
                                   "che",
                                   "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty BaseTopic is refused, but an empty DiscoveryPrefix is kept as it is, because empty is
// the value that disables discovery.
TEST(GatewayConfigTest, AnEmptyDiscoveryPrefixTurnsDiscoveryOff)
{
    EXPECT_EQ(LoadedMqtt("[MQTT_Config]\nDiscoveryPrefix=\n").discoveryPrefix, "");
}

struct BadValueCase {
    const char* name;
    std::string ini;
    GatewayConfigError expected;  // reason: a part of the wording that must be there
};

void PrintTo(const BadValueCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadValueTest : public testing::TestWithParam<BadValueCase> {};

TEST_P(BadValueTest, IsReportedBySectionKeyAndValue)
{
    const GatewayConfigOutcome outcome = Load(GetParam().ini);
    // Checked before error() is read, so a value that was wrongly accepted ends the test instead
    // of reading an error that is not there.
    ASSERT_TRUE(!outcome.has_value()) << "accepted: " << GetParam().ini;
    const GatewayConfigError& error = outcome.error();
    const GatewayConfigError& expected = GetParam().expected;
    EXPECT_EQ(error.section, expected.section);
    EXPECT_EQ(error.key, expected.key);
    EXPECT_EQ(error.value, expected.value);
    // Only part of the reason is required, so the tests keep passing when the wording around that
    // part changes.
    EXPECT_NE(error.reason.find(expected.reason), std::string::npos) << error.reason;
    const std::string text = error.Text();
    // The value must appear in single quotes, which also shows an empty value as ''.
    for (const std::string& part : {expected.section, expected.key, "'" + expected.value + "'", expected.reason})
        EXPECT_NE(text.find(part), std::string::npos) << "'" << part << "' missing from: " << text;
}

// Builds a one-key MQTT section and expects the error to name that same section, key and value.
// This holds for every case that uses the helper.
BadValueCase Mqtt(const char* name, const char* key, const char* value, const char* reason)
{
    return {name, std::string("[MQTT_Config]\n") + key + "=" + value + "\n", {"MQTT_Config", key, value, reason}};
}

// RelayPortFirst: both ports are invalid and COL_Port comes first in the file, yet the error names
// Port. The keys are checked in a fixed order, not in file order.
INSTANTIATE_TEST_SUITE_P(PanelKeys, BadValueTest,
                         testing::Values(BadValueCase{"RelayPortText",
                                                      "[NetWork_Config]\nPort=abc\n",
                                                      {"NetWork_Config", "Port", "abc", "integer"}},
                                         BadValueCase{"SensorPortRange",
                                                      "[NetWork_Config]\nCOL_Port=70000\n",
                                                      {"NetWork_Config", "COL_Port", "70000", "port number"}},
                                         // The panel's order: the relay port is judged first.
                                         BadValueCase{"RelayPortFirst",
                                                      "[NetWork_Config]\nCOL_Port=x\nPort=y\n",
                                                      {"NetWork_Config", "Port", "y", "integer"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// DiscoveryMode values are case-sensitive even though section names are not: only the lowercase
// words are accepted. PollSeconds accepts the range 0 to 86400, and 0 itself loads (see the test
// that reads every key). PasswordFile without Username is reported against Username with an empty
// value, with a reason that names PasswordFile.
INSTANTIATE_TEST_SUITE_P(
    MqttKeys, BadValueTest,
    testing::Values(
        Mqtt("PortText", "Port", "abc", "not a valid integer value"), Mqtt("PortEmpty", "Port", "", "integer"),
        Mqtt("PortTooHigh", "Port", "65536", "port number"), Mqtt("PortNegative", "Port", "-1", "port number"),
        Mqtt("PortTrailingText", "Port", "1883x", "integer"), Mqtt("PortZero", "Port", "0", "port 0"),
        Mqtt("PortZeroHexadecimal", "Port", "$0", "port 0"), Mqtt("HostEmpty", "Host", "", "empty"),
        Mqtt("ClientIdEmpty", "ClientId", "", "letters"), Mqtt("ClientIdSlash", "ClientId", "a/b", "letters"),
        Mqtt("ClientIdWildcard", "ClientId", "a+b", "letters"),
        Mqtt("ClientIdBlank", "ClientId", "my panel", "letters"),
        Mqtt("ClientIdTooLong", "ClientId", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "64"),
        Mqtt("BaseTopicEmpty", "BaseTopic", "", "topic"), Mqtt("BaseTopicLeadingSlash", "BaseTopic", "/home", "'/'"),
        Mqtt("BaseTopicTrailingSlash", "BaseTopic", "home/", "'/'"),
        Mqtt("BaseTopicEmptyLevel", "BaseTopic", "home//panel", "empty level"),
        Mqtt("BaseTopicPlus", "BaseTopic", "home/+", "'+'"), Mqtt("BaseTopicHash", "BaseTopic", "home/#", "'#'"),
        Mqtt("DiscoveryPrefixHash", "DiscoveryPrefix", "#", "'#'"),
        Mqtt("BaseTopicDollar", "BaseTopic", "$SYS/homepanel", "'$'"),
        Mqtt("DiscoveryPrefixDollar", "DiscoveryPrefix", "$homeassistant", "'$'"),
        Mqtt("DiscoveryPrefixSlash", "DiscoveryPrefix", "ha/", "'/'"),
        Mqtt("PollSecondsNegative", "PollSeconds", "-1", "0 … 86400"),
        Mqtt("PollSecondsTooMany", "PollSeconds", "86401", "0 … 86400"),
        Mqtt("PollSecondsText", "PollSeconds", "ten", "seconds"),
        Mqtt("PollSecondsEmpty", "PollSeconds", "", "seconds"),
        Mqtt("DiscoveryModeUnknown", "DiscoveryMode", "single", "device"),
        Mqtt("DiscoveryModeCapitalised", "DiscoveryMode", "Device", "entities"),
        Mqtt("DiscoveryModeEmpty", "DiscoveryMode", "", "device"),
        BadValueCase{"PasswordWithoutUser",
                     "[MQTT_Config]\nPasswordFile=pw\n",
                     {"MQTT_Config", "Username", "", "PasswordFile"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Characters MQTT forbids in a topic: the broker would drop the connection or
// the message, and discovery would silently never arrive.
struct TopicCharacterCase {
    // Used both as the test name and as the printed parameter.
    const char* name;
    std::string bytes;  // put into the middle of a topic
};

void PrintTo(const TopicCharacterCase& c, std::ostream* os)
{
    *os << c.name;
}

class ForbiddenTopicCharacterTest : public testing::TestWithParam<TopicCharacterCase> {};

TEST_P(ForbiddenTopicCharacterTest, IsRefusedInEitherPrefixWithTheValueShownEscaped)
{
    // Both prefixes are checked with the same bytes, so each key has to apply the same character
    // rule.
    for (const char* key : {"BaseTopic", "DiscoveryPrefix"}) {
        SCOPED_TRACE(key);
        const GatewayConfigOutcome outcome =
            Load(std::string("[MQTT_Config]\n") + key + "=home" + GetParam().bytes + "/x\n");
        ASSERT_TRUE(!outcome.has_value());
        const GatewayConfigError& error = outcome.error();
        EXPECT_EQ(error.key, key);
        EXPECT_NE(error.reason.find("forbids"), std::string::npos) << error.reason;
        // The reported value is shown escaped, yet its readable parts such as "home" must still
        // appear in it.
        EXPECT_NE(error.value.find("home"), std::string::npos) << error.value;
        // One readable line: no control byte of the value reaches it.
        for (const char c : error.Text())
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << error.Text();
    }
}

// Several cases are multibyte sequences, so the check works on decoded characters and not only on
// single bytes below 0x20.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForbiddenTopicCharacterTest,
    testing::Values(TopicCharacterCase{"Nul", std::string(1, '\0')}, TopicCharacterCase{"StartOfHeading", "\x01"},
                    TopicCharacterCase{"Escape", "\x1B[31m"}, TopicCharacterCase{"UnitSeparator", "\x1F"},
                    TopicCharacterCase{"Delete", "\x7F"}, TopicCharacterCase{"C1Control", "\xC2\x85"},
                    TopicCharacterCase{"LastC1Control", "\xC2\x9F"},
                    // Bytes that are not UTF-8 are read as Latin-1: a lone continuation
                    // byte becomes a C1 control, an encoded surrogate holds one.
                    TopicCharacterCase{"LoneContinuationByte", "\x80"},
                    TopicCharacterCase{"EncodedSurrogate", "\xED\xA0\x80"},
                    TopicCharacterCase{"NonCharacterFFFF", "\xEF\xBF\xBF"},
                    TopicCharacterCase{"NonCharacterFFFE", "\xEF\xBF\xBE"},
                    TopicCharacterCase{"NonCharacterFDD0", "\xEF\xB7\x90"},
                    TopicCharacterCase{"NonCharacterOfPlane1", "\xF0\x9F\xBF\xBF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GatewayConfigTest, TopicsWithAnyOtherCharacterAreAccepted)
{
    // Non-ASCII letters, symbols, a no-break space, the replacement character and a '$' that does
    // not start the topic must all pass unchanged. A leading '$' is refused in the bad-value
    // cases.
    const MqttSettings mqtt = LoadedMqtt("[MQTT_Config]\nBaseTopic=Küche/licht \xE2\x80\xA2 "
                                         "\xF0\x9F\x92\xA1/x$y\nDiscoveryPrefix=ha\xC2\xA0\xEF\xBF\xBD\n");
    EXPECT_EQ(mqtt.baseTopic, "Küche/licht \xE2\x80\xA2 \xF0\x9F\x92\xA1/x$y");
    EXPECT_EQ(mqtt.discoveryPrefix, "ha\xC2\xA0\xEF\xBF\xBD");
}

// The gateway listens under DiscoveryPrefix and publishes under BaseTopic:
// shared topics make it hear its own messages, level by level.
struct OverlapCase {
    // A case with refused false must load without error.
    const char* name;
    const char* baseTopic;
    const char* discoveryPrefix;
    bool refused;
};

void PrintTo(const OverlapCase& c, std::ostream* os)
{
    *os << c.name;
}

class TopicOverlapTest : public testing::TestWithParam<OverlapCase> {};

TEST_P(TopicOverlapTest, IsRefusedNamingBothKeys)
{
    // A case that is not refused must load successfully; the error text is built only on failure.
    const OverlapCase& c = GetParam();
    const GatewayConfigOutcome outcome =
        Load(std::string("[MQTT_Config]\nBaseTopic=") + c.baseTopic + "\nDiscoveryPrefix=" + c.discoveryPrefix + "\n");
    if (!c.refused) {
        EXPECT_TRUE(outcome.has_value()) << outcome.error().Text();
        return;
    }
    ASSERT_TRUE(!outcome.has_value());
    const std::string text = outcome.error().Text();
    // The text must quote both values. Only the first part carries the section prefix, because
    // Text() puts the section only before the key reported as the error's own.
    for (const std::string& part : {std::string("[MQTT_Config] BaseTopic = '") + c.baseTopic + "'",
                                    std::string("DiscoveryPrefix = '") + c.discoveryPrefix + "'"})
        EXPECT_NE(text.find(part), std::string::npos) << "'" << part << "' missing from: " << text;
}

// Overlap is judged on whole levels: "home" does not overlap "homeassistant", and sharing only the
// first level is allowed. The comparison is case-sensitive. An empty DiscoveryPrefix cannot
// overlap anything.
INSTANTIATE_TEST_SUITE_P(Cases, TopicOverlapTest,
                         testing::Values(OverlapCase{"Equal", "homeassistant", "homeassistant", true},
                                         OverlapCase{"BaseInsideDiscovery", "homeassistant/x", "homeassistant", true},
                                         OverlapCase{"DiscoveryInsideBase", "homeassistant", "homeassistant/x", true},
                                         OverlapCase{"DeepInside", "a/b/c/d", "a/b", true},
                                         OverlapCase{"EqualDeep", "house/ha", "house/ha", true},
                                         OverlapCase{"SharedStartOfALevel", "home", "homeassistant", false},
                                         OverlapCase{"LongerLevelName", "homeassistant2", "homeassistant", false},
                                         OverlapCase{"SharedFirstLevel", "house/panel", "house/ha", false},
                                         OverlapCase{"DifferentCase", "HomeAssistant", "homeassistant", false},
                                         OverlapCase{"DiscoveryOff", "homeassistant", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file read as not meant gives no key in any section the gateway knows.
struct KnownSectionCase {
    // Used both as the test name and as the printed parameter.
    const char* name;
    std::string bytes;
    bool givesAKnownSection;
};

void PrintTo(const KnownSectionCase& c, std::ostream* os)
{
    *os << c.name;
}

// Widens each ASCII byte into two bytes, putting the zero byte first for big-endian order and
// second for little-endian order. For example "A" becomes "\0A" or "A\0". No byte order mark is
// added; cases that need one put it in front.
std::string Utf16(const std::string& ascii, bool bigEndian)
{
    std::string bytes;
    for (const char c : ascii) {
        if (bigEndian)
            bytes += '\0';
        bytes += c;
        if (!bigEndian)
            bytes += '\0';
    }
    return bytes;
}

class KnownSectionTest : public testing::TestWithParam<KnownSectionCase> {};

TEST_P(KnownSectionTest, IsFound)
{
    // Checks only the parsed document, without loading any values.
    EXPECT_EQ(GivesAKnownSection(IniDocument::Parse(GetParam().bytes)), GetParam().givesAKnownSection);
}

// Holds keys in both a panel section and the MQTT section, so any one of them found is enough for
// the positive cases.
const std::string kSomeIni = "[NetWork_Config]\nIP=10.0.0.5\n[MQTT_Config]\nHost=broker.lan\n";

// UTF-16 text counts only with a byte order mark. Lines ending in a lone carriage return are not
// split, so no key is found. A section holding only a commented-out key gives nothing, and a
// section name must match exactly apart from case: "[Mqtt]" is unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, KnownSectionTest,
    testing::Values(KnownSectionCase{"LineFeeds", kSomeIni, true},
                    KnownSectionCase{"CrLf", "[MQTT_Config]\r\nHost=broker.lan\r\n", true},
                    KnownSectionCase{"OnlyTheMqttSection", "[mqtt_config]\nPollSeconds=0\n", true},
                    KnownSectionCase{"OnlyTheTitle", "[Title_Config]\nSoftware_title=Cellar\n", true},
                    KnownSectionCase{"Utf16LittleEndianWithBom", "\xFF\xFE" + Utf16(kSomeIni, false), true},
                    KnownSectionCase{"Utf16BigEndianWithBom", "\xFE\xFF" + Utf16(kSomeIni, true), true},
                    KnownSectionCase{"CrOnly", "[NetWork_Config]\rIP=10.0.0.5\r[MQTT_Config]\rHost=broker.lan\r",
                                     false},
                    KnownSectionCase{"Utf16LittleEndianWithoutBom", Utf16(kSomeIni, false), false},
                    KnownSectionCase{"Utf16BigEndianWithoutBom", Utf16(kSomeIni, true), false},
                    KnownSectionCase{"OnlyUnknownSections", "[Mqtt]\nHost=broker.lan\n", false},
                    KnownSectionCase{"HeadersWithoutKeys", "[MQTT_Config]\n; Host=broker.lan\n", false},
                    KnownSectionCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GatewayConfigTest, ErrorTextReadsAsOneLine)
{
    // The fields are given in order: section, key, value, reason.
    const GatewayConfigError error{"MQTT_Config", "Port", "abc", "not a valid integer value"};
    // The section is written in brackets, the value in single quotes, and the reason after a
    // colon.
    EXPECT_EQ(error.Text(), "[MQTT_Config] Port = 'abc': not a valid integer value");
}

struct PasswordPathCase {
    const char* name;
    const char* passwordFile;
    const char* credentialsDir;
    const char* iniDir;
    const char* expected;
};

void PrintTo(const PasswordPathCase& c, std::ostream* os)
{
    *os << c.name;
}

class PasswordPathTest : public testing::TestWithParam<PasswordPathCase> {};

TEST_P(PasswordPathTest, Resolves)
{
    const PasswordPathCase& c = GetParam();
    // An absolute path is kept as given. A relative path is resolved against the credentials
    // folder if one is set, and otherwise against the INI file's folder. A trailing slash on that
    // folder adds no second slash. With neither folder set, a relative path stays relative, and an
    // empty path stays empty.
    EXPECT_EQ(ResolvePasswordFilePath(c.passwordFile, c.credentialsDir, c.iniDir), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordPathTest,
    testing::Values(PasswordPathCase{"AbsoluteStays", "/etc/pw", "/run/creds", "/opt/gw", "/etc/pw"},
                    PasswordPathCase{"RelativeFromCredentials", "pw", "/run/creds", "/opt/gw", "/run/creds/pw"},
                    PasswordPathCase{"RelativeFromIniFolder", "pw", "", "/opt/gw", "/opt/gw/pw"},
                    PasswordPathCase{"SubfolderKept", "sub/pw", "", "/opt/gw/", "/opt/gw/sub/pw"},
                    PasswordPathCase{"NoFolderAtAll", "pw", "", "", "pw"},
                    PasswordPathCase{"EmptyStaysEmpty", "", "/run/creds", "/opt/gw", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace homepanel
