/*
 * Lingering is switched on with a zero timeout before the abort, so unsent data is dropped and the
 * peer sees a reset.
 */
#include "SocketReset.h"

#include <QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
using NativeSocket = SOCKET;
#else
#include <sys/socket.h>
using NativeSocket = int;
#endif

namespace homepanel::sim {

void AbortWithReset(QTcpSocket& socket)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor != -1) {
        linger noLinger{};
        noLinger.l_onoff = 1;
        noLinger.l_linger = 0;
        ::setsockopt(static_cast<NativeSocket>(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&noLinger),
                     sizeof noLinger);
    }
    socket.abort();
}

}  // namespace homepanel::sim
