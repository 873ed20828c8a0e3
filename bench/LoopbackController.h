#pragma once
// One side of a controller for measuring: listens on 127.0.0.1, accepts the
// panel's connection, reads and drops what it sends, and writes what it is
// given from a thread of its own, noting the moment of each write. Plain
// POSIX sockets, so the panel's event loop does none of the sending.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace homepanel::bench {

class LoopbackController {
public:
    LoopbackController();
    ~LoopbackController();
    LoopbackController(const LoopbackController&) = delete;
    LoopbackController& operator=(const LoopbackController&) = delete;

    std::uint16_t Port() const { return m_port; }
    bool HasPeer() const { return m_hasPeer.load(); }
    // Queues bytes for one write on the current connection.
    void Send(std::string bytes);
    // When the last write began (steady clock), 0 before any.
    std::chrono::steady_clock::duration LastSendTime() const
    {
        return std::chrono::steady_clock::duration(m_lastSend.load());
    }

private:
    void Run();
    void WriteQueued(int peer);

    int m_listener = -1;
    int m_wake = -1;  // eventfd
    std::uint16_t m_port = 0;
    std::mutex m_mutex;
    std::deque<std::string> m_queue;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hasPeer{false};
    std::atomic<std::chrono::steady_clock::rep> m_lastSend{0};
    std::thread m_thread;
};

}  // namespace homepanel::bench
