#pragma once
// Hands the four link events of a ClientConnection to its ConnectionSupervisor,
// the same way for the window and the gateway. Each runs inside the shell's
// own guard (the window shows an escaping error in a box, the gateway logs
// it), so no exception ever leaves a Qt slot.
#include <QObject>
#include <functional>

#include "link/ClientConnection.h"
#include "link/ConnectionSupervisor.h"

namespace homepanel {

// supervisor: found when an event comes (the window makes its supervisor
// after wiring). runGuarded(handler) runs handler inside the guard.
// afterChange: runs after the supervisor has seen connected or disconnected.
template <typename RunGuarded>
void ForwardLinkEvents(QObject* receiver, ClientConnection* connection, Link link,
                       std::function<ConnectionSupervisor&()> supervisor, RunGuarded runGuarded,
                       std::function<void()> afterChange = {})
{
    const auto forward = [=](void (ConnectionSupervisor::*event)(Link), bool changesLink) {
        return [=] {
            runGuarded([&] {
                (supervisor().*event)(link);
                if (changesLink && afterChange)
                    afterChange();
            });
        };
    };
    QObject::connect(connection, &ClientConnection::connecting, receiver,
                     forward(&ConnectionSupervisor::OnConnecting, false));
    QObject::connect(connection, &ClientConnection::connected, receiver, forward(&ConnectionSupervisor::OnConnect, true));
    QObject::connect(connection, &ClientConnection::disconnected, receiver,
                     forward(&ConnectionSupervisor::OnDisconnect, true));
    QObject::connect(connection, &ClientConnection::errorOccurred, receiver, forward(&ConnectionSupervisor::OnError, false));
}

}  // namespace homepanel
