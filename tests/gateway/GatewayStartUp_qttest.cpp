// The gateway executable's start: its command line, and every start it must
// refuse with one line on standard error and exit code 2.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/GatewayProcess.h"

namespace homepanel::test {
namespace {

constexpr std::chrono::milliseconds kRunDeadline{20000};
// Sections repeat and merge, and the first value of a key wins: a case that
// sets the controller's port keeps it.
constexpr const char* kLoopbackController = "[NetWork_Config]\nIP=127.0.0.1\nCOL_IP=127.0.0.1\n";

int LineCount(const QString& text)
{
    return static_cast<int>(text.count(QLatin1Char('\n')));
}

// What a file named in the INI may turn out to be.
enum class FileKind { Fifo, Folder, Regular };

// Puts a file of that kind under NAME in the gateway's folder; returns its
// path, or an empty string when the file system refused.
QString PlaceFile(GatewayProcess& gateway, const QString& name, FileKind kind, const QByteArray& content,
                  QFile::Permissions permissions)
{
    const QString path = gateway.Folder() + QLatin1Char('/') + name;
    switch (kind) {
    case FileKind::Fifo: return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
    case FileKind::Folder: return QDir().mkdir(path) ? path : QString();
    case FileKind::Regular: return gateway.WriteFile(name, content, permissions);
    }
    return {};
}

TEST(GatewayStartUp, HelpAndVersionPrintAndExitZero)
{
    struct Case {
        const char* argument;
        const char* expected;
    };
    const Case cases[] = {
        {"--help", "Usage: homepanel-gateway [--config FILE] [--verbose] [--remove [--force]] [--version] [--help]"},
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
        {QStringLiteral("--frobnicate")}, {QStringLiteral("--config")}, {QStringLiteral("--config=")},
        {QStringLiteral("extra")},        {QStringLiteral("--force")},  // only with --remove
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
        {"[MQTT_Config]\nDiscoveryMode=both\n", "[MQTT_Config] DiscoveryMode = 'both': must be device"},
        {"[MQTT_Config]\nBaseTopic=/home\n", "[MQTT_Config] BaseTopic = '/home'"},
        {"[MQTT_Config]\nBaseTopic=\n", "[MQTT_Config] BaseTopic = ''"},
        {"[MQTT_Config]\nDiscoveryPrefix=ha/+\n", "[MQTT_Config] DiscoveryPrefix = 'ha/+'"},
        {"[MQTT_Config]\nPollSeconds=-1\n", "[MQTT_Config] PollSeconds = '-1'"},
        {"[MQTT_Config]\nPollSeconds=86401\n", "[MQTT_Config] PollSeconds = '86401'"},
        {"[MQTT_Config]\nPollSeconds=ten\n", "[MQTT_Config] PollSeconds = 'ten'"},
        {"[MQTT_Config]\nCAFile=/nonexistent/ca.crt\n", "[MQTT_Config] CAFile = '/nonexistent/ca.crt'"},
        {"[MQTT_Config]\nPort=0\n", "[MQTT_Config] Port = '0'"},
        {"[MQTT_Config]\nBaseTopic=$SYS/homepanel\n", "[MQTT_Config] BaseTopic = '$SYS/homepanel'"},
        {"[MQTT_Config]\nDiscoveryPrefix=$ha\n", "[MQTT_Config] DiscoveryPrefix = '$ha'"},
        {"[MQTT_Config]\nBaseTopic=home\xEF\xBF\xBF\n", "[MQTT_Config] BaseTopic = 'home\\xEF\\xBF\\xBF'"},
        {"[MQTT_Config]\nDiscoveryPrefix=ha\x01x\n", "[MQTT_Config] DiscoveryPrefix = 'ha\\x01x'"},
        // Overlapping topics: the line names both keys.
        {"[MQTT_Config]\nBaseTopic=homeassistant\n",
         "[MQTT_Config] BaseTopic = 'homeassistant': must not be DiscoveryPrefix = 'homeassistant'"},
        {"[MQTT_Config]\nBaseTopic=homeassistant/x\n",
         "[MQTT_Config] BaseTopic = 'homeassistant/x': must not be DiscoveryPrefix = 'homeassistant'"},
        {"[MQTT_Config]\nDiscoveryPrefix=homepanel/ha\n",
         "[MQTT_Config] BaseTopic = 'homepanel': must not be DiscoveryPrefix = 'homepanel/ha'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        GatewayProcess gateway;
        // Should a case be let through, the controller it dials is on loopback.
        gateway.WriteConfig(QByteArray(kLoopbackController) + c.ini);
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

// Files that are no private plain password file. A FIFO must not hang the
// start (opening one for reading waits for a writer), so every run has a
// deadline. The controller and broker ports are on loopback, should a case
// be let through.
TEST(GatewayStartUp, PasswordFileThatIsNoPrivateRegularFileIsRefused)
{
    struct Case {
        const char* name;
        FileKind kind;
        QByteArray content;
        QFile::Permissions permissions;
        const char* why;
    };
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    const Case cases[] = {
        {"FIFO", FileKind::Fifo, {}, owner, "is not a regular file"},
        {"folder", FileKind::Folder, {}, owner, "is not a regular file"},
        {"others can write", FileKind::Regular, "s3cret-pw\n", owner | QFile::WriteOther, "can be changed by others"},
        {"group can write", FileKind::Regular, "s3cret-pw\n", owner | QFile::WriteGroup, "can be changed by others"},
        {"NUL in the password", FileKind::Regular, QByteArray("s3cret\0-pw\n", 11), owner, "NUL byte"},
        {"UTF-16", FileKind::Regular,
         QByteArray("s\0"
                    "3\0c\0r\0"
                    "e\0t\0\n\0",
                    14),
         owner, "NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayProcess gateway;
        const QString path = PlaceFile(gateway, QStringLiteral("broker.pass"), c.kind, c.content, c.permissions);
        ASSERT_FALSE(path.isEmpty());
        gateway.WriteConfig(GatewayIni(9, 9, 9, "Username=homepanel\nPasswordFile=broker.pass\n"));
        EXPECT_EQ(gateway.RunToEnd({QStringLiteral("--config"), gateway.ConfigPath()}, kRunDeadline), 2);
        const QString log = gateway.Log();
        EXPECT_EQ(LineCount(log), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("'") + path + QStringLiteral("' "))) << log.toStdString();
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.why))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("s3cret"))) << log.toStdString();
    }
}

// libmosquitto reads the CA file only when it dials, and then says "A TLS
// error occurred." on every retry: a CA file that holds no certificate, or is
// no file at all, is refused at start.
TEST(GatewayStartUp, CaFileWithoutACertificateIsRefused)
{
    struct Case {
        const char* name;
        FileKind kind;
        QByteArray content;
        const char* why;
    };
    const Case cases[] = {
        {"FIFO", FileKind::Fifo, {}, "is not a regular file"},
        {"folder", FileKind::Folder, {}, "is not a regular file"},
        {"empty", FileKind::Regular, {}, "holds no certificate"},
        {"private key only", FileKind::Regular,
         "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49\n-----END PRIVATE KEY-----\n",
         "holds no certificate"},
        {"broken certificate", FileKind::Regular,
         "-----BEGIN CERTIFICATE-----\nMIIBejCCASGgAwIBAgIU\n-----END CERTIFICATE-----\n", "holds no certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayProcess gateway;
        const QString path =
            PlaceFile(gateway, QStringLiteral("ca.pem"), c.kind, c.content, QFile::ReadOwner | QFile::WriteOwner);
        ASSERT_FALSE(path.isEmpty());
        gateway.WriteConfig(GatewayIni(9, 9, 9, "CAFile=" + path.toUtf8() + "\n"));
        EXPECT_EQ(gateway.RunToEnd({QStringLiteral("--config"), gateway.ConfigPath()}, kRunDeadline), 2);
        const QString log = gateway.Log();
        EXPECT_EQ(LineCount(log), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("[MQTT_Config] CAFile = '") + path + QStringLiteral("'")))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.why))) << log.toStdString();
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

