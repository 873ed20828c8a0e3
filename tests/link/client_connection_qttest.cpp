/*
 * These tests exercise ClientConnection against real loopback TCP peers in the same process,
 * recording every signal it emits as a string in m_events. Alongside each event they record
 * whether the connection called itself established at that moment. Conditions are awaited with
 * WaitFor, and pending events are flushed with processEvents before event lists are compared, so a
 * trailing extra event would show up as a mismatch. Parametrized suites cover the event order of a
 * single attempt for each kind of target and the silence of destruction in each phase.
 * StalledListener keeps an attempt in the connecting phase by filling a zero-backlog accept queue.
 */
#include "link/ClientConnection.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/SocketReset.h"
#include "support/SocketWait.h"
#include "support/Wait.h"

namespace homepanel {
namespace {

using homepanel::test::WaitFor;
using Events = std::vector<std::string>;

// An empty label: QUrl::toAce refuses it, so the resolver rejects the name
// without asking any server.
const QString kUnresolvableName = QStringLiteral("no..such.host");
// TCP to a broadcast address is refused by the local stack inside connect().
const QString kRefusedAtOnceAddress = QStringLiteral("255.255.255.255");
// Used only after a stalled listener is released, where the held attempt may take longer to
// complete than the default deadline allows.
constexpr std::chrono::milliseconds kSlowHandshakeDeadline{15000};

// Turns an error kind into the string used in the expected event lists; a value outside the
// enumerators gives "error(?)".
std::string KindName(SocketErrorKind kind)
{
    switch (kind) {
    case SocketErrorKind::Resolution: return "error(Resolution)";
    case SocketErrorKind::Connect: return "error(Connect)";
    case SocketErrorKind::Send: return "error(Send)";
    case SocketErrorKind::Receive: return "error(Receive)";
    case SocketErrorKind::General: return "error(General)";
    }
    return "error(?)";
}

// Runs the event loop until the resolver has answered a lookup of 127.0.0.1
// made now. Qt answers lookups of one name in the order they were made, so
// every earlier lookup of that address has been answered by then.
bool DrainLookups()
{
    // The callback is tied to context, so if the wait times out and this function returns, the
    // lambda can no longer write to the local flag.
    bool answered = false;
    QObject context;
    QHostInfo::lookupHost(QStringLiteral("127.0.0.1"), &context, [&answered](const QHostInfo&) { answered = true; });
    return WaitFor([&] { return answered; });
}

void DeleteReleasedSockets()
{
    // Delivers pending deferred deletions, so objects scheduled with deleteLater are gone before
    // findChildren counts sockets.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A listener whose accept queue is full: a further connection request gets
// no answer until Release(), so an attempt on it stays connecting.
class StalledListener {
public:
    // With a backlog of zero, the filler's connection occupies the queue. Returns false if
    // listening fails or the filler never connects.
    bool Start()
    {
        m_server.setListenBacklogSize(0);
        if (!m_server.listen(QHostAddress(QHostAddress::LocalHost), 0))
            return false;
        // Paused before the filler connects, so the filler stays queued instead of being accepted
        // and freeing the slot.
        m_server.pauseAccepting();
        m_filler.connectToHost(QHostAddress(QHostAddress::LocalHost), m_server.serverPort());
        return WaitFor([this] { return m_filler.state() == QAbstractSocket::ConnectedState; });
    }
    quint16 Port() const { return m_server.serverPort(); }
    // Resuming lets the server accept the filler and the waiting attempt, so that attempt can
    // complete.
    void Release() { m_server.resumeAccepting(); }
    // The accepted connection that is not the filler, once there is one.
    QTcpSocket* Other()
    {
        // Pending connections are moved into m_accepted, so later calls still find a socket that
        // an earlier call took out. The filler's accepted end is recognised because its peer port
        // equals the filler's local port.
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            m_accepted.push_back(socket);
        for (QTcpSocket* socket : m_accepted)
            if (socket->peerPort() != m_filler.localPort())
                return socket;
        return nullptr;
    }

private:
    QTcpServer m_server;
    QTcpSocket m_filler;
    // Accepted sockets, kept after nextPendingConnection has handed them out; the server is their
    // parent.
    std::vector<QTcpSocket*> m_accepted;
};

class ClientConnectionTest : public testing::Test {
protected:
    // The server listens on an ephemeral loopback port, and every accepted peer is collected so
    // Peer() can return the newest one.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.listen(QHostAddress(QHostAddress::LocalHost), 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* peer = m_server.nextPendingConnection())
                m_peers.push_back(peer);
        });
        // Recording starts before any test calls Open, so the first signal is captured.
        Record(*m_connection);
    }

