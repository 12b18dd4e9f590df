#pragma once

#include <string_view>

// Where a command came from: the traffic record keeps it with the command's
// line, and the audit log writes it, so that a command nobody at the window
// asked for can be told from the operator's.
enum class CommandOrigin {
    Window,  // the operator, at the console's window
    Session, // the session itself: the outputs read as soon as a module is served
    Polling, // the polling timer
    Mqtt,    // a message from the MQTT broker
    Modbus,  // a Modbus client's write
};

// The origin's word, as the audit log and the traffic view show it.
constexpr std::string_view originWord(CommandOrigin origin)
{
    switch (origin) {
    case CommandOrigin::Window:
        return "window";
    case CommandOrigin::Session:
        return "session";
    case CommandOrigin::Polling:
        return "polling";
    case CommandOrigin::Mqtt:
        return "mqtt";
    case CommandOrigin::Modbus:
        return "modbus";
    }
    return {};
}
