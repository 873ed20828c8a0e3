#pragma once
// The writes waiting for one connection. Each chunk goes to the socket in a
// write of its own, flushed at once, no sooner than its pause after the
// previous write; the queue keeps their order. Once the socket is no longer
// connected, queued chunks are dropped.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>

#include "OutgoingChunk.h"

class QTcpSocket;

namespace homepanel::sim {

class SendQueue : public QObject {
    Q_OBJECT
public:
    using WrittenHandler = std::function<void(const OutgoingChunk&)>;

    // The socket must outlive the queue (make the queue its child or sibling).
    SendQueue(QTcpSocket* socket, WrittenHandler onWritten, QObject* parent = nullptr);

    void Push(OutgoingChunk chunk);
    void Push(std::vector<OutgoingChunk> chunks);

    bool IsIdle() const { return m_chunks.empty(); }
    // Bytes queued here plus those the socket has not handed to the system yet.
    qint64 PendingBytes() const;

private:
    void pump();

    QTcpSocket* m_socket = nullptr;
    WrittenHandler m_onWritten;
    std::deque<OutgoingChunk> m_chunks;
    qint64 m_queuedBytes = 0;
    bool m_pumping = false;
    QTimer m_pauseTimer;
    QElapsedTimer m_sinceLastWrite;
};

}  // namespace homepanel::sim