    void Record(ClientConnection& connection)
    {
        // Each signal stores its event together with IsEstablished at that moment, keeping both
        // vectors the same length.
        auto seen = [this, &connection](std::string event) {
            m_events.push_back(std::move(event));
            m_establishedAtEvent.push_back(connection.IsEstablished());
        };
        QObject::connect(&connection, &ClientConnection::connecting, [seen] { seen("connecting"); });
        QObject::connect(&connection, &ClientConnection::connected, [seen] { seen("connected"); });
        QObject::connect(&connection, &ClientConnection::disconnected, [seen] { seen("disconnected"); });
        QObject::connect(&connection, &ClientConnection::errorOccurred,
                         [seen](SocketErrorKind kind) { seen(KindName(kind)); });
        QObject::connect(&connection, &ClientConnection::readyRead, [this] { ++m_readyReads; });
    }

    // Only sets the target; nothing happens until Open.
    void Aim(const QString& host, quint16 port)
    {
        m_connection->SetHost(host);
        m_connection->SetPort(port);
    }
    void AimAtServer() { Aim(QStringLiteral("127.0.0.1"), m_server.serverPort()); }

    // Succeeds once at least count events exist, without proving that no more follow. Tests
    // therefore flush events and then compare the whole list.
    bool WaitForEvents(std::size_t count, std::chrono::milliseconds deadline = test::kDefaultDeadline)
    {
        return WaitFor([&] { return m_events.size() >= count; }, deadline);
    }

    // Opens to the server and waits until both ends see the connection.
    void Establish()
    {
        AimAtServer();
        m_connection->Open();
        // Both sides are awaited because the client may report established before the server's
        // handler has stored the peer, and Peer() needs that entry.
        ASSERT_TRUE(WaitFor([this] { return m_connection->IsEstablished() && !m_peers.empty(); }));
        ASSERT_EQ(m_events, (Events{"connecting", "connected"}));
    }

    // The newest accepted peer; valid only once m_peers is not empty.
    QTcpSocket* Peer() { return m_peers.back(); }

    // Ends the peer's side with a reset instead of an orderly close.
    void ResetFromPeer() { AbortWithReset(*Peer()); }

    // If count bytes never arrive, whatever is there is returned so the comparison fails and shows
    // it. Otherwise one more pass of events lets any extra bytes arrive and break equality.
    static QByteArray ReadExactly(QTcpSocket* socket, qint64 count)
    {
        if (!WaitFor([&] { return socket->bytesAvailable() >= count; }))
            return socket->readAll();
        QCoreApplication::processEvents();  // anything sent after them arrives too
        return socket->readAll();
    }

    Events m_events;
    // Runs parallel to m_events: entry i is IsEstablished at event i.
    std::vector<bool> m_establishedAtEvent;
    int m_readyReads = 0;
    QTcpServer m_server;
    std::vector<QTcpSocket*> m_peers;  // children of m_server
    // Declared last, so it is destroyed before the server and the vectors its recording lambdas
    // write to. As a unique_ptr it can also be destroyed mid-test by DestructionTest.
    std::unique_ptr<ClientConnection> m_connection = std::make_unique<ClientConnection>();
};

