#include "support/MosquittoBroker.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <unistd.h>

#include "support/Wait.h"

namespace homepanel::test {
namespace {

const QString kBrokerBinary = QStringLiteral("/usr/sbin/mosquitto");
constexpr std::chrono::milliseconds kStartDeadline{10000};
constexpr int kPortAttempts = 3;

quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool AcceptsConnections(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    const bool accepted = probe.waitForConnected(200);
    probe.abort();
    return accepted;
}

}  // namespace

MosquittoBroker::MosquittoBroker() : MosquittoBroker(Options{}) {}

MosquittoBroker::MosquittoBroker(Options options) : m_options(std::move(options)) {}

MosquittoBroker::~MosquittoBroker()
{
    Stop();
}

bool MosquittoBroker::Start()
{
    if (IsRunning())
        return true;
    if (!m_prepared && !Prepare())
        return false;
    // A port found free can be taken by someone else before the broker binds
    // it; on the first start another free port is tried then.
    const bool portChosen = m_port != 0;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        if (!portChosen)
            m_port = FreeLoopbackPort();
        if (!WriteConfig())
            return false;
        if (TryStartOnce())
            return true;
        if (portChosen)
            break;
    }
    return false;
}

bool MosquittoBroker::TryStartOnce()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("broker.out")), QIODevice::Append);
    m_process->start(kBrokerBinary, {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process->waitForStarted(5000)) {
        m_failure = QStringLiteral("mosquitto did not start: ") + m_process->errorString();
        m_process.reset();
        return false;
    }
    const bool up = WaitFor([this] { return !IsRunning() || AcceptsConnections(m_port); }, kStartDeadline);
    if (up && IsRunning())
        return true;
    m_failure = QStringLiteral("mosquitto did not accept connections on port %1: %2").arg(m_port).arg(LogText());
    Stop();
    return false;
}

void MosquittoBroker::Stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

bool MosquittoBroker::IsRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString MosquittoBroker::LogText() const
{
    QFile file(m_dir.filePath(QStringLiteral("broker.out")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool MosquittoBroker::Prepare()
{
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no temporary folder");
        return false;
    }
    if (m_options.user) {
        const QString passwords = m_dir.filePath(QStringLiteral("passwords"));
        if (!RunTool(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-c"), QStringLiteral("-b"), passwords,
                                                          m_options.user->name, m_options.user->password}))
            return false;
    }
    if (m_options.tls && !MakeCertificates())
        return false;
    m_prepared = true;
    return true;
}

bool MosquittoBroker::WriteConfig()
{
    QByteArray config;
    config += "listener " + QByteArray::number(m_port) + " 127.0.0.1\n";
    if (m_options.user) {
        config += "allow_anonymous false\n";
        config += "password_file " + m_dir.filePath(QStringLiteral("passwords")).toUtf8() + "\n";
    } else {
        config += "allow_anonymous true\n";
    }
    if (m_options.tls) {
        config += "cafile " + CaFile().toUtf8() + "\n";
        config += "certfile " + m_dir.filePath(QStringLiteral("server.crt")).toUtf8() + "\n";
        config += "keyfile " + m_dir.filePath(QStringLiteral("server.key")).toUtf8() + "\n";
    }
    if (m_options.persistence) {
        config += "persistence true\n";
        config += "persistence_location " + m_dir.path().toUtf8() + "/\n";
    } else {
        config += "persistence false\n";
    }
    // Started as root, mosquitto would switch to its own user, which cannot
    // read this private folder.
    if (::geteuid() == 0)
        config += "user root\n";
    config += "log_dest stderr\n";  // unbuffered, so LogText() is complete
    config += "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    if (!WriteFile(m_dir.filePath(QStringLiteral("mosquitto.conf")), config)) {
        m_failure = QStringLiteral("cannot write the broker configuration");
        return false;
    }
    return true;
}

bool MosquittoBroker::MakeCertificates()
{
    const QString ext = m_dir.filePath(QStringLiteral("server.ext"));
    if (!WriteFile(ext, "subjectAltName=" + m_options.serverNames.toUtf8() + "\n"))
        return false;
    const QString ecKey = QStringLiteral("ec");
    const QStringList curve{QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1")};
    return RunTool(QStringLiteral("openssl"),
                   QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), ecKey} +
                       curve +
                       QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                   m_dir.filePath(QStringLiteral("ca.key")), QStringLiteral("-out"), CaFile(),
                                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                   QStringLiteral("/CN=homepanel test CA")}) &&
           RunTool(QStringLiteral("openssl"),
                   QStringList{QStringLiteral("req"), QStringLiteral("-newkey"), ecKey} + curve +
                       QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                   m_dir.filePath(QStringLiteral("server.key")), QStringLiteral("-out"),
                                   m_dir.filePath(QStringLiteral("server.csr")), QStringLiteral("-subj"),
                                   QStringLiteral("/CN=homepanel test broker")}) &&
           RunTool(QStringLiteral("openssl"),
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    m_dir.filePath(QStringLiteral("server.csr")), QStringLiteral("-CA"), CaFile(),
                    QStringLiteral("-CAkey"), m_dir.filePath(QStringLiteral("ca.key")),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), ext, QStringLiteral("-out"),
                    m_dir.filePath(QStringLiteral("server.crt"))});
}

QString MosquittoBroker::MakeStrangerCa()
{
    const QString path = m_dir.filePath(QStringLiteral("stranger-ca.crt"));
    RunTool(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), m_dir.filePath(QStringLiteral("stranger-ca.key")), QStringLiteral("-out"), path,
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=stranger CA")});
    return path;
}

bool MosquittoBroker::RunTool(const QString& program, const QStringList& args)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, args);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        m_failure = program + QStringLiteral(" failed: ") + QString::fromUtf8(tool.readAll()) + tool.errorString();
        return false;
    }
    return true;
}

}  // namespace homepanel::test
