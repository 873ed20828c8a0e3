#include "link/ClientConnection.h"

#include "link/PeerEndProbe.h"
#include "link/SocketReset.h"

#include <QAbstractEventDispatcher>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <algorithm>
#include <stdexcept>

namespace homepanel {

namespace {

constexpr char kNoEventLoopMessage[] = "name resolution cannot start: this thread has no event loop";

// The controller and a simulator on this machine are usually reached over
// IPv4, and a name such as localhost may list ::1 first: take the first IPv4
// address, or else the first address of any kind.
QHostAddress PreferredAddress(const QHostInfo& info)
{
    const QList<QHostAddress> addresses = info.addresses();
    const auto ipv4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& address) {
        return address.protocol() == QAbstractSocket::IPv4Protocol;
    });
    if (ipv4 != addresses.end())
        return *ipv4;
    return addresses.isEmpty() ? QHostAddress() : addresses.first();
}

}  // namespace

struct ClientConnection::Attempt {
    enum class Phase { Resolving, Connecting, Established };

    explicit Attempt(quint64 serialOfOpen) : serial(serialOfOpen) {}

    quint64 serial = 0;
    int lookupId = -1;
    Phase phase = Phase::Resolving;
    // A child of the connection; released with deleteLater, since a release
    // may happen inside one of its own signals.
    QTcpSocket* socket = nullptr;
    PeerEndProbe peerEnd;
};

ClientConnection::ClientConnection(QObject* parent) : QObject(parent) {}

ClientConnection::~ClientConnection()
{
    ReleaseAttempt();
}

bool ClientConnection::IsEstablished() const
{
    return m_attempt && m_attempt->phase == Attempt::Phase::Established;
}

void ClientConnection::Open()
{
    if (IsEstablished())
        return;
    // Checked before anything is released, so an Open that cannot begin
    // changes nothing.
    if (QAbstractEventDispatcher::instance() == nullptr)
        throw std::runtime_error(kNoEventLoopMessage);

    ReleaseAttempt();
    const quint64 serial = ++m_attemptSerial;
    if (m_host.isEmpty()) {
        ReportFailedResolution(serial);
        return;
    }
    m_attempt = std::make_unique<Attempt>(serial);
    // QHostInfo answers through the event loop for a dotted address too, so
    // every host is resolved in the background and Open never waits. A lookup
    // is never aborted, and its answer goes to a slot named by signature: Qt
    // 6.4 leaks the callback object of a functor lookup whose receiver is gone
    // or that was aborted. A replaced attempt's answer is ignored by its id.
    m_attempt->lookupId = QHostInfo::lookupHost(m_host, this, SLOT(OnLookupFinished(QHostInfo)));
}

void ClientConnection::OnLookupFinished(const QHostInfo& info)
{
    if (m_attempt && m_attempt->phase == Attempt::Phase::Resolving && m_attempt->lookupId == info.lookupId())
        OnResolved(m_attempt->serial, info);
}

void ClientConnection::Close()
{
    if (IsEstablished())
        EndConnection(std::nullopt);
}

void ClientConnection::Reset()
{
    if (QTcpSocket* socket = EstablishedSocket()) {
        // Lingering off first: the abort in EndConnection then resets.
        SetResetOnClose(*socket);
        EndConnection(std::nullopt);
    }
}

qint64 ClientConnection::WaitingToSend() const
{
    const QTcpSocket* socket = EstablishedSocket();
    return socket != nullptr ? socket->bytesToWrite() : 0;
}

long long ClientConnection::SendText(std::string_view bytes)
{
    QTcpSocket* socket = EstablishedSocket();
    if (socket == nullptr || bytes.empty())
        return 0;

    const quint64 serial = m_attempt->serial;
    const QPointer<ClientConnection> self(this);
    m_sending = true;
    const qint64 queued = socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    socket->flush();
    if (!self)
        return 0;
    m_sending = false;
    // A failed flush has ended the connection (error, then disconnected).
    if (queued < 0 || !IsCurrent(serial) || !IsEstablished())
        return 0;
    // Earlier leftovers go out first, so what still waits is the tail.
    return queued - std::min(queued, socket->bytesToWrite());
}

qint64 ClientConnection::ReceiveLength() const
{
    const QTcpSocket* socket = EstablishedSocket();
    return socket != nullptr ? socket->bytesAvailable() : 0;
}

