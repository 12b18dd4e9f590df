/*
 * Each error type builds its whole message in its constructor, so what() is complete once the
 * exception exists; SocketError also keeps the number, so that callers can tell errors apart
 * without reading the text.
 */
#include "LinkErrors.h"

#include <cstring>

namespace devicelink {

namespace {

std::string socketMessage(int errorNumber, std::string_view call)
{
    std::string text = "Windows-Socket-Fehler: ";
    // A later strerror call may overwrite the text, so it is copied at once.
    text += std::strerror(errorNumber);
    text += " (" + std::to_string(errorNumber) + "), auf API '";
    text += call;
    text += "'";
    return text;
}

} // namespace

SocketError::SocketError(int errorNumber, std::string_view call)
    : std::runtime_error(socketMessage(errorNumber, call))
    , m_errorNumber(errorNumber)
{
}

AsyncSocketError::AsyncSocketError(int errorNumber)
    : std::runtime_error("Asynchroner Socket-Fehler " + std::to_string(errorNumber))
{
}

ListIndexError::ListIndexError(int index)
    : std::runtime_error("Der Index der Liste \u00fcberschreitet das Maximum (" + std::to_string(index) + ")")
{
}

} // namespace devicelink
