#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace devicelink {

// A socket call failed. The text names the system's message, its error
// number and the call, in the wording operators know from the console.
class SocketError : public std::runtime_error
{
public:
    SocketError(int errorNumber, std::string_view call);

    int errorNumber() const { return m_errorNumber; }

private:
    int m_errorNumber = 0;
};

// An error the system reported on a connection outside any call of ours.
class AsyncSocketError : public std::runtime_error
{
public:
    explicit AsyncSocketError(int errorNumber);
};

// A connection was asked for by an index the connection list does not hold.
class ListIndexError : public std::runtime_error
{
public:
    explicit ListIndexError(int index);
};

} // namespace devicelink
