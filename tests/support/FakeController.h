#pragma once
// A controller played by the test: a listening socket on 127.0.0.1 (any free
// port) that records what each accepted connection sent and can answer it.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <vector>

namespace homepanel::test {

class FakeController : public QObject {
public:
    FakeController();
    quint16 Port() const { return m_server.serverPort(); }
    bool Listen(quint16 port = 0);
    void StopListening() { m_server.close(); }

    // Connections accepted so far, oldest first (closed ones stay listed).
    int ConnectionCount() const { return static_cast<int>(m_peers.size()); }
    int OpenConnectionCount() const;
    QTcpSocket* LastPeer() const { return m_peers.empty() ? nullptr : m_peers.back().socket.data(); }
    QByteArray Received(int index) const { return m_peers.at(static_cast<std::size_t>(index)).received; }
    QByteArray AllReceived() const;

    // Sends bytes on the newest connection in one write and waits until they
    // left this side.
    void Send(const QByteArray& bytes);
    void CloseAll();
    void ResetAll();  // abort with a TCP reset

private:
    struct PeerRecord {
        QPointer<QTcpSocket> socket;
        QByteArray received;
    };
    QTcpServer m_server;
    std::vector<PeerRecord> m_peers;
};

}  // namespace homepanel::test
