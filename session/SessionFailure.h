#pragma once

#include <string>

// Something went wrong where no operator's action was running: the session
// tells it as a value and goes on; whoever shows it makes the words (the
// window in its error boxes, a service in its log).
struct SessionFailure
{
    enum class Kind {
        LinkFailed,      // errorNumber: the system gave up on the module's link
        AcceptFailed,    // errorNumber, call: taking a connection failed; listening goes on
        Error,           // text: a step of the session failed (a send, a reply not decoded)
        AuditLogStopped, // text: why the audit log stopped; what follows is the face's to say
    };

    Kind kind = Kind::Error;
    int errorNumber = 0;
    std::string call;
    std::string text;
};

// The words for it, as the window's box shows them (without the full stop
// the box adds) and a program without a window writes them: the link's
// failures in the wording of the socket errors a call raises.
std::string failureText(const SessionFailure &failure);
