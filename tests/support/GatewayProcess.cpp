#include "support/GatewayProcess.h"

#include <QFile>
#include <csignal>

namespace homepanel::test {

QByteArray GatewayIni(quint16 relayPort, quint16 sensorPort, quint16 brokerPort, const QByteArray& moreMqttLines,
                      const QByteArray& moreSections)
{
    QByteArray ini;
    ini += "[NetWork_Config]\nIP=127.0.0.1\nPort=" + QByteArray::number(relayPort) + "\n";
    ini += "COL_IP=127.0.0.1\nCOL_Port=" + QByteArray::number(sensorPort) + "\n";
    ini += "[MQTT_Config]\nHost=127.0.0.1\nPort=" + QByteArray::number(brokerPort) + "\n";
    ini += moreMqttLines;
    ini += moreSections;
    return ini;
}

GatewayProcess::GatewayProcess()
{
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] { Collect(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] { Collect(); });
}

GatewayProcess::~GatewayProcess()
{
    if (IsRunning()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString GatewayProcess::ConfigPath() const
{
    return m_dir.filePath(QStringLiteral("homepanel-gateway.INI"));
}

void GatewayProcess::WriteConfig(const QByteArray& ini)
{
    QFile file(ConfigPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(ini);
}

QString GatewayProcess::WriteFile(const QString& name, const QByteArray& content, QFile::Permissions permissions)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    file.close();
    QFile::setPermissions(path, permissions);
    return path;
}

QProcessEnvironment GatewayProcess::Environment() const
{
    // Never the user's own state folder: each gateway of a test keeps its
    // record of published topics in its own temporary folder.
    QProcessEnvironment environment = m_environment;
    if (!environment.contains(QStringLiteral("STATE_DIRECTORY")))
        environment.insert(QStringLiteral("STATE_DIRECTORY"), StateFolder());
    return environment;
}

bool GatewayProcess::Start(const QStringList& extraArgs)
{
    m_process.setProcessEnvironment(Environment());
    QStringList args{QStringLiteral("--config"), ConfigPath()};
    if (m_verbose)
        args << QStringLiteral("--verbose");
    m_process.start(QStringLiteral(HOMEPANEL_GATEWAY_EXE), args + extraArgs);
    return m_process.waitForStarted(5000);
}

std::optional<int> GatewayProcess::RunToEnd(const QStringList& args, std::chrono::milliseconds deadline)
{
    m_process.setProcessEnvironment(Environment());
    m_process.start(QStringLiteral(HOMEPANEL_GATEWAY_EXE), args);
    if (!m_process.waitForStarted(5000) || !WaitForEnd(deadline))
        return std::nullopt;
    if (m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

bool GatewayProcess::WaitForLog(const QString& text, std::chrono::milliseconds deadline)
{
    return WaitFor([&] { return Log().contains(text); }, deadline);
}

QString GatewayProcess::Log()
{
    Collect();
    return QString::fromUtf8(m_log);
}

void GatewayProcess::ClearLog()
{
    Collect();
    m_log.clear();
    m_output.clear();
}

QString GatewayProcess::Output()
{
    Collect();
    return QString::fromUtf8(m_output);
}

void GatewayProcess::SendSignal(int signalNumber)
{
    if (IsRunning())
        ::kill(static_cast<pid_t>(m_process.processId()), signalNumber);
}

bool GatewayProcess::WaitForEnd(std::chrono::milliseconds deadline)
{
    const bool ended = WaitFor([this] { return !IsRunning(); }, deadline);
    Collect();
    return ended;
}

void GatewayProcess::Collect()
{
    m_log += m_process.readAllStandardError();
    m_output += m_process.readAllStandardOutput();
}

}  // namespace homepanel::test
