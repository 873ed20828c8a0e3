#pragma once
class QTcpSocket;

namespace homepanel::sim {

// Ends the connection so that the peer sees a reset (RST) rather than an
// orderly close: lingering is switched off before the socket is aborted.
void AbortWithReset(QTcpSocket& socket);

}  // namespace homepanel::sim
