// Relay buttons, acknowledgements and state reports through the real window
// and a controller played on loopback.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "link/ClientConnection.h"
#include "support/MessageBoxCatcher.h"
#include "support/PanelFixture.h"
#include "support/Wait.h"
#include "widgets/Controls.h"

namespace homepanel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStateQuery = "RELAY-STATE-255";

class RelayControl : public PanelFixture {
protected:
    // A connected panel whose one-shot state query has gone out, so that what
    // the controller receives from here on comes from the test's actions.
    TForm1& StartQuietPanel()
    {
        TForm1& form = StartConnectedPanel();
        auto* timer2 = form.findChild<QTimer*>("Timer2");
        EXPECT_TRUE(WaitFor([&] { return !timer2->isActive(); }));
        // One query from the connect, one from Timer2, both on their way.
        EXPECT_TRUE(WaitFor([&] { return m_relayController.AllReceived() == QByteArray(kStateQuery) + kStateQuery; }));
        m_sentBefore = m_relayController.AllReceived().size();
        return form;
    }

    QByteArray SentSinceStart() const { return m_relayController.AllReceived().mid(m_sentBefore); }

    std::vector<int> LitRelays() const
    {
        std::vector<int> lit;
        for (int relay = 1; relay <= 32; ++relay)
            if (m_form->RelayButton(relay)->HasGlyph())
                lit.push_back(relay);
        return lit;
    }

    // Sends a reply and waits until panel 1 shows the expected text.
    void Reply(const QByteArray& reply, const QString& expectedStatus)
    {
        m_form->StatusBar1()->SetPanelText(1, {});
        m_relayController.Send(reply);
        EXPECT_TRUE(WaitFor([&] { return m_form->StatusPanelText(1) == expectedStatus; })) << reply.toStdString();
    }

    // Sends bytes and waits until the panel has handled them in a read event
    // of their own, so that no two sends are glued into one text.
    void SendAlone(const QByteArray& bytes)
    {
        QSignalSpy reads(m_form->RelayConnection(), &ClientConnection::readyRead);
        m_relayController.Send(bytes);
        EXPECT_TRUE(WaitFor([&] { return reads.size() >= 1 && m_form->RelayConnection()->ReceiveLength() == 0; }));
    }

    qsizetype m_sentBefore = 0;
};

TEST_F(RelayControl, ButtonsPutExactlyTheirCommandOnTheWire)
{
    TForm1& form = StartQuietPanel();
    QTest::mouseClick(form.RelayButton(10), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return SentSinceStart() == "RELAY-KEY-255,10,1"; }));
    QTest::mouseClick(form.RelayButton(3), Qt::LeftButton);
    auto* allOn = Child<QPushButton>("Button1");
    QTest::mouseClick(allOn, Qt::LeftButton);
    QTest::mouseClick(allOn, Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>("Button2"), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] {
        return SentSinceStart() ==
               "RELAY-KEY-255,10,1RELAY-KEY-255,3,1RELAY-AON-255,1,1RELAY-AON-255,1,1RELAY-AOF-255,1,1";
    }));
    // A click never changes a lamp or a status text by itself.
    EXPECT_TRUE(LitRelays().empty());
    EXPECT_EQ(form.StatusPanelText(1), "Relay_Connect OK! ");
}

TEST_F(RelayControl, StateQueryGoesOutOnConnectAndOnceAboutASecondAfterStart)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    StartQuietPanel();
    EXPECT_GE(sinceStart.elapsed(), 900);
    // Timer2 is off for good: a click is the next thing on the wire.
    QTest::mouseClick(m_form->RelayButton(1), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return SentSinceStart() == "RELAY-KEY-255,1,1"; }));
}

TEST_F(RelayControl, ClickWhileDisconnectedSendsNothingEvenAfterReconnecting)
{
    TForm1& form = StartQuietPanel();
    const quint16 port = m_relayController.Port();
    m_relayController.StopListening();
    m_relayController.CloseAll();
    ASSERT_TRUE(WaitFor([&] { return !form.RelayConnection()->IsEstablished(); }));
    QTest::mouseClick(form.RelayButton(5), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton);
    EXPECT_EQ(form.StatusPanelText(1), "DisConnected!");

    ASSERT_TRUE(m_relayController.Listen(port));
    ASSERT_TRUE(WaitFor([&] { return m_relayController.ConnectionCount() == 2; }, 7s));
    // The new connection gets the state query of the reconnect, and no click.
    ASSERT_TRUE(WaitFor([&] { return m_relayController.Received(1) == kStateQuery; }));
    EXPECT_FALSE(m_relayController.AllReceived().contains("RELAY-KEY"));
    EXPECT_FALSE(m_relayController.AllReceived().contains("RELAY-AON"));
}

TEST_F(RelayControl, AcknowledgementsLightAndClearTheirLampAfterShowingTheirText)
{
    StartQuietPanel();
    Reply("RELAY-KEY-255,5,1,OK", "Relay-5 ON OK!");
    EXPECT_EQ(LitRelays(), std::vector<int>{5});
    Reply("RELAY-SET-255,10,1,OK\r\n", "Relay-10 ON OK!");
    EXPECT_EQ(LitRelays(), (std::vector<int>{5, 10}));
    Reply("RELAY-SET-255,5,0,OK", "Relay-5 OFF OK!");
    EXPECT_EQ(LitRelays(), std::vector<int>{10});
    Reply("RELAY-AON-255,1,1,OK", "ALL RELAY in ON!");
    EXPECT_EQ(LitRelays().size(), 32u);
    Reply("RELAY-AOF-255,1,1,OK", "ALL RELAY in OFF!");
    EXPECT_TRUE(LitRelays().empty());
}