// ------------------------------------------------------------ event orders

enum class Target { Listening, JustFreedPort, RefusedAtOnce, UnresolvableName, EmptyHost };

struct OrderCase {
    const char* name;
    Target target;
    Events expected;
};

void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class EventOrderTest : public ClientConnectionTest, public testing::WithParamInterface<OrderCase> {
protected:
    // Each target takes the attempt down one path; the port matters only where the address can be
    // reached.
    void AimAt(Target target)
    {
        switch (target) {
        case Target::Listening: AimAtServer(); break;
        // The temporary server is destroyed when this block ends, so its port was just closed and
        // the connect is refused.
        case Target::JustFreedPort: {
            QTcpServer freed;
            ASSERT_TRUE(freed.listen(QHostAddress(QHostAddress::LocalHost), 0));
            Aim(QStringLiteral("127.0.0.1"), freed.serverPort());
            break;
        }
        case Target::RefusedAtOnce: Aim(kRefusedAtOnceAddress, m_server.serverPort()); break;
        case Target::UnresolvableName:
            // Guards the premise that this name fails in the resolver itself, so the case never
            // depends on a DNS server.
            ASSERT_TRUE(QUrl::toAce(kUnresolvableName).isEmpty()) << "the name must fail without a query";
            Aim(kUnresolvableName, m_server.serverPort());
            break;
        case Target::EmptyHost: Aim(QString(), m_server.serverPort()); break;
        }
    }
};

TEST_P(EventOrderTest, ReportsTheAttemptInTheOrderOfTheTable)
{
    const OrderCase& c = GetParam();
    AimAt(c.target);

    m_connection->Open();
    // Only an empty host is answered inside Open; everything else, a dotted
    // address included, goes through the event loop.
    EXPECT_EQ(m_events, c.target == Target::EmptyHost ? c.expected : Events{});

    ASSERT_TRUE(WaitForEvents(c.expected.size())) << "events so far: " << m_events.size();
    QCoreApplication::processEvents();  // whatever would follow in the same burst
    EXPECT_EQ(m_events, c.expected);

    // Only a listening target ends established; every other target must leave the connection
    // closed.
    const bool established = c.target == Target::Listening;
    EXPECT_EQ(m_connection->IsEstablished(), established);
    DeleteReleasedSockets();
    if (established) {
        // "connecting" comes while not established and "connected" after the state has changed, so
        // a slot sees the new state.
        EXPECT_EQ(m_establishedAtEvent, (std::vector<bool>{false, true}));
    } else {
        // Deferred deletions were just delivered, so any socket still a child here was not
        // released by the failed attempt.
        EXPECT_TRUE(m_connection->findChildren<QTcpSocket*>().isEmpty()) << "a failed attempt kept its socket";
    }
}

