#pragma once
// Puts a shell's two connections under one ConnectionSupervisor, the same
// way for the window and the gateway. Each link event runs inside the shell's
// own guard (the window shows an escaping error in a box, the gateway logs
// it), so no exception ever leaves a Qt slot.
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>

#include "link/ClientConnection.h"
#include "link/ConnectionSupervisor.h"

namespace homepanel {

// Makes the supervisor, sets the reconnect timer's interval (the shell
// connects the timer to Tick inside its guard) and hands the supervisor the
// four link events of each connection. runGuarded(handler) runs handler inside
// the guard; afterChange(link) runs after the supervisor has seen that link
// connect or disconnect.
template <typename RunGuarded>
std::unique_ptr<ConnectionSupervisor>
SuperviseConnections(QObject* receiver, ClientConnection* relay, ClientConnection* sensor, SupervisorShell& shell,
                     QTimer* reconnectTimer, RunGuarded runGuarded, std::function<void(Link)> afterChange = {})
{
    reconnectTimer->setInterval(kReconnectInterval);
    auto supervisor = std::make_unique<ConnectionSupervisor>(*relay, *sensor, shell, shell, shell);
    ConnectionSupervisor* events = supervisor.get();
    for (const auto& [connection, link] : {std::pair{relay, Link::Relay}, std::pair{sensor, Link::Sensor}}) {
        const auto forward = [=](void (ConnectionSupervisor::*event)(Link), bool changesLink) {
            return [=] {
                runGuarded([&] {
                    (events->*event)(link);
                    if (changesLink && afterChange)
                        afterChange(link);
                });
            };
        };
        QObject::connect(connection, &ClientConnection::connecting, receiver,
                         forward(&ConnectionSupervisor::OnConnecting, false));
        QObject::connect(connection, &ClientConnection::connected, receiver,
                         forward(&ConnectionSupervisor::OnConnect, true));
        QObject::connect(connection, &ClientConnection::disconnected, receiver,
                         forward(&ConnectionSupervisor::OnDisconnect, true));
        QObject::connect(connection, &ClientConnection::errorOccurred, receiver,
                         forward(&ConnectionSupervisor::OnError, false));
    }
    return supervisor;
}

}  // namespace homepanel
