#pragma once
// SIGTERM, SIGINT and SIGHUP delivered as an event on the Qt event loop: the handler
// only writes one byte into a socket pair, a QSocketNotifier reads it, so the
// orderly shutdown runs as ordinary event-loop code.
#include <QObject>
#include <memory>

class QSocketNotifier;

namespace homepanel::gateway {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one instance per process.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    // Once per signal received.
    void terminationRequested(int signalNumber);

private:
    void Drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace homepanel::gateway
