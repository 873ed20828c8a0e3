/*
 * Runs one accepted simulator connection. Bytes read from the socket are counted, then either
 * dropped or split into commands. Each command is applied to the session's shared relays, and its
 * reply passes through optional latency, hold, freeze and glue stages before a shaped write enters
 * the send queue. Frames and garbage offered by the caller enter the same queue. The queue's write
 * callback updates the shared counters and emits the sent signals. The delayed command, reply and
 * thaw callbacks all check m_finished, which finish sets once, so they do nothing after the
 * connection has ended.
 */
#include "SimConnection.h"

#include <QTcpSocket>

#include "ReplyShaping.h"
#include "link/SocketReset.h"

namespace homepanel::sim {
namespace {

// Upper bound of one socket read: a 10000-byte arrival is taken as 4096, 4096 and 1808 bytes.
constexpr qint64 kReadChunk = 4096;
// A peer that leaves this much unread gets no more frames, garbage or replies
// until it catches up, so nothing here grows without bound.
constexpr qint64 kMaxUnsentBytes = 64 * 1024;
// On a shared port a new connection gets no frames at first: a relay client
// sends its state query at once and so is known before a frame could land
// in front of the report.
constexpr qint64 kUndecidedQuietMs = 300;

// Only sendReplies calls this, and only for shapes other than Whole, so every non-Drip shape is
// reported as the split.
QString ShapeName(ReplyShape shape)
{
    return shape == ReplyShape::Drip ? QStringLiteral("reply sent one byte per write")
                                     : QStringLiteral("reply split in two writes");
}

}  // namespace

// A sensor-port connection is Sensor for good; a main-port one stays Undecided until its first
// command. The send queue reports each written chunk back through onWritten.
SimConnection::SimConnection(QTcpSocket* socket, quint64 id, PortKind port, SimSession& session, QObject* parent)
    : QObject(parent),
      m_socket(socket),
      m_id(id),
      m_session(session),
      m_role(port == PortKind::Sensor ? ConnectionRole::Sensor : ConnectionRole::Undecided),
      m_sendQueue(
          socket, [this](const OutgoingChunk& chunk) { onWritten(chunk); }, this)
{
    // The connection now owns the socket, so the socket is destroyed with it.
    m_socket->setParent(this);
    // Every write is one message: no coalescing of small writes.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // WantsFrames measures the quiet period for Undecided connections from this moment.
    m_connectedFor.start();
    // Single shot: a held reply waits at most kGlueWait (100 ms) for a partner.
    m_glueTimer.setSingleShot(true);
    m_glueTimer.setInterval(kGlueWait);

    connect(m_socket, &QTcpSocket::readyRead, this, &SimConnection::readIncoming);
    connect(m_socket, &QTcpSocket::disconnected, this, &SimConnection::finish);
    // Some errors leave the socket connected; only one that leaves it unconnected ends the
    // connection. finish ignores repeat calls, so this and disconnected may both fire.
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            finish();
    });
    connect(&m_glueTimer, &QTimer::timeout, this, &SimConnection::sendHeldReply);
}

void SimConnection::Start()
{
    const FaultOptions& faults = m_session.options.faults;
    // A zero duration means the fault is off; each armed timer fires once per connection.
    if (faults.closeAfter.count() > 0)
        QTimer::singleShot(faults.closeAfter, this, &SimConnection::closeByFault);
    if (faults.resetAfter.count() > 0)
        QTimer::singleShot(faults.resetAfter, this, &SimConnection::resetByFault);
    // A silent connection never sends, so the flood is skipped there.
    if (faults.floodBytes > 0 && !faults.silent) {
        m_sendQueue.Push(GarbageChunk(RandomBytes(faults.floodBytes), std::chrono::milliseconds{0}));
        injectFault(QStringLiteral("flood of %1 random bytes").arg(faults.floodBytes));
    }
}

bool SimConnection::WantsFrames() const
{
    // With the 300 ms quiet period, an Undecided connection asked at 200 ms gets false; at 350 ms
    // it gets frames unless it is silent or finished.
    if (m_role == ConnectionRole::Undecided && !m_connectedFor.hasExpired(kUndecidedQuietMs))
        return false;
    return m_role != ConnectionRole::Relay && !m_session.options.faults.silent && !m_finished;
}

