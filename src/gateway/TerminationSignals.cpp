#include "gateway/TerminationSignals.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace homepanel::gateway {
namespace {

// [0] is written by the handler, [1] read on the event loop.
std::array<int, 2> g_pair{-1, -1};
// SIGHUP too: a closed terminal or a "reload" must not kill the gateway
// without its "offline"; there is nothing to reload, so it ends in order.
constexpr std::array kHandledSignals{SIGTERM, SIGINT, SIGHUP};

extern "C" void OnTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // Async-signal-safe; a full pipe means a shutdown is already pending.
    [[maybe_unused]] const ssize_t written = ::write(g_pair[0], &byte, 1);
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}

Expected<void, StartError> TerminationSignals::Install()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pair.data()) != 0)
        return CannotStart(std::string("cannot create the socket pair for signals: ") + std::strerror(errno));
    m_notifier = std::make_unique<QSocketNotifier>(g_pair[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::Drain);
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kHandledSignals)
        ::sigaction(signalNumber, &action, nullptr);
    return {};
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kHandledSignals)
        ::sigaction(signalNumber, &action, nullptr);
    m_notifier.reset();
    for (int& fd : g_pair) {
        ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::Drain()
{
    unsigned char bytes[16];
    ssize_t got = 0;
    while ((got = ::read(g_pair[1], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < got; ++i)
            emit terminationRequested(bytes[i]);
    }
}

}  // namespace homepanel::gateway
