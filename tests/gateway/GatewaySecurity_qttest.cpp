// The gateway against brokers that want more than a plain anonymous
// connection: TLS with a CA the test generates, and a user with a password
// read from a private file.
#include <gtest/gtest.h>

#include "gateway/GatewayRig.h"

namespace homepanel::test {
namespace {

QByteArray Line(const char* key, const QString& value)
{
    return QByteArray(key) + "=" + value.toUtf8() + "\n";
}

// The gateway starts against the broker; returns whether it came online
// within the deadline (the test client sees "online" on B/status).
bool GatewayComesOnline(GatewayProcess& gateway, MosquittoBroker& broker, const QByteArray& mqttLines,
                        MqttTestClient& watcher, std::chrono::milliseconds deadline)
{
    gateway.WriteConfig(GatewayIni(1, 1, broker.Port(), "PollSeconds=0\n" + mqttLines));
    if (!gateway.Start())
        return false;
    return watcher.WaitForPayload(Topic("status"), "online", deadline);
}

TEST(GatewayTls, BrokerCertificateIsCheckedAgainstTheCa)
{
    MosquittoBroker broker({.tls = true});
    ASSERT_TRUE(broker.Start()) << broker.Failure().toStdString();
    MqttTestClient watcher(broker.Port(), {.caFile = broker.CaFile().toStdString()});
    ASSERT_TRUE(watcher.Connect());
    ASSERT_TRUE(watcher.Subscribe(kBase + "/#"));

    GatewayProcess gateway;
    ASSERT_TRUE(GatewayComesOnline(gateway, broker, Line("CAFile", broker.CaFile()), watcher, kGatewayDeadline))
        << gateway.Log().toStdString();
    EXPECT_TRUE(gateway.Log().contains(QStringLiteral("MQTT: connected to 127.0.0.1:%1").arg(broker.Port())));
}

// The refusals: a CA that did not sign the broker's certificate, and a
// certificate issued for another host. The gateway keeps retrying and never
// sends anything over such a connection.
TEST(GatewayTls, UntrustedBrokerIsRefused)
{
    struct Case {
        const char* name;
        QString serverNames;
        bool strangerCa;
    };
    const Case cases[] = {
        {"certificate from another CA", QStringLiteral("IP:127.0.0.1,DNS:localhost"), true},
        {"certificate for another host", QStringLiteral("DNS:broker.example"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MosquittoBroker broker({.tls = true, .serverNames = c.serverNames});
        ASSERT_TRUE(broker.Start()) << broker.Failure().toStdString();
        GatewayProcess gateway;
        const QString ca = c.strangerCa ? broker.MakeStrangerCa() : broker.CaFile();
        gateway.WriteConfig(GatewayIni(1, 1, broker.Port(), "PollSeconds=0\n" + Line("CAFile", ca)));
        ASSERT_TRUE(gateway.Start());
        // Two failed attempts: the first and the retry after the backoff.
        ASSERT_TRUE(
            WaitFor([&] { return gateway.Log().count(QStringLiteral("MQTT: connecting to")) >= 2; }, kGatewayDeadline))
            << gateway.Log().toStdString();
        EXPECT_FALSE(gateway.Log().contains(QStringLiteral("MQTT: connected"))) << gateway.Log().toStdString();
        EXPECT_TRUE(gateway.IsRunning());
    }
}

TEST(GatewayAuth, UserAndPasswordFromAPrivateFile)
{
    const MosquittoBroker::User user{QStringLiteral("homepanel"), QStringLiteral("pa55 word;with=signs")};
    MosquittoBroker broker({.user = user});
    ASSERT_TRUE(broker.Start()) << broker.Failure().toStdString();
    MqttTestClient watcher(broker.Port(),
                           {.username = user.name.toStdString(), .password = user.password.toStdString()});
    ASSERT_TRUE(watcher.Connect());
    ASSERT_TRUE(watcher.Subscribe(kBase + "/#"));

    struct Case {
        const char* name;
        QByteArray fileContent;
        bool connects;
    };
    const Case cases[] = {
        {"right password, line end", user.password.toUtf8() + "\n", true},
        {"right password, CR LF and a second line", user.password.toUtf8() + "\r\nignored\n", true},
        {"wrong password", "not-the-password\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        watcher.Clear();
        GatewayProcess gateway;
        gateway.WriteFile(QStringLiteral("broker.pass"), c.fileContent, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray lines = Line("Username", user.name) + "PasswordFile=broker.pass\n";
        if (c.connects) {
            ASSERT_TRUE(GatewayComesOnline(gateway, broker, lines, watcher, kGatewayDeadline))
                << gateway.Log().toStdString();
        } else {
            gateway.WriteConfig(GatewayIni(1, 1, broker.Port(), "PollSeconds=0\n" + lines));
            ASSERT_TRUE(gateway.Start());
            ASSERT_TRUE(gateway.WaitForLog(QStringLiteral("refused the connection"), kGatewayDeadline))
                << gateway.Log().toStdString();
            // The gateway of the case before may still be saying "offline"; none says "online".
            for (const ReceivedMessage& message : watcher.MessagesOn(Topic("status")))
                EXPECT_NE(message.payload, "online");
        }
        // The password never shows in the log, even --verbose.
        EXPECT_FALSE(gateway.Log().contains(user.password)) << gateway.Log().toStdString();
        EXPECT_FALSE(gateway.Log().contains(QStringLiteral("not-the-password"))) << gateway.Log().toStdString();
    }
}

}  // namespace
}  // namespace homepanel::test