void SimConnection::OfferFrame(const SensorFrameOut& frame)
{
    // Frames are pushed only into an idle queue, so a frame is dropped rather than stored while
    // any earlier write is pending.
    if (m_session.FrozenFor() || !WantsFrames() || !m_sendQueue.IsIdle() || PeerIsBehind())
        return;
    const QByteArray bytes(frame.bytes.data(), static_cast<qsizetype>(frame.bytes.size()));
    m_sendQueue.Push(FrameChunk(bytes, m_session.options.messageGap, frame.record));
}

void SimConnection::SendGarbage()
{
    if (m_session.options.faults.silent || m_finished || PeerIsBehind())
        return;
    // Burst length is 1 to 48 bytes. It is drawn from the session-wide generator, so the draws
    // depend on the order of calls across all connections.
    std::uniform_int_distribution<std::size_t> length(1, kMaxGarbageBurst);
    const std::size_t count = length(m_session.faultRandom);
    m_sendQueue.Push(GarbageChunk(RandomBytes(count), m_session.options.messageGap));
    injectFault(QStringLiteral("%1 garbage bytes").arg(count));
}

bool SimConnection::WaitForThaw()
{
    const auto frozenFor = m_session.FrozenFor();
    if (!frozenFor)
        return false;
    // Only the first call during a freeze starts the thaw timer. That timer lasts the rest of the
    // freeze: freezeAfter 1000 ms, freezeFor 500 ms and a call at 1200 ms give 300 ms.
    if (!std::exchange(m_thawPending, true)) {
        injectFault(QStringLiteral("path frozen for %1 ms").arg(frozenFor->count()));
        QTimer::singleShot(*frozenFor, this, [this] {
            m_thawPending = false;
            if (m_finished)
                return;  // reset meanwhile: what the peer sent is lost on the way
            // Stored replies go out before the bytes that arrived during the freeze are read, so
            // replies keep their order ahead of the newer commands.
            for (const QByteArray& reply : std::exchange(m_frozenReplies, {}))
                queueReply(reply);
            readIncoming();
        });
    }
    return true;
}

void SimConnection::readIncoming()
{
    if (WaitForThaw())
        return;  // Qt keeps the bytes; they count as still on their way
    // Sensor and silent connections still read everything, which keeps the socket drained, but
    // never feed the splitter.
    const bool dropAll = m_role == ConnectionRole::Sensor || m_session.options.faults.silent;
    std::size_t dropped = 0;
    // Read in bounded pieces and judge each at once: the splitter keeps at most
    // the start of one command, so a flood costs time, never memory.
    while (!m_finished && m_socket->bytesAvailable() > 0) {
        const QByteArray bytes = m_socket->read(kReadChunk);
        if (bytes.isEmpty())
            break;
        // Counted before any dropping, so bytesReceived includes dropped bytes.
        m_session.counters.bytesReceived += static_cast<std::uint64_t>(bytes.size());
        if (dropAll) {
            dropped += static_cast<std::size_t>(bytes.size());
            continue;
        }
        SplitResult split =
            m_splitter.Feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        dropped += split.droppedBytes;
        for (const SimCommand& command : split.commands)
            takeCommand(command);
    }
    if (dropped > 0)
        emit note(m_id, QStringLiteral("ignored %1 bytes").arg(dropped));
}

void SimConnection::takeCommand(const SimCommand& command)
{
    // Sensor connections never get here because their bytes are dropped, so only Undecided turns
    // into Relay.
    if (m_role == ConnectionRole::Undecided) {
        m_role = ConnectionRole::Relay;
        emit note(m_id, QStringLiteral("is a relay connection from now on: no more frames"));
    }
    const std::chrono::milliseconds latency = m_session.options.latency;
    // Without latency the command is handled inside this readIncoming call.
    if (latency.count() == 0) {
        handleCommand(command);
        return;
    }
    // Timers of equal length fire in the order they were started, so the
    // commands keep their order.
    QTimer::singleShot(latency, this, [this, command] {
        if (!m_finished)
            handleCommand(command);
    });
}

