#include "support/FakeController.h"

#include "link/SocketReset.h"

namespace homepanel::test {

FakeController::FakeController()
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            const std::size_t index = m_peers.size();
            m_peers.push_back({socket, {}});
            connect(socket, &QTcpSocket::readyRead, this,
                    [this, index, socket] { m_peers[index].received += socket->readAll(); });
        }
    });
}

bool FakeController::Listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

int FakeController::OpenConnectionCount() const
{
    int open = 0;
    for (const auto& peer : m_peers)
        open += peer.socket && peer.socket->state() == QAbstractSocket::ConnectedState;
    return open;
}

QByteArray FakeController::AllReceived() const
{
    QByteArray all;
    for (const auto& peer : m_peers)
        all += peer.received;
    return all;
}

void FakeController::Send(const QByteArray& bytes)
{
    QTcpSocket* socket = LastPeer();
    if (socket == nullptr)
        return;
    socket->write(bytes);
    socket->flush();
}

void FakeController::CloseAll()
{
    for (auto& peer : m_peers)
        if (peer.socket)
            peer.socket->disconnectFromHost();
}

void FakeController::ResetAll()
{
    for (auto& peer : m_peers) {
        if (!peer.socket || peer.socket->state() != QAbstractSocket::ConnectedState)
            continue;
        AbortWithReset(*peer.socket);
    }
}

}  // namespace homepanel::test
