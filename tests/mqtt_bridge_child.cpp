// A module session with an MQTT bridge and nothing else, until it is killed:
// the test of the last will kills it and watches the broker.
//
//   mqtt_bridge_child BROKER_PORT PREFIX
#include "ModuleSession.h"
#include "MqttBridge.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BROKER_PORT PREFIX\n", argv[0]);
        return 2;
    }
    ModuleSession session{[] { return std::string(); }};
    session.listen(0);
    MqttBridge::Settings settings;
    settings.broker.host = "127.0.0.1";
    settings.broker.port = std::stoi(argv[1]);
    settings.prefix = argv[2];
    MqttBridge bridge(session, settings);
    bridge.start();
    return application.exec();
}
