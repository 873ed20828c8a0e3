// Start-up as a whole: a failing start shows one error box and never the
// window; an error escaping a handler is reported and the program goes on.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/ErrorReport.h"
#include "app/StartUp.h"
#include "app/TForm1.h"
#include "app/Theme.h"
#include "support/FakeController.h"
#include "support/MessageBoxCatcher.h"
#include "support/Wait.h"

namespace homepanel::test {
namespace {

std::string WriteIni(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("panel.INI"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path.toStdString();
}

bool AnyPanelWindowExists()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<TForm1*>(widget) != nullptr)
            return true;
    return false;
}

// Each case writes the same file name in one directory, and WriteOnly truncates it, so the
// previous case's settings never leak into the next.
TEST(StartUp, BadPortShowsOneErrorBoxAndNoWindow)
{
    struct Case {
        const char* name;
        QByteArray ini;
        QString message;
    };
    // With both Port and COL_Port bad, the single box reports the empty Port value, not COL_Port's
    // 'abc'; 70000 lies above 65535, the largest 16-bit port.
    const Case cases[] = {
        {"not an integer", "[NetWork_Config]\nCOL_Port=abc\n", "'abc' is not a valid integer value."},
        {"empty relay port", "[NetWork_Config]\nPort=\nCOL_Port=abc\n", "'' is not a valid integer value."},
        {"out of range", "[NetWork_Config]\nPort=70000\n", "'70000' is not a valid port number."},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBoxCatcher catcher;

        // A start that fails on its configuration still returns 0 from RunHomePanel.
        EXPECT_EQ(RunHomePanel(*qApp, WriteIni(dir, c.ini)), 0);

        ASSERT_EQ(catcher.Boxes().size(), 1u);
        EXPECT_EQ(catcher.Boxes()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(catcher.Boxes()[0].text, c.message);
        EXPECT_EQ(catcher.Boxes()[0].title, ApplicationTitleText());
        // otherVisibleWindows is recorded while the box is up, so the main window must not be
        // showing behind it.
        EXPECT_FALSE(catcher.Boxes()[0].otherVisibleWindows.contains("Form1"));
        // The window must not even exist hidden, since topLevelWidgets also lists widgets that are
        // not shown.
        EXPECT_FALSE(AnyPanelWindowExists());
    }
}

TEST(StartUp, ErrorEscapingAHandlerIsReportedAndTheProgramGoesOn)
{
    MessageBoxCatcher catcher;
    bool handlerFinished = false;
    // The throw skips the assignment after it, so handlerFinished stays false, which the test
    // checks below.
    QTimer::singleShot(0, qApp, Guarded([&] {
                           throw std::runtime_error("Disk on fire");
                           handlerFinished = true;
                       }));
    // One box at a time: the second error comes after the first box is closed.
    ASSERT_TRUE(WaitFor([&] { return catcher.Boxes().size() == 1 && QApplication::activeModalWidget() == nullptr; }));
    // Scheduled only after the first box has closed, so the two boxes are never up together.
    QTimer::singleShot(0, qApp, Guarded([] { throw std::runtime_error("Already punctuated!"); }));
    ASSERT_TRUE(WaitFor([&] { return catcher.Boxes().size() == 2; }));
    EXPECT_FALSE(handlerFinished);
    // A message without closing punctuation gains a full stop; one that already ends in '!' is
    // shown as it is.
    EXPECT_EQ(catcher.Boxes()[0].text, "Disk on fire.");
    EXPECT_EQ(catcher.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(catcher.Boxes()[1].text, "Already punctuated!");

    // The event loop still runs handlers afterwards.
    bool later = false;
    QTimer::singleShot(0, qApp, [&] { later = true; });
    EXPECT_TRUE(WaitFor([&] { return later; }));
}

TEST(StartUp, ThemeIsCompiledInAndAMissingOneIsReported)
{
    QApplication& app = *qApp;
    const QString before = app.styleSheet();
    MessageBoxCatcher catcher;
    // With no path given, TrySetStyle loads the theme from the compiled-in resources, so no file
    // beside the test is needed.
    EXPECT_TRUE(TrySetStyle(app));
    EXPECT_FALSE(app.styleSheet().isEmpty());
    const QString applied = app.styleSheet();
    // A missing resource makes TrySetStyle return false and raise one critical box naming the
    // theme, and the sheet applied before stays in force.
    EXPECT_FALSE(TrySetStyle(app, QStringLiteral(":/theme/no-such.qss")));
    ASSERT_EQ(catcher.Boxes().size(), 1u);
    EXPECT_TRUE(catcher.Boxes()[0].text.contains("Glow")) << catcher.Boxes()[0].text.toStdString();
    EXPECT_EQ(catcher.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(app.styleSheet(), applied);
    // Restores the sheet the test found, so later tests in this process are not themed.
    app.setStyleSheet(before);
}

// The real program finds its INI beside the executable, whatever the current
// directory, and talks to the controller it names.
TEST(StartUp, RealProgramReadsTheIniBesideItsExecutable)
{
    FakeController relay;
    FakeController sensor;
    ASSERT_TRUE(relay.Listen());
    ASSERT_TRUE(sensor.Listen());

    QTemporaryDir programDir;
    // The executable is copied under another name into a fresh directory; the INI it must find is
    // named after the copy, with the suffix replaced by INI.
    const QString program = programDir.filePath(QStringLiteral("MyPanel.Demo"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(HOMEPANEL_EXE), program));
    // Adds the owner-execute bit so the copy can be started.
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    WriteIni(programDir,
             QStringLiteral("[NetWork_Config]\nPort=%1\nCOL_Port=%2\n").arg(relay.Port()).arg(sensor.Port()).toUtf8());
    QFile::rename(programDir.filePath("panel.INI"), programDir.filePath("MyPanel.INI"));

    QTemporaryDir elsewhere;
    QProcess process;
    // This directory holds no INI, so only a lookup beside the executable finds the configured
    // ports.
    process.setWorkingDirectory(elsewhere.path());
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted());

    // Both connections come up, and the state query goes out on the relay one.
    EXPECT_TRUE(WaitFor([&] { return relay.AllReceived().contains("RELAY-STATE-255"); }, std::chrono::seconds(20)));
    // The sensor connection is opened exactly once and nothing is written on it.
    EXPECT_EQ(sensor.ConnectionCount(), 1);
    EXPECT_TRUE(sensor.AllReceived().isEmpty());
    process.kill();
    process.waitForFinished();
}

}  // namespace
}  // namespace homepanel::test