TEST_F(RelayControl, UnrecognisedTextChangesNothing)
{
    TForm1& form = StartQuietPanel();
    for (const char* text : {"relay-key-255,5,1,OK", "\r\nRELAY-KEY-255,5,1,OK", "RELAY-KEY-255,05,1,OK",
                             "RELAY-KEY-255,33,1,OK", "RELAY-KEY-255,5,1"})
        SendAlone(text);
    Reply("RELAY-KEY-255,7,0,OK", "Relay-7 OFF OK!");
    EXPECT_TRUE(LitRelays().empty());
    EXPECT_EQ(form.StatusPanelText(1), "Relay-7 OFF OK!");
}

TEST_F(RelayControl, StateReportSetsAllLampsAndShowsItsText)
{
    StartQuietPanel();
    Reply("RELAY-AON-255,1,1,OK", "ALL RELAY in ON!");
    Reply("RELAY-STATE-255,129,0,255,5,OK", "Read Relay State OK!");
    EXPECT_EQ(LitRelays(), (std::vector<int>{1, 3, 9, 10, 11, 12, 13, 14, 15, 16, 25, 32}));
}

TEST_F(RelayControl, BadStateReportFieldIsReportedAndChangesNoLamp)
{
    MessageBoxCatcher boxes;
    TForm1& form = StartQuietPanel();
    Reply("RELAY-KEY-255,2,1,OK", "Relay-2 ON OK!");
    m_relayController.Send("RELAY-STATE-255,1,2,a,4,OK");
    ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 1; }));
    EXPECT_EQ(boxes.Boxes()[0].text, "'a' is not a valid integer value.");
    EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(LitRelays(), std::vector<int>{2});
    EXPECT_EQ(form.StatusPanelText(1), "Relay-2 ON OK!");
    // The connection stays usable.
    Reply("RELAY-KEY-255,3,1,OK", "Relay-3 ON OK!");
    EXPECT_TRUE(form.RelayConnection()->IsEstablished());
}

TEST_F(RelayControl, MissingPictureStopsTheUpdatesAtItAndIsReported)
{
    MessageBoxCatcher boxes;
    TForm1& form = StartQuietPanel();
    ASSERT_TRUE(QFile::remove(QStringLiteral("light7.bmp")));
    m_relayController.Send("RELAY-AON-255,1,1,OK");
    ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 1; }));
    EXPECT_EQ(form.StatusPanelText(1), "ALL RELAY in ON!");
    EXPECT_EQ(LitRelays(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    const QString text = boxes.Boxes()[0].text;
    EXPECT_TRUE(text.contains(QDir::current().absoluteFilePath("light7.bmp"))) << text.toStdString();
    // The system's own reason, in its words ("No such file or directory" on Linux).
    QFile missing(QStringLiteral("light7.bmp"));
    ASSERT_FALSE(missing.open(QIODevice::ReadOnly));
    EXPECT_TRUE(text.contains(missing.errorString())) << text.toStdString();

    // A replaced file shows at the next lighting: pictures are never cached.
    ASSERT_TRUE(QFile::copy(QStringLiteral(LAMP_DIR "/light8.bmp"), QStringLiteral("light7.bmp")));
    Reply("RELAY-KEY-255,7,1,OK", "Relay-7 ON OK!");
    EXPECT_TRUE(form.RelayButton(7)->HasGlyph());
}

TEST_F(RelayControl, APictureThatIsNoBitmapIsReportedAndTheLampKeepsItsPicture)
{
    MessageBoxCatcher boxes;
    TForm1& form = StartQuietPanel();
    Reply("RELAY-KEY-255,6,1,OK", "Relay-6 ON OK!");
    const QIcon before = form.RelayButton(6)->icon();

    // A real PNG under the lamp's name: Qt could read it, but it is no bitmap.
    QImage png(8, 8, QImage::Format_RGB32);
    png.fill(Qt::blue);
    ASSERT_TRUE(QFile::remove(QStringLiteral("light6.bmp")));
    ASSERT_TRUE(png.save(QStringLiteral("light6.bmp"), "PNG"));
    m_relayController.Send("RELAY-KEY-255,6,1,OK");
    ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 1; }));
    const QString text = boxes.Boxes()[0].text;
    EXPECT_TRUE(text.contains(QDir::current().absoluteFilePath("light6.bmp"))) << text.toStdString();
    EXPECT_TRUE(text.contains("not a valid bitmap")) << text.toStdString();
    EXPECT_EQ(form.RelayButton(6)->icon().cacheKey(), before.cacheKey());
}

// The box quotes what the controller sent: a long field is cut inside the
// quotes so the closing words stay, and a NUL byte does not end the text.
TEST_F(RelayControl, ErrorBoxShowsTheWholeMessageOrCutsInsideTheQuotedField)
{
    MessageBoxCatcher boxes;
    StartQuietPanel();
    SendAlone("RELAY-STATE-255," + QByteArray(5000, '7') + "x,0,0,0,OK");
    ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 1; }));
    const QString cut = boxes.Boxes()[0].text;
    EXPECT_LE(cut.size(), 2000);
    EXPECT_TRUE(cut.startsWith("'7777")) << cut.left(20).toStdString();
    EXPECT_TRUE(cut.endsWith(QString(QChar(0x2026)) + "' is not a valid integer value."))
        << cut.right(40).toStdString();

    SendAlone(QByteArray("RELAY-STATE-255,1\0"
                         "2,0,0,0,OK",
                         28));
    ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 2; }));
    EXPECT_EQ(boxes.Boxes()[1].text, QString("'1") + QChar(0) + "2' is not a valid integer value.");
}

}  // namespace
}  // namespace homepanel::test
