// homepanel-gateway: the controller's relays and sensors on an MQTT broker.
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "gateway/GatewayStart.h"

int main(int argc, char** argv)
{
    // A broker that goes away mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return homepanel::gateway::RunGateway(app, args);
}
