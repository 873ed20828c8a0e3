#pragma once
// A non-blocking TCP client connection over QTcpSocket that gives the
// supervisor exactly what it relies on:
//  - Open() returns at once; name resolution always runs in the background
//    (also for a dotted address); events arrive through the event loop in the
//    order: connecting, connected | connecting, error(Connect) |
//    error(Resolution), disconnected. An empty host reports error(Resolution)
//    and disconnected before Open() returns.
//  - SendText() while not established transmits nothing, queues nothing and
//    returns 0 (QTcpSocket alone would queue while connecting).
//  - Close() fires disconnected before it returns.
//  - An Open() while an attempt is pending releases that attempt; its late
//    notifications change nothing. A failed attempt keeps no socket.
//  - A peer that resets an established connection: error(Receive), then
//    disconnected; the connection then counts as not established.
//  - Everything runs on the thread that owns the object. Destroying it ends
//    any attempt or connection silently: no signal follows.
#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/ConnectionSupervisor.h"

class QHostAddress;
class QHostInfo;
class QTcpSocket;

namespace homepanel {

enum class SocketErrorKind { Resolution, Connect, Send, Receive, General };

class ClientConnection : public QObject, public Connection {
    Q_OBJECT
public:
    explicit ClientConnection(QObject* parent = nullptr);
    ~ClientConnection() override;

    void SetHost(const QString& host) { m_host = host; }
    void SetPort(quint16 port) { m_port = port; }
    QString Host() const { return m_host; }
    quint16 Port() const { return m_port; }
    // At most this many received bytes are held for reading (0: no limit, the
    // default); the rest waits in the system, which slows the peer down. For
    // the next connection on.
    void SetReceiveLimit(qint64 bytes) { m_receiveLimit = bytes; }

    bool IsEstablished() const override;
    // Starts resolving Host() and returns; an established connection is left
    // as it is. Throws std::runtime_error only when the thread has no event
    // loop to report the outcome on; nothing changes then.
    void Open() override;
    void Close() override;
    // Like Close(), but the peer sees a reset and every byte it has not
    // received yet is dropped, here and in the system: nothing sent before
    // can arrive later.
    void Reset();
    // When established: hands the bytes to the transport at once and returns
    // how many it took; any rest goes out as the transport drains. 0 when the
    // transport failed: error(Send) and disconnected have fired by then.
    long long SendText(std::string_view bytes) override;

    // Bytes handed over by SendText that the system has not taken yet.
    qint64 WaitingToSend() const;
    // Bytes waiting to be read now; 0 when not established.
    qint64 ReceiveLength() const;
    // Every byte waiting now, as one text; empty when not established.
    std::string ReceiveText();
    // Up to count waiting bytes into buffer; the number read, 0 when not
    // established, -1 when the receive failed.
    qint64 ReceiveBuf(char* buffer, qint64 count);
    // Reads and drops every byte waiting now; returns how many.
    qint64 DiscardWaiting();

signals:
    void connecting();
    void connected();
    void disconnected();
    void errorOccurred(homepanel::SocketErrorKind kind);
    void readyRead();

private slots:
    // The answer of a name lookup; one of a replaced attempt is ignored.
    void OnLookupFinished(const QHostInfo& info);

private:
    struct Attempt;

    void OnResolved(quint64 serial, const QHostInfo& info);
    void StartConnecting(const QHostAddress& address);
    void OnSocketConnected(QTcpSocket* socket);
    void OnSocketError(QTcpSocket* socket, QAbstractSocket::SocketError error);
    void OnSocketDisconnected(QTcpSocket* socket);
    void ReportFailedResolution(quint64 serial);
    void EndConnection(std::optional<SocketErrorKind> error);
    void ReleaseAttempt();
    std::optional<SocketErrorKind> ErrorOfEnding(QAbstractSocket::SocketError error) const;
    bool IsCurrent(quint64 serial) const;
    bool IsCurrentSocket(const QTcpSocket* socket) const;
    QTcpSocket* EstablishedSocket() const;

    QString m_host;
    qint64 m_receiveLimit = 0;
    quint16 m_port = 0;
    std::unique_ptr<Attempt> m_attempt;
    // Numbers every Open, so notifications of a replaced attempt are known.
    quint64 m_attemptSerial = 0;
    // True while SendText hands bytes to the transport: an error then is a send error.
    bool m_sending = false;
};

}  // namespace homepanel
