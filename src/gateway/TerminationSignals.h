#pragma once
// SIGTERM, SIGINT and SIGHUP delivered as an event on the Qt event loop: the handler
// only writes one byte into a socket pair, a QSocketNotifier reads it, so the
// orderly shutdown runs as ordinary event-loop code.
#include <QObject>
#include <memory>

#include "gateway/StartError.h"

class QSocketNotifier;

namespace homepanel::gateway {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    // Restores the default handlers when installed.
    ~TerminationSignals() override;

    // Installs the handlers; one instance per process. Why not, when the
    // socket pair the handlers write to cannot be made.
    Expected<void, StartError> Install();

signals:
    // Once per signal received.
    void terminationRequested(int signalNumber);

private:
    void Drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace homepanel::gateway