// Failures to connect report "connecting" then the error, with no "disconnected". Resolution
// failures report the error then "disconnected", with no "connecting".
INSTANTIATE_TEST_SUITE_P(
    Attempts, EventOrderTest,
    testing::Values(OrderCase{"Established", Target::Listening, {"connecting", "connected"}},
                    OrderCase{"Refused", Target::JustFreedPort, {"connecting", "error(Connect)"}},
                    OrderCase{"RefusedAtOnce", Target::RefusedAtOnce, {"connecting", "error(Connect)"}},
                    OrderCase{"Unresolvable", Target::UnresolvableName, {"error(Resolution)", "disconnected"}},
                    OrderCase{"EmptyHost", Target::EmptyHost, {"error(Resolution)", "disconnected"}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Open must throw on a std::thread that has no Qt event loop, and the connection, made and
// destroyed there, must stay unestablished.
TEST_F(ClientConnectionTest, OpenOnAThreadWithoutEventLoopThrowsAndChangesNothing)
{
    bool threw = false;
    bool established = true;
    std::thread([&] {
        ClientConnection connection;
        connection.SetHost(QStringLiteral("127.0.0.1"));
        try {
            connection.Open();
        } catch (const std::exception&) {
            threw = true;
        }
        established = connection.IsEstablished();
    }).join();
    EXPECT_TRUE(threw);
    EXPECT_FALSE(established);
}

// ------------------------------------------------------------ replacing attempts

TEST_F(ClientConnectionTest, OpenWhileResolvingReplacesTheAttemptAndSilencesTheOldOne)
{
    // The second Open replaces the pending lookup; the expected list has one "connecting", so the
    // replaced lookup's answer must add nothing.
    AimAtServer();
    m_connection->Open();
    m_connection->Open();
    ASSERT_TRUE(WaitFor([this] { return m_connection->IsEstablished(); }));
    ASSERT_TRUE(DrainLookups());  // the replaced lookup has answered by now
    // Delivers anything the drained lookup queued before the comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_events, (Events{"connecting", "connected"}));
}

TEST_F(ClientConnectionTest, OpenWhileConnectingReplacesTheAttemptAndReleasesItsSocket)
{
    // The first attempt stalls in connecting, and the second, aimed at the live server, replaces
    // it. That gives two "connecting" events and a single socket child left once deferred
    // deletions run.
    StalledListener stalled;
    ASSERT_TRUE(stalled.Start());
    Aim(QStringLiteral("127.0.0.1"), stalled.Port());
    m_connection->Open();
    ASSERT_TRUE(WaitForEvents(1));

    AimAtServer();
    m_connection->Open();
    ASSERT_TRUE(WaitFor([this] { return m_connection->IsEstablished(); }));
    DeleteReleasedSockets();
    EXPECT_EQ(m_events, (Events{"connecting", "connecting", "connected"}));
    EXPECT_EQ(m_connection->findChildren<QTcpSocket*>().size(), 1);
}

// ------------------------------------------------------------ sending

TEST_F(ClientConnectionTest, SendBeforeEstablishedPutsNothingOnTheWireEvenAfterwards)
{
    StalledListener stalled;
    ASSERT_TRUE(stalled.Start());
    Aim(QStringLiteral("127.0.0.1"), stalled.Port());

    // Sends in the closed, resolving and connecting phases return 0 and must not be kept: if they
    // were, their bytes would reach the peer ahead of "LATE" and the final equality would fail.
    EXPECT_EQ(m_connection->SendText("CLOSED"), 0);
    m_connection->Open();
    EXPECT_EQ(m_connection->SendText("RESOLVING"), 0);
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(m_connection->SendText("CONNECTING"), 0);

    stalled.Release();
    ASSERT_TRUE(WaitFor([this] { return m_connection->IsEstablished(); }, kSlowHandshakeDeadline));
    // The return value is the byte count, 4 for "LATE".
    EXPECT_EQ(m_connection->SendText("LATE"), 4);
    ASSERT_TRUE(WaitFor([&] { return stalled.Other() != nullptr; }));
    EXPECT_EQ(ReadExactly(stalled.Other(), 4), QByteArray("LATE"));
}

TEST_F(ClientConnectionTest, SendPutsExactlyTheBytesOnTheWireBackToBack)
{
    Establish();
    // 18 plus 17 is 35 bytes, which the peer must read joined with nothing between them.
    EXPECT_EQ(m_connection->SendText("RELAY-KEY-255,10,1"), 18);
    EXPECT_EQ(m_connection->SendText("RELAY-AON-255,1,1"), 17);
    EXPECT_EQ(ReadExactly(Peer(), 35), QByteArray("RELAY-KEY-255,10,1RELAY-AON-255,1,1"));
}

TEST_F(ClientConnectionTest, SendThatTheTransportRefusesReportsAndCloses)
{
    Establish();
    // The connection's socket is found as its child, so its descriptor can be polled directly.
    QTcpSocket* socket = m_connection->findChild<QTcpSocket*>();
    ASSERT_NE(socket, nullptr);
    ResetFromPeer();
    // Wait for the reset below the event loop, so the send meets it first.
    ASSERT_TRUE(test::WaitReadableBelowQt(socket->socketDescriptor(), test::kDefaultDeadline));

    // The failed send returns 0 and emits "error(Send)" then "disconnected" before SendText
    // returns, since no events are processed before the list is checked.
    EXPECT_EQ(m_connection->SendText("RELAY-STATE-255"), 0);
    EXPECT_EQ(m_events, (Events{"connecting", "connected", "error(Send)", "disconnected"}));
    EXPECT_FALSE(m_connection->IsEstablished());
}

// ------------------------------------------------------------ receiving

TEST_F(ClientConnectionTest, ReceivesExactlyTheWaitingBytes)
{
    Establish();
    const QByteArray reply("RELAY-KEY-255,5,1,OK\r\n");
    Peer()->write(reply);
    // The reply is 22 bytes; the wait ends once ReceiveLength reports all of them.
    ASSERT_TRUE(WaitFor([&] { return m_connection->ReceiveLength() == reply.size(); }));
    EXPECT_GE(m_readyReads, 1);
    // ReceiveText returns everything waiting and leaves nothing behind.
    EXPECT_EQ(m_connection->ReceiveText(), reply.toStdString());
    EXPECT_EQ(m_connection->ReceiveLength(), 0);

    // Bytes 0 to 299 wrap through char, so the batch includes zero bytes and shows the data is
    // handled as binary, not text.
    QByteArray batch(300, '\0');
    for (int i = 0; i < batch.size(); ++i)
        batch[i] = static_cast<char>(i);
    Peer()->write(batch);
    ASSERT_TRUE(WaitFor([&] { return m_connection->ReceiveLength() == batch.size(); }));
    char buffer[256] = {};
    // ReceiveBuf fills at most the buffer's 256 bytes, so 300 minus 256 leaves 44 for
    // DiscardWaiting to report and drop.
    ASSERT_EQ(m_connection->ReceiveBuf(buffer, sizeof buffer), 256);
    EXPECT_EQ(QByteArray(buffer, sizeof buffer), batch.left(256));
    EXPECT_EQ(m_connection->DiscardWaiting(), 44);
    EXPECT_EQ(m_connection->ReceiveLength(), 0);
}

TEST_F(ClientConnectionTest, NothingIsReceivedWhenNotEstablished)
{
    // Never connected: every receive call returns zero or empty rather than failing.
    char buffer[8] = {};
    EXPECT_EQ(m_connection->ReceiveLength(), 0);
    EXPECT_EQ(m_connection->ReceiveText(), "");
    EXPECT_EQ(m_connection->ReceiveBuf(buffer, sizeof buffer), 0);
    EXPECT_EQ(m_connection->DiscardWaiting(), 0);
}

// ------------------------------------------------------------ endings

TEST_F(ClientConnectionTest, PeerCloseIsADisconnectWithoutError)
{
    // An orderly close from the peer ends with "disconnected" and no error, and the flag recorded
    // at that event is already false.
    Establish();
    Peer()->disconnectFromHost();
    ASSERT_TRUE(WaitForEvents(3));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_events, (Events{"connecting", "connected", "disconnected"}));
    EXPECT_FALSE(m_establishedAtEvent.back());
    EXPECT_FALSE(m_connection->IsEstablished());
}

// On Linux a reset adds "error(Receive)" before "disconnected"; other systems only check that the
// connection ended. The host and port are kept, so a plain Open reconnects.
TEST_F(ClientConnectionTest, PeerResetEndsTheConnectionSoTheNextTickReopensIt)
{
    Establish();
    ResetFromPeer();
    ASSERT_TRUE(WaitFor([this] { return !m_events.empty() && m_events.back() == "disconnected"; }));
    QCoreApplication::processEvents();
#ifdef Q_OS_LINUX
    EXPECT_EQ(m_events, (Events{"connecting", "connected", "error(Receive)", "disconnected"}));
#endif
    EXPECT_FALSE(m_connection->IsEstablished());

    m_connection->Open();
    ASSERT_TRUE(WaitFor([this] { return m_connection->IsEstablished(); }));
}

TEST_F(ClientConnectionTest, CloseDisconnectsBeforeReturningExactlyOnceAndDropsWaitingBytes)
{
    Establish();
    Peer()->write("RELAY-AON-255,1,1,OK");
    ASSERT_TRUE(WaitFor([this] { return m_connection->ReceiveLength() > 0; }));

    // Close emits "disconnected" before it returns, since no events are processed before the
    // check, and the 20 waiting bytes are dropped with it.
    m_connection->Close();
    EXPECT_EQ(m_events, (Events{"connecting", "connected", "disconnected"}));
    EXPECT_FALSE(m_connection->IsEstablished());
    EXPECT_EQ(m_connection->ReceiveLength(), 0);
    EXPECT_EQ(m_connection->ReceiveText(), "");

    ASSERT_TRUE(WaitFor([this] { return Peer()->state() == QAbstractSocket::UnconnectedState; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_events.size(), 3U);
    // After the peer has seen the close, a second Close adds no event.
    m_connection->Close();
    EXPECT_EQ(m_events.size(), 3U);
}

// Close during resolving does not cancel the attempt: it still connects and reports normally.
TEST_F(ClientConnectionTest, CloseLeavesAPendingAttemptAlone)
{
    AimAtServer();
    m_connection->Open();
    m_connection->Close();
    ASSERT_TRUE(WaitFor([this] { return m_connection->IsEstablished(); }));
    EXPECT_EQ(m_events, (Events{"connecting", "connected"}));
}

// ------------------------------------------------------------ destruction

enum class Phase { Resolving, Connecting, Established };

std::string PhaseName(Phase phase)
{
    switch (phase) {
    case Phase::Resolving: return "Resolving";
    case Phase::Connecting: return "Connecting";
    case Phase::Established: return "Established";
    }
    return "Unknown";
}

void PrintTo(Phase phase, std::ostream* os)
{
    *os << PhaseName(phase);
}

class DestructionTest : public ClientConnectionTest, public testing::WithParamInterface<Phase> {};

TEST_P(DestructionTest, DestroyingALiveConnectionIsSilent)
{
    // Declared outside the switch, so in the Connecting case it still exists when the connection
    // is destroyed.
    StalledListener stalled;
    switch (GetParam()) {
    case Phase::Resolving:
        AimAtServer();
        m_connection->Open();
        break;
    case Phase::Connecting:
        ASSERT_TRUE(stalled.Start());
        Aim(QStringLiteral("127.0.0.1"), stalled.Port());
        m_connection->Open();
        ASSERT_TRUE(WaitForEvents(1));
        break;
    case Phase::Established: Establish(); break;
    }
    const Events before = m_events;

    // Destroying the connection in any phase must emit nothing, both during the reset and later,
    // when the lookup answers or the peer sees the close.
    m_connection.reset();
    EXPECT_EQ(m_events, before);
    // Let whatever was under way answer: the lookup, or the peer's end.
    ASSERT_TRUE(DrainLookups());
    if (GetParam() == Phase::Established) {
        // Only an established connection has a peer whose end must be seen closing.
        ASSERT_TRUE(WaitFor([this] { return Peer()->state() == QAbstractSocket::UnconnectedState; }));
    }
    EXPECT_EQ(m_events, before);
}

// Each test is named after its phase, using PhaseName.
INSTANTIATE_TEST_SUITE_P(WindowClosing, DestructionTest,
                         testing::Values(Phase::Resolving, Phase::Connecting, Phase::Established),
                         [](const testing::TestParamInfo<Phase>& info) { return PhaseName(info.param); });

}  // namespace
}  // namespace homepanel
