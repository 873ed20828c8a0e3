#pragma once
// A TCP relay on 127.0.0.1 between MQTT clients and a real broker that can
// lose the broker's acknowledgements of our publishes (PUBACK) on chosen
// connections, as a broker that drops them under a storm does. Everything
// else passes unchanged, byte for byte.
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

namespace homepanel::test {

class MqttProxy : public QObject {
public:
    explicit MqttProxy(quint16 brokerPort);
    ~MqttProxy() override;
    bool Listen();
    quint16 Port() const { return m_server.serverPort(); }

    // PUBACKs on the connections accepted from now on are lost (or passed again).
    void LosePubacks(bool lose) { m_losePubacks = lose; }
    int LostPubacks() const { return m_lostPubacks; }
    int ConnectionCount() const { return static_cast<int>(m_links.size()); }

private:
    struct Link {
        std::unique_ptr<QTcpSocket> client;
        std::unique_ptr<QTcpSocket> broker;
        QByteArray fromBroker;  // an incomplete packet
        bool losePubacks = false;
    };
    void Accept();
    void PassFromBroker(Link& link);

    quint16 m_brokerPort;
    QTcpServer m_server;
    std::vector<std::unique_ptr<Link>> m_links;
    bool m_losePubacks = false;
    int m_lostPubacks = 0;
};

}  // namespace homepanel::test
