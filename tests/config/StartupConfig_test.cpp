/*
 * Checks LoadStartupConfig, which reads an INI file at a given path into a StartupConfig built on
 * defaults, or fails with a ConfigValueError that names the section, the key and the value as
 * read. Table rows write their bytes, or nothing, into a fresh TempFolder, load the file, and
 * compare either the whole config, with Defaults and DefaultsWith supplying the fields a file does
 * not set, or the error message. Further tests cover ConvertPort and PortErrorMessage directly,
 * that loading leaves files untouched and creates none, that a folder at the path gives the
 * defaults, and how ConfigFilePath turns an executable's path into the INI path.
 */
#include "config/StartupConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <variant>

#include "common/IntegerText.h"
#include "support/TempFolder.h"

namespace homepanel {

// Found by argument-dependent lookup, so it must live in the type's own namespace.
void PrintTo(const StartupConfig& c, std::ostream* os)
{
    *os << "{title '" << c.title << "', footer '" << c.footer << "', relay " << c.relayHost << ':' << c.relayPort
        << ", sensor " << c.sensorHost << ':' << c.sensorPort << ", relay captions";
    // Every caption is printed, so a failed comparison shows which caption differs.
    for (const std::string& caption : c.relayCaptions)
        *os << " '" << caption << "'";
    *os << ", input captions";
    for (const std::string& caption : c.inputCaptions)
        *os << " '" << caption << "'";
    *os << '}';
}

namespace {

namespace fs = std::filesystem;

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// The config expected when the file sets nothing; caption n is stored at index n - 1, so Light1 is
// at relayCaptions[0].
StartupConfig Defaults()
{
    StartupConfig config;
    config.title = "RT450 Smart Home Control System";
    config.footer = "Velmora";
    config.relayHost = "127.0.0.1";
    config.relayPort = 4197;
    config.sensorHost = "127.0.0.1";
    config.sensorPort = 4197;
    for (int n = 1; n <= kRelayCount; ++n)
        config.relayCaptions[n - 1] = "Light" + std::to_string(n);
    for (int n = 1; n <= kDigitalInputCount; ++n)
        config.inputCaptions[n - 1] = "input" + std::to_string(n);
    return config;
}

// Starts from the defaults and applies one change, so each row states only the fields its file
// sets.
StartupConfig DefaultsWith(const std::function<void(StartupConfig&)>& change)
{
    StartupConfig config = Defaults();
    change(config);
    return config;
}

// Marks a row as expecting the load to fail with exactly this message.
struct ErrorMessage {
    std::string text;
};

// The wording for an integer that is not a port, e.g. NotAPort("70000") gives "'70000' is not a
// valid port number"; text that is no integer at all gets "is not a valid integer value" instead.
std::string NotAPort(std::string_view text)
{
    return "'" + std::string(text) + "' is not a valid port number";
}

struct ConfigCase {
    const char* name;
    std::optional<std::string> fileBytes;  // nothing: no file at all
    std::variant<StartupConfig, ErrorMessage> expected;
};

void PrintTo(const ConfigCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each test gets its own TempFolder, so files from one row cannot reach another.
class LoadStartupConfigTest : public testing::TestWithParam<ConfigCase> {
protected:
    TempFolder m_folder;
};

TEST_P(LoadStartupConfigTest, ReadsTheFileBesideTheExecutable)
{
    const ConfigCase& c = GetParam();
    const fs::path iniPath = m_folder.path() / "QUVO-Pad.INI";
    // With no fileBytes nothing is written, so the load sees a path that does not exist.
    if (c.fileBytes)
        WriteBytes(iniPath, *c.fileBytes);

    const StartupConfigOutcome outcome = LoadStartupConfig(iniPath.string());
    if (const auto* expectedConfig = std::get_if<StartupConfig>(&c.expected)) {
        // The error is printed only when the assertion fails, i.e. only when the outcome holds
        // one.
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
        EXPECT_EQ(*outcome, *expectedConfig);
        return;
    }
    // outcome.value() is evaluated only on failure, when the outcome holds a config.
    ASSERT_FALSE(outcome.has_value()) << "no error; read " << testing::PrintToString(outcome.value());
    const ConfigValueError* error = &outcome.error();
    // std::get cannot throw here: get_if above found no StartupConfig, so the row holds an
    // ErrorMessage.
    EXPECT_EQ(error->message, std::get<ErrorMessage>(c.expected).text);
    // The error names where the value stands and quotes it as read.
    EXPECT_EQ(error->section, "NetWork_Config");
    // Only the two port keys can fail in these rows, so the error must name one of them.
    EXPECT_TRUE(error->key == "Port" || error->key == "COL_Port") << error->key;
    // The value is quoted as read after quote removal: for Port=" 4197 " the message quotes " 4197
    // " with its blanks.
    EXPECT_NE(error->message.find("'" + error->value + "'"), std::string::npos);
}

const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };

// Every one of the 54 keys set to a value of its own, to show each lands in its own field.
std::string EveryKeySetFile()
{
    // Each key gets a value of its own, so two fields read from the wrong key would show as a
    // mismatch.
    std::string file = "[Title_Config]\nSoftware_title=Panel\nCopyRight=Footer\n"
                       "[NetWork_Config]\nIP=10.0.0.1\nPort=1001\nCOL_IP=sensors.local\nCOL_Port=1002\n"
                       "[Device_Config]\n";
    for (int n = 1; n <= kRelayCount; ++n)
        file += "Light" + std::to_string(n) + "=Relay " + std::to_string(n) + "\n";
    for (int n = 1; n <= kDigitalInputCount; ++n)
        file += "DI" + std::to_string(n) + "=Door " + std::to_string(n) + "\n";
    return file;
}

StartupConfig EveryKeySetConfig()
{
    return DefaultsWith([](StartupConfig& c) {
        c.title = "Panel";
        c.footer = "Footer";
        c.relayHost = "10.0.0.1";
        c.relayPort = 1001;
        c.sensorHost = "sensors.local";
        c.sensorPort = 1002;
        for (int n = 1; n <= kRelayCount; ++n)
            c.relayCaptions[n - 1] = "Relay " + std::to_string(n);
        for (int n = 1; n <= kDigitalInputCount; ++n)
            c.inputCaptions[n - 1] = "Door " + std::to_string(n);
    });
}

// Writes the little-endian mark and then each unit low byte first.
std::string Utf16LeFile(std::u16string_view text)
{
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Missing and empty files give the defaults; names match without regard to case but must stand in
// the right section; an empty Light5 replaces its default with ""; keys not present keep theirs;
// the first of two duplicate keys wins; a title is cut to 2047 characters.
INSTANTIATE_TEST_SUITE_P(
    Values, LoadStartupConfigTest,
    testing::Values(ConfigCase{"MissingFile", std::nullopt, Defaults()}, ConfigCase{"EmptyFile", "", Defaults()},
                    ConfigCase{"EveryKeySet", EveryKeySetFile(), EveryKeySetConfig()},
                    ConfigCase{"EveryKeySetWithCrLf",
                               [] {
                                   // Every '\n' becomes "\r\n", so the same expected config shows
                                   // CR LF line ends change nothing.
                                   std::string crlf;
                                   for (char ch : EveryKeySetFile())
                                       crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
                                   return crlf;
                               }(),
                               EveryKeySetConfig()},
                    ConfigCase{"OnlyRelayHost", "[NetWork_Config]\nIP=192.168.1.200\n",
                               DefaultsWith([](StartupConfig& c) { c.relayHost = "192.168.1.200"; })},
                    ConfigCase{"LowerCaseNames", "[network_config]\nip=192.168.1.200\n",
                               DefaultsWith([](StartupConfig& c) { c.relayHost = "192.168.1.200"; })},
                    ConfigCase{"RelayHostUnderDeviceSection", "[Device_Config]\nIP=192.168.1.200\n", Defaults()},
                    ConfigCase{"Light5Empty", "[Device_Config]\nLight5=\n",
                               DefaultsWith([](StartupConfig& c) { c.relayCaptions[4] = ""; })},
                    ConfigCase{"Light5MissingOthersSet", "[Device_Config]\nLight4=Hall\nLight6=Porch\n",
                               DefaultsWith([](StartupConfig& c) {
                                   // Light4 and Light6 land at indices 3 and 5; index 4 keeps its
                                   // default.
                                   c.relayCaptions[3] = "Hall";
                                   c.relayCaptions[5] = "Porch";
                               })},
                    ConfigCase{"DI11Caption", "[Device_Config]\nDI11=Garage door\n",
                               DefaultsWith([](StartupConfig& c) { c.inputCaptions[10] = "Garage door"; })},
                    ConfigCase{"DuplicateKeyFirstWins", "[Title_Config]\nCopyRight=First\nCopyRight=Second\n",
                               DefaultsWith([](StartupConfig& c) { c.footer = "First"; })},
                    ConfigCase{"ValueOver2047Characters",
                               "[Title_Config]\nSoftware_title=" + std::string(3000, 'T') + "\n",
                               DefaultsWith([](StartupConfig& c) { c.title = std::string(2047, 'T'); })},
                    ConfigCase{"Utf8Bom",
                               "\xEF\xBB\xBF[Title_Config]\nSoftware_title=K\xC3\xBC"
                               "che\n",
                               DefaultsWith([](StartupConfig& c) {
                                   c.title = "K\xC3\xBC"
                                             "che";
                               })},
                    ConfigCase{"Utf16LeBom",
                               Utf16LeFile(u"[Title_Config]\r\nSoftware_title=\u667A\u80FD\u5BB6\u5C45 K\u00FCche\r\n"),
                               DefaultsWith([](StartupConfig& c) {
                                   c.title = "\xE6\x99\xBA\xE8\x83\xBD\xE5\xAE\xB6\xE5\xB1\x85 K\xC3\xBC"
                                             "che";
                               })}),
    kCaseName);

// Ports are trimmed and unquoted before conversion; "$" and "0x" mark hexadecimal. Text that is
// not an integer or lies outside a 32-bit signed range reports "not a valid integer value", an
// integer outside 0 to 65535 reports "not a valid port number", and when both ports fail the relay
// port is reported.
INSTANTIATE_TEST_SUITE_P(
    Ports, LoadStartupConfigTest,
    testing::Values(
        ConfigCase{"BlanksAroundPort", "[NetWork_Config]\nPort=   4321   \n",
                   DefaultsWith([](StartupConfig& c) { c.relayPort = 4321; })},
        ConfigCase{"QuotedPort", "[NetWork_Config]\nPort=\"4321\"\nCOL_Port='4322'\n",
                   DefaultsWith([](StartupConfig& c) {
                       c.relayPort = 4321;
                       c.sensorPort = 4322;
                   })},
        ConfigCase{"HexPorts", "[NetWork_Config]\nPort=$1065\nCOL_Port=0x10E1\n", DefaultsWith([](StartupConfig& c) {
                       // $1065 is 0x1065 = 4096 + 6 * 16 + 5 = 4197, equal to the default, and
                       // 0x10E1 = 4096 + 14 * 16 + 1 = 4321.
                       c.relayPort = 4197;
                       c.sensorPort = 4321;
                   })},
        ConfigCase{"PortLimits", "[NetWork_Config]\nPort=0\nCOL_Port=65535\n", DefaultsWith([](StartupConfig& c) {
                       // Both ends of the range, 0 and 65535, are accepted.
                       c.relayPort = 0;
                       c.sensorPort = 65535;
                   })},
        ConfigCase{"EmptyPort", "[NetWork_Config]\nPort=\n", ErrorMessage{"'' is not a valid integer value"}},
        ConfigCase{"TrailingText", "[NetWork_Config]\nPort=4197a\n",
                   ErrorMessage{"'4197a' is not a valid integer value"}},
        ConfigCase{"BlanksInsideQuotesNamedAsRead", "[NetWork_Config]\nPort=\" 4197 \"\n",
                   ErrorMessage{"' 4197 ' is not a valid integer value"}},
        ConfigCase{"BadSensorPort", "[NetWork_Config]\nPort=4197\nCOL_Port=abc\n",
                   ErrorMessage{"'abc' is not a valid integer value"}},
        ConfigCase{"BothBadRelayReported", "[NetWork_Config]\nPort=relay\nCOL_Port=sensor\n",
                   ErrorMessage{"'relay' is not a valid integer value"}},
        ConfigCase{"RelayOutOfRangeBeforeBadSensor", "[NetWork_Config]\nPort=70000\nCOL_Port=abc\n",
                   ErrorMessage{NotAPort("70000")}},
        ConfigCase{"OutOfRange", "[NetWork_Config]\nPort=70000\n", ErrorMessage{NotAPort("70000")}},
        ConfigCase{"Negative", "[NetWork_Config]\nCOL_Port=-1\n", ErrorMessage{NotAPort("-1")}},
        ConfigCase{"HexAllOnesIsNegative", "[NetWork_Config]\nPort=$FFFFFFFF\n", ErrorMessage{NotAPort("$FFFFFFFF")}},
        ConfigCase{"OutsideInt32", "[NetWork_Config]\nPort=4294967297\n",
                   ErrorMessage{"'4294967297' is not a valid integer value"}}),
    kCaseName);

TEST(ConvertPortTest, AcceptsOnlyIntegersInThePortRange)
{
    // A leading blank is accepted (" $FFFF" gives 65535) but a trailing one is not, and "-0x1" is
    // rejected.
    EXPECT_EQ(ConvertPort("4197"), 4197);
    EXPECT_EQ(ConvertPort(" $FFFF"), 65535);
    EXPECT_EQ(ConvertPort("65536"), std::nullopt);
    EXPECT_EQ(ConvertPort("-0x1"), std::nullopt);
    EXPECT_EQ(ConvertPort("4197 "), std::nullopt);
    // PortErrorMessage picks the wording by whether the text is an integer at all: "65536" is one
    // but out of range, "4197 " is not one.
    EXPECT_EQ(PortErrorMessage("65536"), "'65536' is not a valid port number");
    EXPECT_EQ(PortErrorMessage("4197 "), "'4197 ' is not a valid integer value");
}

// The file mixes a UTF-8 mark, CR LF and LF line ends, blanks, quotes and a comment, so any
// rewrite would change its bytes.
TEST(LoadStartupConfigFileTest, ReadingChangesNoFileAndCreatesNone)
{
    TempFolder folder;
    const fs::path existing = folder.path() / "homepanel.INI";
    const std::string original = "\xEF\xBB\xBF[NetWork_Config]\r\nPort=  \"4197\"  \r\nKey=x\n;comment\r\n";
    WriteBytes(existing, original);
    // Taken before the load, so a write that left the bytes equal would still show as a changed
    // time.
    const fs::file_time_type writtenAt = fs::last_write_time(existing);

    EXPECT_TRUE(LoadStartupConfig(existing.string()).has_value());
    EXPECT_EQ(ReadBytes(existing), original);
    EXPECT_EQ(fs::last_write_time(existing), writtenAt);

    const fs::path missing = folder.path() / "absent.INI";
    // A missing file is no error, and the path must still not exist after the load.
    EXPECT_TRUE(LoadStartupConfig(missing.string()).has_value());
    EXPECT_FALSE(fs::exists(missing));
    // Exactly one entry, the existing file, remains in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(LoadStartupConfigFileTest, AFolderInPlaceOfTheFileGivesTheDefaults)
{
    TempFolder folder;
    const fs::path iniPath = folder.path() / "homepanel.INI";
    // A directory at the file's path must be treated like a missing file.
    fs::create_directory(iniPath);
    // The whole outcome is compared, so it must hold the defaults and no error.
    EXPECT_EQ(LoadStartupConfig(iniPath.string()), StartupConfigOutcome(Defaults()));
}

struct PathCase {
    const char* name;
    std::string exePath;
    std::string expected;
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigFilePathTest : public testing::TestWithParam<PathCase> {};

// Only the last extension of the final path component is replaced by ".INI", or ".INI" is appended
// when there is none. A dot in a folder name, after '/' or '\', is not an extension; a name that
// starts with a dot counts wholly as extension, so "/opt/.panel" becomes "/opt/.INI", and an empty
// path gives ".INI".
TEST_P(ConfigFilePathTest, ReplacesTheExtensionWithIni)
{
    EXPECT_EQ(ConfigFilePath(GetParam().exePath), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, ConfigFilePathTest,
                         testing::Values(PathCase{"WindowsExe", "C:\\Apps\\QUVO-Pad.exe", "C:\\Apps\\QUVO-Pad.INI"},
                                         PathCase{"NoExtension", "/opt/hp/homepanel", "/opt/hp/homepanel.INI"},
                                         PathCase{"DotOnlyInFolder", "/a.b/c", "/a.b/c.INI"},
                                         PathCase{"DotInBackslashFolder", "C:\\a.b\\c", "C:\\a.b\\c.INI"},
                                         PathCase{"OnlyLastExtension", "/opt/My.Panel.bin", "/opt/My.Panel.INI"},
                                         PathCase{"TrailingDot", "/opt/panel.", "/opt/panel.INI"},
                                         PathCase{"NameIsExtension", "/opt/.panel", "/opt/.INI"},
                                         PathCase{"BareName", "panel.exe", "panel.INI"}, PathCase{"Empty", "", ".INI"}),
                         kCaseName);

}  // namespace
}  // namespace homepanel
