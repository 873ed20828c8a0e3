// Entry point of the Qt test binary: one QApplication for all tests, offscreen
// unless the caller asked for a platform.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // tests close windows and go on
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
