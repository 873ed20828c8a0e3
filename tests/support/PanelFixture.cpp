/*
 * Each test runs the real window in its own temporary working folder, which holds copies of the
 * lamp pictures and the INI the window is built from. SetUp fills the folder and switches into it,
 * and TearDown destroys the window and switches back. BuildPanel creates the window and its status
 * history. StartPanel adds showing and the first paint. StartConnectedPanel first starts both fake
 * controllers so their ports can go into the INI. The stall monitor is restarted after each
 * start-up step, so only later event-loop stalls count.
 */
#include "support/PanelFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include "link/ClientConnection.h"
#include "support/Wait.h"

namespace homepanel::test {

void PanelFixture::SetUp()
{
    // ASSERT_TRUE returns from SetUp on failure, so no copy is made and the working folder is left
    // unchanged.
    ASSERT_TRUE(m_workDir.isValid());
    const QDir lamps(QStringLiteral(LAMP_DIR));
    for (const QString& name : lamps.entryList({QStringLiteral("light*.bmp")}, QDir::Files))
        ASSERT_TRUE(QFile::copy(lamps.filePath(name), m_workDir.filePath(name))) << name.toStdString();
    // Remembered before the switch so TearDown can restore it; the window reads its files relative
    // to this folder.
    m_previousDir = QDir::currentPath();
    QDir::setCurrent(m_workDir.path());
}

void PanelFixture::TearDown()
{
    // The history goes first because it listens to the window's status bar, then the window
    // itself, all while the temporary folder still exists.
    m_history.reset();
    m_form.reset();
    QDir::setCurrent(m_previousDir);
}

std::string PanelFixture::WriteIni(const QString& text)
{
    // The file name is always the same, so a second call truncates and rewrites the same file.
    const QString path = m_workDir.filePath(QStringLiteral("panel.INI"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    return path.toStdString();
}

QString PanelFixture::EndpointIni(quint16 relayPort, quint16 sensorPort)
{
    // The relay port goes into Port and the sensor port into COL_Port: EndpointIni(5000, 5001)
    // gives Port=5000 and COL_Port=5001.
    return QStringLiteral("[NetWork_Config]\nIP=127.0.0.1\nPort=%1\nCOL_IP=127.0.0.1\nCOL_Port=%2\n")
        .arg(relayPort)
        .arg(sensorPort);
}

TForm1& PanelFixture::BuildPanel(const std::string& iniPath)
{
    m_form = std::make_unique<TForm1>(iniPath);
    m_history = std::make_unique<StatusHistory>(m_form->StatusBar1());
    // Building the window is start-up work, so it is not counted as a stall.
    m_stalls.Restart();
    return *m_form;
}

TForm1& PanelFixture::StartPanel(const std::string& iniPath)
{
    BuildPanel(iniPath);
    m_form->show();
    // The first paint loads fonts and styles once per process; like the
    // building of the window it is start-up work, not a stalled event loop.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
    QCoreApplication::processEvents();
    m_stalls.Restart();
    return *m_form;
}

TForm1& PanelFixture::StartConnectedPanel()
{
    // The controllers listen first because their ports are known only after that and must be
    // written into the INI.
    EXPECT_TRUE(m_relayController.Listen());
    EXPECT_TRUE(m_sensorController.Listen());
    TForm1& form = StartPanel(WriteIni(EndpointIni(m_relayController.Port(), m_sensorController.Port())));
    // Both sides must agree: each window connection is established and each controller counts
    // exactly one connection, so a duplicate or repeated connect fails the wait.
    EXPECT_TRUE(WaitFor([&] {
        return form.RelayConnection()->IsEstablished() && form.SensorConnection()->IsEstablished() &&
               m_relayController.ConnectionCount() == 1 && m_sensorController.ConnectionCount() == 1;
    }));
    return form;
}

}  // namespace homepanel::test
