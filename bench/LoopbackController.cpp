#include "LoopbackController.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace homepanel::bench {

LoopbackController::LoopbackController()
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so bind takes a free port and getsockname reads the chosen one back
    // into address.
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 4) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        throw std::runtime_error("cannot create an eventfd");
    // Started last, so Run only ever sees a valid listener and eventfd.
    m_thread = std::thread([this] { Run(); });
}

LoopbackController::~LoopbackController()
{
    m_stop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(m_wake, &one, sizeof one);
    m_thread.join();
    close(m_wake);
    close(m_listener);
}

void LoopbackController::Send(std::string bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(bytes));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(m_wake, &one, sizeof one);
}

void LoopbackController::Run()
{
    int peer = -1;
    while (!m_stop) {
        pollfd fds[3] = {{m_listener, POLLIN, 0}, {m_wake, POLLIN, 0}, {peer, POLLIN, 0}};
        // With no peer only the first two entries are polled; a failed or interrupted poll just
        // loops back to re-check m_stop.
        if (poll(fds, peer >= 0 ? 3 : 2, -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int accepted = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                // A newer connection replaces the current one, which is closed.
                if (peer >= 0)
                    close(peer);
                peer = accepted;
                const int on = 1;
                setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                m_hasPeer = true;
            }
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = read(m_wake, &count, sizeof count);
            WriteQueued(peer);
        }
        if (peer >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            char sink[4096];
            if (read(peer, sink, sizeof sink) <= 0) {
                close(peer);
                peer = -1;
                m_hasPeer = false;
            }
        }
    }
    if (peer >= 0)
        close(peer);
}

void LoopbackController::WriteQueued(int peer)
{
    for (;;) {
        std::string bytes;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return;
            bytes = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Without a peer the bytes are still taken off the queue, so they are dropped rather than
        // kept for the next connection.
        if (peer < 0)
            continue;
        m_lastSend = std::chrono::steady_clock::now().time_since_epoch().count();
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
    }
}

}  // namespace homepanel::bench
