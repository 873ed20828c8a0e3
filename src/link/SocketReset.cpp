#include "link/SocketReset.h"

#include <QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
using NativeSocket = SOCKET;
#else
#include <sys/socket.h>
using NativeSocket = int;
#endif

namespace homepanel {

void SetResetOnClose(QTcpSocket& socket)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor == -1)
        return;
    linger noLinger{};
    noLinger.l_onoff = 1;
    noLinger.l_linger = 0;
    ::setsockopt(static_cast<NativeSocket>(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&noLinger),
                 sizeof noLinger);
}

void AbortWithReset(QTcpSocket& socket)
{
    SetResetOnClose(socket);
    socket.abort();
}

}  // namespace homepanel