std::string ClientConnection::ReceiveText()
{
    QTcpSocket* socket = EstablishedSocket();
    if (socket == nullptr)
        return {};
    const QByteArray bytes = socket->read(socket->bytesAvailable());
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

qint64 ClientConnection::ReceiveBuf(char* buffer, qint64 count)
{
    QTcpSocket* socket = EstablishedSocket();
    if (socket == nullptr || buffer == nullptr || count <= 0)
        return 0;
    return socket->read(buffer, count);
}

qint64 ClientConnection::DiscardWaiting()
{
    QTcpSocket* socket = EstablishedSocket();
    if (socket == nullptr)
        return 0;
    return std::max<qint64>(socket->skip(socket->bytesAvailable()), 0);
}

// ------------------------------------------------------------ attempt steps

void ClientConnection::OnResolved(quint64 serial, const QHostInfo& info)
{
    if (!IsCurrent(serial))
        return;  // a replaced attempt
    const QHostAddress address = PreferredAddress(info);
    if (info.error() != QHostInfo::NoError || address.isNull()) {
        m_attempt.reset();
        ReportFailedResolution(serial);
        return;
    }

    m_attempt->phase = Attempt::Phase::Connecting;
    const QPointer<ClientConnection> self(this);
    emit connecting();
    // A handler may have replaced or closed the attempt, or destroyed us.
    if (self && IsCurrent(serial))
        StartConnecting(address);
}

void ClientConnection::StartConnecting(const QHostAddress& address)
{
    auto* socket = new QTcpSocket(this);
    // The controller is reached directly, whatever proxy the application sets.
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->setReadBufferSize(m_receiveLimit);
    m_attempt->socket = socket;
    connect(socket, &QTcpSocket::connected, this, [this, socket] { OnSocketConnected(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError error) { OnSocketError(socket, error); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { OnSocketDisconnected(socket); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (IsCurrentSocket(socket) && IsEstablished())
            emit readyRead();
    });
    // A request the system refuses at once reports its error inside this call.
    socket->connectToHost(address, m_port);
}

void ClientConnection::OnSocketConnected(QTcpSocket* socket)
{
    if (!IsCurrentSocket(socket) || m_attempt->phase != Attempt::Phase::Connecting)
        return;
    m_attempt->phase = Attempt::Phase::Established;
    // Commands are a few bytes each and must go out when they are sent.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_attempt->peerEnd.Watch(socket->socketDescriptor());
    emit connected();
}

void ClientConnection::OnSocketError(QTcpSocket* socket, QAbstractSocket::SocketError error)
{
    if (!IsCurrentSocket(socket))
        return;
    if (m_attempt->phase == Attempt::Phase::Established) {
        EndConnection(ErrorOfEnding(error));
        return;
    }
    // A failed attempt keeps no socket; no disconnect follows, as it never connected.
    ReleaseAttempt();
    emit errorOccurred(SocketErrorKind::Connect);
}

void ClientConnection::OnSocketDisconnected(QTcpSocket* socket)
{
    if (IsCurrentSocket(socket) && IsEstablished())
        EndConnection(std::nullopt);
}

std::optional<SocketErrorKind> ClientConnection::ErrorOfEnding(QAbstractSocket::SocketError error) const
{
    if (m_sending)
        return SocketErrorKind::Send;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        if (m_attempt->peerEnd.PeerReset())
            return SocketErrorKind::Receive;
        return std::nullopt;  // an orderly close by the peer is no error
    }
    return SocketErrorKind::General;
}

// ------------------------------------------------------------ endings

void ClientConnection::ReportFailedResolution(quint64 serial)
{
    const QPointer<ClientConnection> self(this);
    emit errorOccurred(SocketErrorKind::Resolution);
    if (self && m_attemptSerial == serial && !m_attempt)
        emit disconnected();
}

void ClientConnection::EndConnection(std::optional<SocketErrorKind> error)
{
    const quint64 serial = m_attempt->serial;
    ReleaseAttempt();
    const QPointer<ClientConnection> self(this);
    if (error)
        emit errorOccurred(*error);
    // Skipped when a handler of the error has already opened anew.
    if (self && m_attemptSerial == serial && !m_attempt)
        emit disconnected();
}

void ClientConnection::ReleaseAttempt()
{
    const std::unique_ptr<Attempt> attempt = std::move(m_attempt);
    if (!attempt)
        return;
    if (QTcpSocket* socket = attempt->socket) {
        // Cut its notifications off first: the abort and anything still
        // queued for it must change nothing here.
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
    // The probe closes its duplicate descriptor last, which lets the kernel
    // socket go.
}

// ------------------------------------------------------------ queries

bool ClientConnection::IsCurrent(quint64 serial) const
{
    return m_attempt && m_attempt->serial == serial;
}

bool ClientConnection::IsCurrentSocket(const QTcpSocket* socket) const
{
    return m_attempt && m_attempt->socket == socket;
}

QTcpSocket* ClientConnection::EstablishedSocket() const
{
    return IsEstablished() ? m_attempt->socket : nullptr;
}

}  // namespace homepanel
