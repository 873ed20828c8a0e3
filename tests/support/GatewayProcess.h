#pragma once
// The real homepanel-gateway executable, run by a test: an INI file written
// into a temporary folder, the process started with --config and --verbose,
// its standard error collected so the test can wait for log lines.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <optional>

#include "support/Wait.h"

namespace homepanel::test {

// An INI for the gateway: the controller's two ports, the broker's port and
// any further [MQTT_Config] lines (e.g. "PollSeconds=0\n").
QByteArray GatewayIni(quint16 relayPort, quint16 sensorPort, quint16 brokerPort, const QByteArray& moreMqttLines = {},
                      const QByteArray& moreSections = {});

class GatewayProcess {
public:
    GatewayProcess();
    ~GatewayProcess();

    QString Folder() const { return m_dir.path(); }
    QString ConfigPath() const;
    // $STATE_DIRECTORY of the gateway, unless the environment set names one.
    QString StateFolder() const { return m_dir.filePath(QStringLiteral("state")); }
    void WriteConfig(const QByteArray& ini);
    // Writes a file into the folder with the given permission bits.
    QString WriteFile(const QString& name, const QByteArray& content, QFile::Permissions permissions);

    void SetEnvironment(const QProcessEnvironment& environment) { m_environment = environment; }
    // Without --verbose, as the service runs; for figures that logging would skew.
    void SetVerbose(bool verbose) { m_verbose = verbose; }
    // Starts with --config ConfigPath() (and --verbose unless turned off), plus extra arguments.
    bool Start(const QStringList& extraArgs = {});
    // Runs to its end (for refused starts); the exit code, nullopt on a timeout.
    std::optional<int> RunToEnd(const QStringList& args, std::chrono::milliseconds deadline = kDefaultDeadline);

    bool WaitForLog(const QString& text, std::chrono::milliseconds deadline = kDefaultDeadline);
    QString Log();     // everything written to standard error so far
    void ClearLog();   // forgets the log and output so far (before a restart)
    QString Output();  // standard output so far

    void SendSignal(int signalNumber);
    bool WaitForEnd(std::chrono::milliseconds deadline);
    bool IsRunning() const { return m_process.state() != QProcess::NotRunning; }
    int ExitCode() const { return m_process.exitCode(); }
    qint64 ProcessId() const { return m_process.processId(); }
    QProcess::ExitStatus ExitStatus() const { return m_process.exitStatus(); }

private:
    void Collect();
    QProcessEnvironment Environment() const;

    QTemporaryDir m_dir;
    QProcess m_process;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    bool m_verbose = true;
    QByteArray m_log;
    QByteArray m_output;
};

}  // namespace homepanel::test