void SimConnection::handleCommand(const SimCommand& command)
{
    // Counted even when no reply follows. The relays are shared, so a change made here is seen by
    // every connection.
    ++m_session.counters.commandsHandled;
    emit commandReceived(m_id, QByteArray::fromStdString(command.text));
    const std::optional<std::string> reply = m_session.relays.Apply(command);
    if (!reply) {
        emit note(m_id, QStringLiteral("no such relay: no reply"));
        return;
    }
    const std::chrono::milliseconds hold = m_session.options.holdReplies;
    if (hold.count() == 0) {
        queueReply(QByteArray::fromStdString(*reply));
        return;
    }
    // Equal timers fire in the order they were started: the replies keep theirs.
    QTimer::singleShot(hold, this, [this, text = QByteArray::fromStdString(*reply)] {
        if (!m_finished)
            queueReply(text);
    });
}

void SimConnection::queueReply(const QByteArray& reply)
{
    // Freeze comes first: a frozen reply is stored and meets the backlog check only when it is
    // queued again at thaw.
    if (WaitForThaw()) {
        m_frozenReplies.push_back(reply);
        return;
    }
    if (PeerIsBehind()) {
        emit note(m_id, QStringLiteral("reply dropped: the peer is not reading"));
        return;
    }
    if (!m_session.options.faults.glueReplies) {
        sendReplies({reply});
        return;
    }
    // First reply is held; a second within 100 ms is glued to it and both leave; a third starts a
    // new hold.
    if (m_heldReply.isEmpty()) {
        m_heldReply = reply;
        m_glueTimer.start();
        return;
    }
    m_glueTimer.stop();
    const QList<QByteArray> pair{std::exchange(m_heldReply, {}), reply};
    injectFault(QStringLiteral("two replies glued into one write"));
    sendReplies(pair);
}

void SimConnection::sendHeldReply()
{
    // No partner came in time: the held reply goes out alone.
    if (!m_heldReply.isEmpty())
        sendReplies({std::exchange(m_heldReply, {})});
}

void SimConnection::sendReplies(const QList<QByteArray>& replies)
{
    // Glue was already counted in queueReply, so a glued pair that is also split counts two
    // faults.
    const ReplyShape shape = ReplyShapeFor(m_session.options.faults);
    m_sendQueue.Push(ShapeReplies(replies, shape, m_session.options.messageGap));
    if (shape != ReplyShape::Whole)
        injectFault(ShapeName(shape));
}

void SimConnection::closeByFault()
{
    injectFault(QStringLiteral("close"));
    // disconnectFromHost may finish at once when nothing is pending; then no later signal is
    // relied on, and finish is called here.
    m_socket->disconnectFromHost();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        finish();
}

void SimConnection::resetByFault()
{
    injectFault(QStringLiteral("reset"));
    AbortWithReset(*m_socket);
    // finish ignores repeat calls, so a disconnected signal from the abort does no harm.
    finish();
}

void SimConnection::onWritten(const OutgoingChunk& chunk)
{
    // Counters grow only when bytes are actually written, not when they are queued.
    for (const QByteArray& reply : chunk.completedReplies) {
        ++m_session.counters.repliesSent;
        emit replySent(m_id, reply);
    }
    if (chunk.frame) {
        ++m_session.counters.framesSent;
        emit sensorFrameSent(m_id, *chunk.frame);
    }
}

void SimConnection::injectFault(const QString& fault)
{
    ++m_session.counters.faultsInjected;
    emit faultInjected(m_id, fault);
}

bool SimConnection::PeerIsBehind() const
{
    // For example, 70000 unsent bytes exceed the 64 KiB limit, so frames, garbage and replies are
    // all refused until the peer reads.
    return m_sendQueue.PendingBytes() > kMaxUnsentBytes;
}

QByteArray SimConnection::RandomBytes(std::size_t count)
{
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray bytes(static_cast<qsizetype>(count), '\0');
    // Each byte is uniform over 0 to 255, drawn from the shared fault generator.
    for (char& c : bytes)
        c = static_cast<char>(byte(m_session.faultRandom));
    return bytes;
}

void SimConnection::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // A held reply is never sent once the connection ends.
    m_glueTimer.stop();
    emit finished(m_id);
}

}  // namespace homepanel::sim
