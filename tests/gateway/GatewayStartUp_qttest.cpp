// The gateway executable's start: its command line, and every start it must
// refuse with one line on standard error and exit code 2.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/GatewayProcess.h"

namespace homepanel::test {
namespace {

constexpr std::chrono::milliseconds kRunDeadline{20000};

int LineCount(const QString& text)
{
    return static_cast<int>(text.count(QLatin1Char('\n')));
}

TEST(GatewayStartUp, HelpAndVersionPrintAndExitZero)
{
    struct Case {
        const char* argument;
        const char* expected;
    };
    const Case cases[] = {
        {"--help", "Usage: homepanel-gateway [--config FILE] [--verbose] [--version] [--help]"},
        {"--version", "homepanel-gateway 1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        GatewayProcess gateway;
        EXPECT_EQ(gateway.RunToEnd({QString::fromLatin1(c.argument)}, kRunDeadline), 0);
        EXPECT_TRUE(gateway.Output().startsWith(QString::fromLatin1(c.expected))) << gateway.Output().toStdString();
        EXPECT_TRUE(gateway.Log().isEmpty()) << gateway.Log().toStdString();
    }
}

TEST(GatewayStartUp, BadArgumentsAreRefusedWithOneLine)
{
    const QStringList cases[] = {
        {QStringLiteral("--frobnicate")},
        {QStringLiteral("--config")},
        {QStringLiteral("--config=")},
        {QStringLiteral("extra")},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        GatewayProcess gateway;
        EXPECT_EQ(gateway.RunToEnd(args, kRunDeadline), 2);
        const QString log = gateway.Log();
        EXPECT_EQ(LineCount(log), 1) << log.toStdString();
        EXPECT_TRUE(log.startsWith(QStringLiteral("homepanel-gateway: "))) << log.toStdString();
    }
}

// Every value the gateway cannot work with: exit code 2 and one line that
// names the section, the key and the value, so the user knows what to fix.
TEST(GatewayStartUp, EveryBadConfigurationValueIsNamed)
{
    struct Case {
        const char* ini;
        const char* expected;  // a part of the line
    };
    const Case cases[] = {
        {"[NetWork_Config]\nPort=abc\n", "[NetWork_Config] Port = 'abc'"},
        {"[NetWork_Config]\nPort=70000\n", "[NetWork_Config] Port = '70000'"},
        {"[NetWork_Config]\nCOL_Port=-1\n", "[NetWork_Config] COL_Port = '-1'"},
        {"[NetWork_Config]\nCOL_Port=\n", "[NetWork_Config] COL_Port = ''"},
        {"[MQTT_Config]\nHost=\n", "[MQTT_Config] Host = ''"},
        {"[MQTT_Config]\nPort=1883x\n", "[MQTT_Config] Port = '1883x'"},
        {"[MQTT_Config]\nPort=65536\n", "[MQTT_Config] Port = '65536'"},
        {"[MQTT_Config]\nClientId=my gateway\n", "[MQTT_Config] ClientId = 'my gateway'"},
        {"[MQTT_Config]\nClientId=gw/1\n", "[MQTT_Config] ClientId = 'gw/1'"},
        {"[MQTT_Config]\nPasswordFile=secret\n", "[MQTT_Config] Username = ''"},
        {"[MQTT_Config]\nBaseTopic=home/#\n", "[MQTT_Config] BaseTopic = 'home/#'"},
        {"[MQTT_Config]\nBaseTopic=/home\n", "[MQTT_Config] BaseTopic = '/home'"},
        {"[MQTT_Config]\nBaseTopic=\n", "[MQTT_Config] BaseTopic = ''"},
        {"[MQTT_Config]\nDiscoveryPrefix=ha/+\n", "[MQTT_Config] DiscoveryPrefix = 'ha/+'"},
        {"[MQTT_Config]\nPollSeconds=-1\n", "[MQTT_Config] PollSeconds = '-1'"},
        {"[MQTT_Config]\nPollSeconds=86401\n", "[MQTT_Config] PollSeconds = '86401'"},
        {"[MQTT_Config]\nPollSeconds=ten\n", "[MQTT_Config] PollSeconds = 'ten'"},
        {"[MQTT_Config]\nCAFile=/nonexistent/ca.crt\n", "[MQTT_Config] CAFile=/nonexistent/ca.crt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        GatewayProcess gateway;
        gateway.WriteConfig(c.ini);
        EXPECT_EQ(gateway.RunToEnd({QStringLiteral("--config"), gateway.ConfigPath()}, kRunDeadline), 2);
        const QString log = gateway.Log();
        EXPECT_EQ(LineCount(log), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.expected))) << log.toStdString();
    }
}

// The password file must be private; the refusal names the file and why,
// and the password itself appears nowhere.
TEST(GatewayStartUp, PasswordFileOthersCanReadIsRefused)
{
    struct Case {
        const char* name;
        QFile::Permissions permissions;
        const char* why;
    };
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    const Case cases[] = {
        {"group can read", owner | QFile::ReadGroup, "can be read by others than its owner"},
        {"everyone can read", owner | QFile::ReadGroup | QFile::ReadOther, "can be read by others than its owner"},
        {"others can read", owner | QFile::ReadOther, "can be read by others than its owner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayProcess gateway;
        const QString path = gateway.WriteFile(QStringLiteral("broker.pass"), "s3cret-pw\n", c.permissions);
        gateway.WriteConfig("[MQTT_Config]\nUsername=homepanel\nPasswordFile=broker.pass\n");
        EXPECT_EQ(gateway.RunToEnd({QStringLiteral("--config"), gateway.ConfigPath()}, kRunDeadline), 2);
        const QString log = gateway.Log();
        EXPECT_EQ(LineCount(log), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(path)) << log.toStdString();
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.why))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("s3cret"))) << log.toStdString();
    }
}

TEST(GatewayStartUp, MissingPasswordFileIsNamed)
{
    struct Case {
        const char* name;
        bool credentialsDirectory;
    };
    // A relative name is looked up beside the INI file, or in systemd's
    // credentials folder when the service manager gives one.
    const Case cases[] = {{"beside the INI file", false}, {"in $CREDENTIALS_DIRECTORY", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayProcess gateway;
        QTemporaryDir credentials;
        QString expectedPath = gateway.Folder() + QStringLiteral("/absent.pass");
        if (c.credentialsDirectory) {
            auto environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), credentials.path());
            gateway.SetEnvironment(environment);
            expectedPath = credentials.path() + QStringLiteral("/absent.pass");
        }
        gateway.WriteConfig("[MQTT_Config]\nUsername=homepanel\nPasswordFile=absent.pass\n");
        EXPECT_EQ(gateway.RunToEnd({QStringLiteral("--config"), gateway.ConfigPath()}, kRunDeadline), 2);
        const QString log = gateway.Log();
        EXPECT_EQ(LineCount(log), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("'") + expectedPath + QStringLiteral("' cannot be read")))
            << log.toStdString();
    }
}

}  // namespace
}  // namespace homepanel::test