// Failures no configuration can cause, made by a preloaded library: still one
// line naming what failed and exit code 2, never a crash.
TEST(GatewayStartUp, FailuresOfTheSystemEndTheStartWithOneLine)
{
    struct Case {
        const char* failing;
        const char* expected;
    };
    const Case cases[] = {
        {"mosquitto_new", "the MQTT client could not be created"},
        {"socketpair", "cannot create the socket pair for signals"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        GatewayProcess gateway;
        gateway.WriteConfig(QByteArray(kLoopbackController) + "[MQTT_Config]\nHost=127.0.0.1\n");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(HOMEPANEL_FAIL_SHIM));
        environment.insert(QStringLiteral("HOMEPANEL_FAIL"), QString::fromLatin1(c.failing));
        // The shim comes ahead of the sanitizer's runtime in a sanitized build.
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));
        gateway.SetEnvironment(environment);
        EXPECT_EQ(gateway.RunToEnd({QStringLiteral("--config"), gateway.ConfigPath()}, kRunDeadline), 2);
        EXPECT_EQ(LineCount(gateway.Log()), 1) << gateway.Log().toStdString();
        EXPECT_TRUE(gateway.Log().contains(QString::fromLatin1(c.expected))) << gateway.Log().toStdString();
    }
}

}  // namespace
}  // namespace homepanel::test
