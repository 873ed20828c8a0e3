// The INI the package installs as /etc/homepanel/homepanel.INI names every key
// with its default. A key present with an empty value would read as empty, so
// a slip there changes what a user sees who never edited the file: it must
// read exactly like no file at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/IniDocument.h"
#include "config/IniFile.h"
#include "config/StartupConfig.h"

#if __has_include("bridge/GatewayConfig.h")
#include "bridge/GatewayConfig.h"
#define HOMEPANEL_TEST_GATEWAY_CONFIG 1
#endif

namespace homepanel {
namespace {

const std::string kInstalledIni = std::string(HOMEPANEL_PACKAGING_DIR) + "/homepanel.INI";
constexpr std::string_view kAbsent = "\x01"
                                     "absent";  // no INI value starts with a control byte

struct Key {
    std::string section, name;
};

std::vector<Key> PanelKeys()
{
    std::vector<Key> keys{{"Title_Config", "Software_title"}, {"Title_Config", "CopyRight"},
                          {"NetWork_Config", "IP"},           {"NetWork_Config", "Port"},
                          {"NetWork_Config", "COL_IP"},       {"NetWork_Config", "COL_Port"}};
    for (int relay = 1; relay <= kRelayCount; ++relay)
        keys.push_back({"Device_Config", "Light" + std::to_string(relay)});
    for (int input = 1; input <= kDigitalInputCount; ++input)
        keys.push_back({"Device_Config", "DI" + std::to_string(input)});
    return keys;
}

IniDocument InstalledIni()
{
    EXPECT_TRUE(std::filesystem::exists(kInstalledIni)) << kInstalledIni;
    return ReadIniFile(kInstalledIni);
}

TEST(InstalledConfig, PanelReadsWhatItReadsWithoutAFile)
{
    const StartupConfigOutcome installed = LoadStartupConfig(InstalledIni());
    const StartupConfigOutcome none = LoadStartupConfig(IniDocument{});
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(installed.value(), none.value());
}

TEST(InstalledConfig, ListsEveryPanelKeyWithAValue)
{
    const IniDocument installed = InstalledIni();
    for (const Key& key : PanelKeys()) {
        const std::string value = installed.ReadString(key.section, key.name, kAbsent);
        EXPECT_NE(value, kAbsent) << "[" << key.section << "] " << key.name << " is missing";
        EXPECT_FALSE(value.empty()) << "[" << key.section << "] " << key.name << " is empty";
    }
}

#ifdef HOMEPANEL_TEST_GATEWAY_CONFIG
TEST(InstalledConfig, GatewayReadsWhatItReadsWithoutAFile)
{
    const GatewayConfigOutcome installed = LoadGatewayConfig(InstalledIni());
    const GatewayConfigOutcome none = LoadGatewayConfig(IniDocument{});
    ASSERT_TRUE(installed.has_value()) << installed.error().Text();
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(installed.value(), none.value());
}
#endif

}  // namespace
}  // namespace homepanel
