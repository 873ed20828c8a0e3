#include "bridge/GatewayConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace homepanel {
namespace {

GatewayConfigOutcome Load(const std::string& iniText) { return LoadGatewayConfig(IniDocument::Parse(iniText)); }

MqttSettings LoadedMqtt(const std::string& iniText)
{
    const GatewayConfigOutcome outcome = Load(iniText);
    if (const auto* error = std::get_if<GatewayConfigError>(&outcome)) {
        ADD_FAILURE() << "unexpected error: " << error->Text();
        return {};
    }
    return std::get<GatewayConfig>(outcome).mqtt;
}

TEST(GatewayConfigTest, WithoutAnyKeyEverySettingHasItsDefault)
{
    const GatewayConfigOutcome outcome = Load("");
    ASSERT_TRUE(std::holds_alternative<GatewayConfig>(outcome));
    const GatewayConfig& config = std::get<GatewayConfig>(outcome);
    EXPECT_EQ(config.mqtt.host, "127.0.0.1");
    EXPECT_EQ(config.mqtt.port, 1883);
    EXPECT_EQ(config.mqtt.clientId, "homepanel-gateway");
    EXPECT_EQ(config.mqtt.username, "");
    EXPECT_EQ(config.mqtt.passwordFile, "");
    EXPECT_EQ(config.mqtt.caFile, "");
    EXPECT_EQ(config.mqtt.baseTopic, "homepanel");
    EXPECT_EQ(config.mqtt.discoveryPrefix, "homeassistant");
    EXPECT_EQ(config.mqtt.pollSeconds, 10);
    // The panel's keys by the panel's rules.
    EXPECT_EQ(config.controller.title, "RT450 Smart Home Control System");
    EXPECT_EQ(config.controller.relayHost, "127.0.0.1");
    EXPECT_EQ(config.controller.relayPort, 4197);
    EXPECT_EQ(config.controller.sensorPort, 4197);
    EXPECT_EQ(config.controller.relayCaptions[31], "Light32");
    EXPECT_EQ(config.controller.inputCaptions[15], "input16");
}

TEST(GatewayConfigTest, ReadsEveryKeyOfBothSectionsAndIgnoresUnknownOnes)
{
    const GatewayConfigOutcome outcome = Load(
        "[Title_Config]\nSoftware_title=Cellar\n"
        "[NetWork_Config]\nIP=10.0.0.5\nPort=$1065\nCOL_IP=10.0.0.6\nCOL_Port=4300\n"
        "[Device_Config]\nLight3=Hall\nDI2=Front door\n"
        "[mqtt_config]\n"  // section names match without regard to case
        "Host=broker.lan\nPort=0x22B3\nClientId=cellar_gw-1\nUsername=panel\nPasswordFile=secret.txt\n"
        "CAFile=/etc/ca.pem\nBaseTopic=house/cellar\nDiscoveryPrefix=ha\nPollSeconds=0\nColour=blue\n");
    ASSERT_TRUE(std::holds_alternative<GatewayConfig>(outcome)) << std::get<GatewayConfigError>(outcome).Text();
    const GatewayConfig& config = std::get<GatewayConfig>(outcome);
    EXPECT_EQ(config.controller.title, "Cellar");
    EXPECT_EQ(config.controller.relayHost, "10.0.0.5");
    EXPECT_EQ(config.controller.relayPort, 0x1065);
    EXPECT_EQ(config.controller.sensorHost, "10.0.0.6");
    EXPECT_EQ(config.controller.sensorPort, 4300);
    EXPECT_EQ(config.controller.relayCaptions[2], "Hall");
    EXPECT_EQ(config.controller.inputCaptions[1], "Front door");

    MqttSettings expected;
    expected.host = "broker.lan";
    expected.port = 0x22B3;
    expected.clientId = "cellar_gw-1";
    expected.username = "panel";
    expected.passwordFile = "secret.txt";
    expected.caFile = "/etc/ca.pem";
    expected.baseTopic = "house/cellar";
    expected.discoveryPrefix = "ha";
    expected.pollSeconds = 0;
    EXPECT_EQ(config.mqtt, expected);
}

struct PortCase {
    const char* name;
    std::string mqttSection;
    std::uint16_t expectedPort;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class BrokerPortTest : public testing::TestWithParam<PortCase> {};

TEST_P(BrokerPortTest, FollowsCAFileOnlyWhenPortIsAbsent)
{
    EXPECT_EQ(LoadedMqtt("[MQTT_Config]\n" + GetParam().mqttSection).port, GetParam().expectedPort);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokerPortTest,
    testing::Values(PortCase{"PlainDefault", "", 1883}, PortCase{"TlsDefault", "CAFile=ca.pem\n", 8883},
                    PortCase{"EmptyCAFileIsPlain", "CAFile=\n", 1883},
                    PortCase{"ExplicitPortWinsOverTls", "CAFile=ca.pem\nPort=1884\n", 1884},
                    PortCase{"Hexadecimal", "Port=$75B\n", 1883}, PortCase{"Highest", "Port=65535\n", 65535},
                    PortCase{"LeadingBlanksAllowed", "Port='  1999'\n", 1999}),
    [](const auto& info) { return std::string(info.param.name); });

struct DeviceKeysCase {
    const char* name;
    std::string mqttLines;
    std::string deviceName, manufacturer, model;  // empty: the device page takes [Title_Config]'s
};

void PrintTo(const DeviceKeysCase& c, std::ostream* os) { *os << c.name; }

class DeviceKeysTest : public testing::TestWithParam<DeviceKeysCase> {};

TEST_P(DeviceKeysTest, AreReadAsWritten)
{
    const MqttSettings mqtt = LoadedMqtt("[Title_Config]\nSoftware_title=Cellar\nCopyRight=Acme\n[MQTT_Config]\n" +
                                         GetParam().mqttLines);
    EXPECT_EQ(mqtt.deviceName, GetParam().deviceName);
    EXPECT_EQ(mqtt.manufacturer, GetParam().manufacturer);
    EXPECT_EQ(mqtt.model, GetParam().model);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DeviceKeysTest,
    testing::Values(DeviceKeysCase{"All", "DeviceName=Cellar panel\nManufacturer=Acme Ltd.\nModel=RT450 rev. 2\n",
                                   "Cellar panel", "Acme Ltd.", "RT450 rev. 2"},
                    DeviceKeysCase{"OnlyModel", "Model=RT450\n", "", "", "RT450"},
                    // Read as the panel reads its captions: a Latin-1 byte becomes UTF-8.
                    DeviceKeysCase{"Latin1", "DeviceName=K\xfc" "che\n", "K\xc3\xbc" "che", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GatewayConfigTest, AnEmptyDiscoveryPrefixTurnsDiscoveryOff)
{
    EXPECT_EQ(LoadedMqtt("[MQTT_Config]\nDiscoveryPrefix=\n").discoveryPrefix, "");
}

struct BadValueCase {
    const char* name;
    std::string ini;
    GatewayConfigError expected;  // reason: a part of the wording that must be there
};

void PrintTo(const BadValueCase& c, std::ostream* os) { *os << c.name; }

class BadValueTest : public testing::TestWithParam<BadValueCase> {};

TEST_P(BadValueTest, IsReportedBySectionKeyAndValue)
{
    const GatewayConfigOutcome outcome = Load(GetParam().ini);
    ASSERT_TRUE(std::holds_alternative<GatewayConfigError>(outcome)) << "accepted: " << GetParam().ini;
    const GatewayConfigError& error = std::get<GatewayConfigError>(outcome);
    const GatewayConfigError& expected = GetParam().expected;
    EXPECT_EQ(error.section, expected.section);
    EXPECT_EQ(error.key, expected.key);
    EXPECT_EQ(error.value, expected.value);
    EXPECT_NE(error.reason.find(expected.reason), std::string::npos) << error.reason;
    const std::string text = error.Text();
    for (const std::string& part : {expected.section, expected.key, "'" + expected.value + "'", expected.reason})
        EXPECT_NE(text.find(part), std::string::npos) << "'" << part << "' missing from: " << text;
}

BadValueCase Mqtt(const char* name, const char* key, const char* value, const char* reason)
{
    return {name, std::string("[MQTT_Config]\n") + key + "=" + value + "\n", {"MQTT_Config", key, value, reason}};
}

INSTANTIATE_TEST_SUITE_P(
    PanelKeys, BadValueTest,
    testing::Values(
        BadValueCase{"RelayPortText", "[NetWork_Config]\nPort=abc\n", {"NetWork_Config", "Port", "abc", "integer"}},
        BadValueCase{"SensorPortRange", "[NetWork_Config]\nCOL_Port=70000\n",
                     {"NetWork_Config", "COL_Port", "70000", "port number"}},
        // The panel's order: the relay port is judged first.
        BadValueCase{"RelayPortFirst", "[NetWork_Config]\nCOL_Port=x\nPort=y\n", {"NetWork_Config", "Port", "y", "integer"}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    MqttKeys, BadValueTest,
    testing::Values(
        Mqtt("PortText", "Port", "abc", "not a valid integer value"), Mqtt("PortEmpty", "Port", "", "integer"),
        Mqtt("PortTooHigh", "Port", "65536", "port number"), Mqtt("PortNegative", "Port", "-1", "port number"),
        Mqtt("PortTrailingText", "Port", "1883x", "integer"), Mqtt("HostEmpty", "Host", "", "empty"),
        Mqtt("ClientIdEmpty", "ClientId", "", "letters"), Mqtt("ClientIdSlash", "ClientId", "a/b", "letters"),
        Mqtt("ClientIdWildcard", "ClientId", "a+b", "letters"), Mqtt("ClientIdBlank", "ClientId", "my panel", "letters"),
        Mqtt("ClientIdTooLong", "ClientId", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "64"),
        Mqtt("BaseTopicEmpty", "BaseTopic", "", "topic"), Mqtt("BaseTopicLeadingSlash", "BaseTopic", "/home", "'/'"),
        Mqtt("BaseTopicTrailingSlash", "BaseTopic", "home/", "'/'"),
        Mqtt("BaseTopicEmptyLevel", "BaseTopic", "home//panel", "empty level"),
        Mqtt("BaseTopicPlus", "BaseTopic", "home/+", "'+'"), Mqtt("BaseTopicHash", "BaseTopic", "home/#", "'#'"),
        Mqtt("DiscoveryPrefixHash", "DiscoveryPrefix", "#", "'#'"),
        Mqtt("DiscoveryPrefixSlash", "DiscoveryPrefix", "ha/", "'/'"),
        Mqtt("PollSecondsNegative", "PollSeconds", "-1", "0 … 86400"),
        Mqtt("PollSecondsTooMany", "PollSeconds", "86401", "0 … 86400"),
        Mqtt("PollSecondsText", "PollSeconds", "ten", "seconds"), Mqtt("PollSecondsEmpty", "PollSeconds", "", "seconds"),
        BadValueCase{"PasswordWithoutUser", "[MQTT_Config]\nPasswordFile=pw\n",
                     {"MQTT_Config", "Username", "", "PasswordFile"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GatewayConfigTest, ErrorTextReadsAsOneLine)
{
    const GatewayConfigError error{"MQTT_Config", "Port", "abc", "not a valid integer value"};
    EXPECT_EQ(error.Text(), "[MQTT_Config] Port = 'abc': not a valid integer value");
}

struct PasswordPathCase {
    const char* name;
    const char* passwordFile;
    const char* credentialsDir;
    const char* iniDir;
    const char* expected;
};

void PrintTo(const PasswordPathCase& c, std::ostream* os) { *os << c.name; }

class PasswordPathTest : public testing::TestWithParam<PasswordPathCase> {};

TEST_P(PasswordPathTest, Resolves)
{
    const PasswordPathCase& c = GetParam();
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
