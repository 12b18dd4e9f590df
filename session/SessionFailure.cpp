/*
 * Words a link failure by building the link's own exception, without throwing it, and copying its
 * what(); the other kinds bring their text with them.
 */
#include "SessionFailure.h"

#include "LinkErrors.h"

std::string failureText(const SessionFailure &failure)
{
    switch (failure.kind) {
    case SessionFailure::Kind::LinkFailed:
        return devicelink::AsyncSocketError(failure.errorNumber).what();
    case SessionFailure::Kind::AcceptFailed:
        return devicelink::SocketError(failure.errorNumber, failure.call).what();
    case SessionFailure::Kind::Error:
    case SessionFailure::Kind::AuditLogStopped:
        return failure.text;
    }
    return failure.text;
}
