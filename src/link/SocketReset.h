#pragma once
class QTcpSocket;

namespace homepanel {

// Lingering off: when the socket is closed or aborted, the peer sees a reset
// (RST) rather than an orderly close, and the system drops every byte the
// peer has not received yet.
void SetResetOnClose(QTcpSocket& socket);
// Ends the connection with a reset at once.
void AbortWithReset(QTcpSocket& socket);

}  // namespace homepanel
