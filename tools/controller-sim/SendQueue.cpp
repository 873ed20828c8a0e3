#include "SendQueue.h"

#include <QTcpSocket>

namespace homepanel::sim {

SendQueue::SendQueue(QTcpSocket* socket, WrittenHandler onWritten, QObject* parent)
    : QObject(parent), m_socket(socket), m_onWritten(std::move(onWritten))
{
    m_pauseTimer.setSingleShot(true);
    connect(&m_pauseTimer, &QTimer::timeout, this, &SendQueue::pump);
}

void SendQueue::Push(OutgoingChunk chunk)
{
    m_queuedBytes += chunk.bytes.size();
    m_chunks.push_back(std::move(chunk));
    pump();
}

void SendQueue::Push(std::vector<OutgoingChunk> chunks)
{
    for (OutgoingChunk& chunk : chunks) {
        m_queuedBytes += chunk.bytes.size();
        m_chunks.push_back(std::move(chunk));
    }
    pump();
}

qint64 SendQueue::PendingBytes() const
{
    return m_queuedBytes + m_socket->bytesToWrite();
}

void SendQueue::pump()
{
    if (m_pumping)
        return;  // a push from inside the written handler: the running loop takes it
    m_pumping = true;
    while (!m_chunks.empty() && !m_pauseTimer.isActive()) {
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            // Closing or closed: what is left can never go out.
            m_chunks.clear();
            m_queuedBytes = 0;
            break;
        }
        if (m_sinceLastWrite.isValid()) {
            const auto waited = std::chrono::milliseconds(m_sinceLastWrite.elapsed());
            const auto pause = m_chunks.front().pauseBefore;
            if (waited < pause) {
                m_pauseTimer.start(pause - waited);
                break;
            }
        }
        OutgoingChunk chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        m_queuedBytes -= chunk.bytes.size();
        m_socket->write(chunk.bytes);
        // Hand it to the system now, so that it is not merged with the next write.
        m_socket->flush();
        m_sinceLastWrite.start();
        m_onWritten(chunk);
    }
    m_pumping = false;
}

}  // namespace homepanel::sim
