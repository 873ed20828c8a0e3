#pragma once
// A bare TCP client for talking to the simulator as the panel would: it sends
// bytes as given and keeps every byte that arrives, in order.
#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

#include "support/Wait.h"

namespace homepanel::test {

class RawClient {
public:
    explicit RawClient(quint16 port)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool WaitConnected()
    {
        return WaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }
    bool WaitDisconnected()
    {
        return WaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; });
    }
    bool WaitForBytes(qsizetype count)
    {
        return WaitFor([this, count] { return m_received.size() >= count; });
    }

    void Send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }

    const QByteArray& Received() const { return m_received; }
    QTcpSocket& Socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

}  // namespace homepanel::test
