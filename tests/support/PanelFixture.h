#pragma once
// The real main window, offscreen, in a temporary working folder that holds
// the lamp pictures and the INI file it reads.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "app/TForm1.h"
#include "support/FakeController.h"
#include "support/Observers.h"

namespace homepanel::test {

class PanelFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the INI file (UTF-8) into the working folder and returns its path.
    std::string WriteIni(const QString& text);
    // An INI that points the relay and sensor connections at the given ports.
    static QString EndpointIni(quint16 relayPort, quint16 sensorPort);

    // Builds the window from the INI at path (which need not exist), without
    // running the event loop, and starts recording its status texts.
    TForm1& BuildPanel(const std::string& iniPath);
    // BuildPanel, then shows the window as the program does.
    TForm1& StartPanel(const std::string& iniPath);
    // Starts the two fake controllers and a window connected to them, and waits
    // until both connections are established.
    TForm1& StartConnectedPanel();

    template <typename T>
    T* Child(const char* name) const
    {
        T* child = m_form->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    QString WorkFolder() const { return m_workDir.path(); }

    QTemporaryDir m_workDir;
    QString m_previousDir;
    std::unique_ptr<TForm1> m_form;
    FakeController m_relayController;
    FakeController m_sensorController;
    StallMonitor m_stalls;                     // restarted once the window is built
    std::unique_ptr<StatusHistory> m_history;  // every status text since the window was built
};

}  // namespace homepanel::test
