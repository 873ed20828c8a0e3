#pragma once
// One accepted connection of the simulated controller. A connection on the main
// port gets sensor frames until it sends its first command; from then on it is
// a relay connection and gets replies only. A connection on the sensor port
// gets frames only, and whatever it sends is dropped. The connection applies
// the session's fault switches to itself.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "CommandSplitter.h"
#include "SendQueue.h"
#include "SensorSignals.h"
#include "SimSession.h"

class QTcpSocket;

namespace homepanel::sim {

enum class PortKind { Main, Sensor };
enum class ConnectionRole { Undecided, Relay, Sensor };

class SimConnection : public QObject {
    Q_OBJECT
public:
    // Takes over the connected socket. The session must outlive the connection.
    SimConnection(QTcpSocket* socket, quint64 id, PortKind port, SimSession& session, QObject* parent = nullptr);

    // Arms the connection's faults; call once its signals are connected.
    void Start();

    quint64 Id() const { return m_id; }
    bool WantsFrames() const;

    // Queues the frame unless this connection takes no frames or its peer has
    // not taken the previous writes yet (frames are never stored up).
    void OfferFrame(const SensorFrameOut& frame);
    // A short burst of random bytes, when the peer keeps up.
    void SendGarbage();

signals:
    void commandReceived(quint64 id, const QByteArray& command);
    void replySent(quint64 id, const QByteArray& reply);
    void sensorFrameSent(quint64 id, const homepanel::DecodedSensorFrame& record);
    void faultInjected(quint64 id, const QString& fault);
    void note(quint64 id, const QString& text);
    // Emitted once, when the connection has ended for whatever reason.
    void finished(quint64 id);

private:
    void readIncoming();
    // While the path is frozen: true, and everything waits for the thaw.
    bool WaitForThaw();
    void takeCommand(const SimCommand& command);
    void handleCommand(const SimCommand& command);
    void queueReply(const QByteArray& reply);
    void sendReplies(const QList<QByteArray>& replies);
    void sendHeldReply();
    void closeByFault();
    void resetByFault();
    void onWritten(const OutgoingChunk& chunk);
    void injectFault(const QString& fault);
    bool PeerIsBehind() const;
    QByteArray RandomBytes(std::size_t count);
    void finish();

    QTcpSocket* m_socket = nullptr;
    quint64 m_id = 0;
    SimSession& m_session;
    ConnectionRole m_role = ConnectionRole::Undecided;
    CommandSplitter m_splitter;
    SendQueue m_sendQueue;
    QByteArray m_heldReply;             // a reply waiting for a partner to be glued to
    QList<QByteArray> m_frozenReplies;  // waiting for the path to thaw
    bool m_thawPending = false;
    QTimer m_glueTimer;
    bool m_finished = false;
    QElapsedTimer m_connectedFor;
};

}  // namespace homepanel::sim
