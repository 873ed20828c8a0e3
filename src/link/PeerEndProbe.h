#pragma once
// Tells a peer's reset from its orderly close. Qt reports both alike
// (RemoteHostClosedError, with its descriptor already closed); a duplicate of
// the descriptor keeps the kernel socket open past that point, and its TCP
// state tells the two apart: an orderly close leaves CLOSE_WAIT, a reset CLOSE.
// Only Linux exposes that state (TCP_INFO); elsewhere the probe never sees a
// reset and the connection reports an orderly close instead, which the
// supervisor shows the same way once the next tick re-opens it.
#include <QtGlobal>

namespace homepanel {

class PeerEndProbe {
public:
    PeerEndProbe() = default;
    PeerEndProbe(const PeerEndProbe&) = delete;
    PeerEndProbe& operator=(const PeerEndProbe&) = delete;
    ~PeerEndProbe();

    // Starts watching the connected socket's descriptor (once).
    void Watch(qintptr descriptor);
    // True when the peer ended the connection with a reset.
    bool PeerReset() const;

private:
    int m_descriptor = -1;
};

}  // namespace homepanel
