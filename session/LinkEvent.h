#pragma once

#include <cstdint>
#include <string>

// What happens to the link, as a value: the session raises it, the traffic
// record keeps it, the statistics count it, and words for it are made only
// where a person reads it (see LinkEventWords).
struct LinkEvent
{
    enum class Kind {
        Listening,      // port: the port listened on; address: the module address, empty for any
        Connected,      // address: the client served as the module
        TurnedAway,     // address: an extra client closed, as a module is served already
        Refused,        // address: a client closed, not from the module address
        Disconnected,   // the module left, or we closed its link
        Failed,         // errorNumber: the system gave up on the link
        CommandsNotSent,   // count: the last commands never went out whole
        UnfinishedReplyDropped, // count: bytes without their terminator
        StoppedListening,
    };

    Kind kind = Kind::Disconnected;
    std::string address;
    int port = 0;
    int errorNumber = 0;
    std::uint64_t count = 0;
    // TurnedAway and Refused: several clients summed up over a period (count
    // of them, from address, or from other addresses when address is empty),
    // rather than the one client just now.
    bool summed = false;

    bool operator==(const LinkEvent &) const = default;
};
