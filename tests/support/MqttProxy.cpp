#include "support/MqttProxy.h"

namespace homepanel::test {
namespace {

constexpr unsigned char kPubackType = 4;

// The length of the first whole packet in bytes, 0 while it is incomplete:
// a type byte, the remaining length in 1-4 bytes of 7 bits, then that many.
qsizetype WholePacketLength(const QByteArray& bytes)
{
    qsizetype remaining = 0;
    for (int i = 1; i <= 4 && i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        remaining |= static_cast<qsizetype>(byte & 0x7f) << (7 * (i - 1));
        if ((byte & 0x80) == 0)
            return bytes.size() >= 1 + i + remaining ? 1 + i + remaining : 0;
    }
    return 0;
}

}  // namespace

MqttProxy::MqttProxy(quint16 brokerPort) : m_brokerPort(brokerPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &MqttProxy::Accept);
}

MqttProxy::~MqttProxy()
{
    for (auto& link : m_links) {
        link->client->disconnect(this);
        link->broker->disconnect(this);
    }
}

bool MqttProxy::Listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void MqttProxy::Accept()
{
    while (QTcpSocket* accepted = m_server.nextPendingConnection()) {
        auto link = std::make_unique<Link>();
        link->client.reset(accepted);
        link->client->setParent(nullptr);
        link->broker = std::make_unique<QTcpSocket>();
        link->losePubacks = m_losePubacks;
        Link& l = *link;
        m_links.push_back(std::move(link));
        // Qt keeps what is written before the connection is up and sends it then.
        connect(l.client.get(), &QTcpSocket::readyRead, this, [&l] { l.broker->write(l.client->readAll()); });
        connect(l.broker.get(), &QTcpSocket::readyRead, this, [this, &l] { PassFromBroker(l); });
        connect(l.client.get(), &QTcpSocket::disconnected, this, [&l] { l.broker->disconnectFromHost(); });
        connect(l.broker.get(), &QTcpSocket::disconnected, this, [&l] { l.client->disconnectFromHost(); });
        l.broker->connectToHost(QHostAddress::LocalHost, m_brokerPort);
    }
}

void MqttProxy::PassFromBroker(Link& link)
{
    link.fromBroker += link.broker->readAll();
    while (const qsizetype length = WholePacketLength(link.fromBroker)) {
        const auto type = static_cast<unsigned char>(link.fromBroker[0]) >> 4;
        if (link.losePubacks && type == kPubackType)
            ++m_lostPubacks;
        else
            link.client->write(link.fromBroker.left(length));
        link.fromBroker.remove(0, length);
    }
}

}  // namespace homepanel::test
