// What the gateway's log shows of the controller's bytes: escaped like every
// other byte from the network, so a reply can neither forge a log line nor
// send an escape sequence to the terminal reading the log.
#include <QStringList>
#include <gtest/gtest.h>

#include "gateway/GatewayRig.h"

namespace homepanel::test {
namespace {

using GatewayLogLines = GatewayRig;

TEST_F(GatewayLogLines, ControllerRepliesAreEscapedInTheVerboseLog)
{
    StartGateway();
    // One reply (it ends at ",OK") holding a line break that would start a
    // forged line, and an ESC sequence that would clear the screen.
    m_relay.Send("RELAY-STATE-255,\n2030-01-01 MQTT: connected to x,\x1B[2J,0,0,OK");
    ASSERT_TRUE(m_gateway.WaitForLog(
        QStringLiteral("controller: reply \"RELAY-STATE-255,\\x0A2030-01-01 MQTT: connected to x,\\x1B[2J,0,0,OK\""),
        kGatewayDeadline))
        << m_gateway.Log().toStdString();
    const QString log = m_gateway.Log();
    EXPECT_FALSE(log.contains(QChar(0x1B)));
    for (const QString& line : log.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.startsWith(QStringLiteral("2030-01-01"))) << line.toStdString();
}

}  // namespace
}  // namespace homepanel::test
