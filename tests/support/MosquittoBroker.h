#pragma once
// A real mosquitto broker for one test: the Debian binary, started on a free
// loopback port with a configuration generated into its own temporary folder
// (never a system-wide service). Optionally with a password file, with TLS
// (a CA and a server certificate generated with openssl into that folder) and
// with persistence. Stop() and Start() again keep the port, for tests that
// restart the broker under a connected client.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace homepanel::test {

class MosquittoBroker {
public:
    struct User {
        QString name;
        QString password;
    };
    struct Options {
        std::optional<User> user{};  // set: anonymous clients are refused
        bool tls = false;
        // Names the server certificate is issued for (subjectAltName entries).
        QString serverNames = QStringLiteral("IP:127.0.0.1,DNS:localhost");
        bool persistence = false;
    };

    MosquittoBroker();
    explicit MosquittoBroker(Options options);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts and waits until it accepts connections; the first start picks
    // a free port, later ones reuse it. False (with the reason in Failure())
    // when it did not come up.
    bool Start();
    // Orderly stop; waits until the process has ended.
    void Stop();
    bool IsRunning() const;

    quint16 Port() const { return m_port; }
    QString Folder() const { return m_dir.path(); }
    // With TLS: the CA that signed the broker's certificate.
    QString CaFile() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    // A second CA that signed nothing this broker shows.
    QString MakeStrangerCa();
    QString Failure() const { return m_failure; }
    QString LogText() const;

private:
    bool Prepare();
    bool WriteConfig();
    bool MakeCertificates();
    bool RunTool(const QString& program, const QStringList& args);
    bool TryStartOnce();

    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    bool m_prepared = false;
    QString m_failure;
};

}  // namespace homepanel::test
