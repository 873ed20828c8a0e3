#include "link/PeerEndProbe.h"

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace homepanel {

#ifdef Q_OS_LINUX

PeerEndProbe::~PeerEndProbe()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void PeerEndProbe::Watch(qintptr descriptor)
{
    if (m_descriptor < 0 && descriptor >= 0)
        m_descriptor = ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
}

bool PeerEndProbe::PeerReset() const
{
    tcp_info info{};
    socklen_t size = sizeof info;
    return m_descriptor >= 0 && ::getsockopt(m_descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

#else

PeerEndProbe::~PeerEndProbe() = default;
void PeerEndProbe::Watch(qintptr) {}
bool PeerEndProbe::PeerReset() const
{
    return false;
}

#endif

}  // namespace homepanel
