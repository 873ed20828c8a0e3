#include "ControllerSim.h"

#include <QTcpSocket>
#include <algorithm>

#include "SimConnection.h"

namespace homepanel::sim {

ControllerSim::ControllerSim(SimOptions options, QObject* parent)
    : QObject(parent), m_session(std::move(options)), m_sensorSignals(m_session.options.seed)
{
    connect(&m_mainServer, &QTcpServer::newConnection, this,
            [this] { acceptConnections(m_mainServer, PortKind::Main); });
    connect(&m_sensorServer, &QTcpServer::newConnection, this,
            [this] { acceptConnections(m_sensorServer, PortKind::Sensor); });
    connect(&m_frameTimer, &QTimer::timeout, this, &ControllerSim::pushFrame);
    connect(&m_garbageTimer, &QTimer::timeout, this, &ControllerSim::sendGarbage);
}

ControllerSim::~ControllerSim()
{
    // The connections refer to the session: end them while it still exists,
    // without their close notices reaching a half-destroyed simulator.
    for (SimConnection* connection : std::exchange(m_connections, {})) {
        disconnect(connection, nullptr, this, nullptr);
        delete connection;
    }
}

bool ControllerSim::Listen()
{
    if (m_mainServer.isListening()) {
        m_errorText = QStringLiteral("the simulator is already listening");
        return false;
    }
    const SimOptions& options = m_session.options;
    if (!listenOn(m_mainServer, options.port))
        return false;
    if (options.sensorPort && !listenOn(m_sensorServer, *options.sensorPort)) {
        m_mainServer.close();
        return false;
    }
    const QString address = options.address.toString();
    log(0, QStringLiteral("listening on %1 port %2 (relay commands and sensor frames)").arg(address).arg(ServerPort()));
    if (options.sensorPort)
        log(0, QStringLiteral("sensor frames also on %1 port %2").arg(address).arg(SensorServerPort()));

    if (options.frameInterval.count() > 0)
        m_frameTimer.start(options.frameInterval);
    if (options.faults.garbage)
        m_garbageTimer.start(options.faults.garbageInterval);
    return true;
}

quint16 ControllerSim::ServerPort() const
{
    return m_mainServer.isListening() ? m_mainServer.serverPort() : 0;
}

quint16 ControllerSim::SensorServerPort() const
{
    return m_sensorServer.isListening() ? m_sensorServer.serverPort() : 0;
}

bool ControllerSim::listenOn(QTcpServer& server, quint16 port)
{
    const QHostAddress& address = m_session.options.address;
    if (server.listen(address, port))
        return true;
    const QString reason = server.serverError() == QAbstractSocket::AddressInUseError
                               ? QStringLiteral("the port is already in use")
                               : server.errorString();
    m_errorText = QStringLiteral("cannot listen on %1 port %2: %3").arg(address.toString()).arg(port).arg(reason);
    return false;
}

void ControllerSim::acceptConnections(QTcpServer& server, PortKind port)
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        const quint64 id = m_nextId++;
        ++m_session.counters.connectionsAccepted;
        log(id, QStringLiteral("connected from %1:%2 on the %3 port")
                    .arg(socket->peerAddress().toString())
                    .arg(socket->peerPort())
                    .arg(port == PortKind::Main ? QStringLiteral("main") : QStringLiteral("sensor")));
        auto* connection = new SimConnection(socket, id, port, m_session, this);
        m_connections.push_back(connection);
        wireConnection(connection);
        emit connectionAccepted(id);
        connection->Start();
    }
}

void ControllerSim::wireConnection(SimConnection* connection)
{
    connect(connection, &SimConnection::commandReceived, this, [this](quint64 id, const QByteArray& command) {
        log(id, QStringLiteral("command ") + QString::fromLatin1(command));
        emit commandReceived(id, command);
    });
    connect(connection, &SimConnection::replySent, this, [this](quint64 id, const QByteArray& reply) {
        log(id, QStringLiteral("reply ") + QString::fromLatin1(reply));
        emit replySent(id, reply);
    });
    connect(connection, &SimConnection::faultInjected, this, [this](quint64 id, const QString& fault) {
        log(id, QStringLiteral("fault: ") + fault);
        emit faultInjected(id, fault);
    });
    connect(connection, &SimConnection::note, this, &ControllerSim::log);
    connect(connection, &SimConnection::sensorFrameSent, this, &ControllerSim::sensorFrameSent);
    connect(connection, &SimConnection::finished, this, &ControllerSim::forgetConnection);
}

void ControllerSim::forgetConnection(quint64 id)
{
    const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                    [id](const SimConnection* connection) { return connection->Id() == id; });
    if (found == m_connections.end())
        return;
    // Later: this runs inside the connection's own notification.
    (*found)->deleteLater();
    m_connections.erase(found);
    log(id, QStringLiteral("closed"));
    emit connectionClosed(id);
}

void ControllerSim::pushFrame()
{
    const SensorFrameOut frame = m_sensorSignals.Next();
    // A copy: a write may end a connection and so change the list.
    const std::vector<SimConnection*> connections = m_connections;
    for (SimConnection* connection : connections)
        connection->OfferFrame(frame);
}

void ControllerSim::sendGarbage()
{
    const std::vector<SimConnection*> connections = m_connections;
    for (SimConnection* connection : connections)
        connection->SendGarbage();
}

void ControllerSim::log(quint64 id, const QString& text)
{
    emit logLine(id == 0 ? text : QStringLiteral("#%1 %2").arg(id).arg(text));
}

}  // namespace homepanel::sim
