/*
 * Translates Qt's socket error categories into errno values through a fixed switch, with a variant
 * for writes that changes one case.
 */
#include "SocketErrorNumber.h"

#include <cerrno>

namespace devicelink {

int errorNumberFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    // The reading side's view of a closed peer; errorNumberForWrite replaces it with EPIPE.
    case QAbstractSocket::RemoteHostClosedError:
        return ECONNRESET;
    case QAbstractSocket::SocketAccessError:
        return EACCES;
    case QAbstractSocket::SocketResourceError:
        return ENOBUFS;
    case QAbstractSocket::SocketTimeoutError:
        return ETIMEDOUT;
    case QAbstractSocket::NetworkError:
        return ENETDOWN;
    case QAbstractSocket::AddressInUseError:
        return EADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return EADDRNOTAVAIL;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return EOPNOTSUPP;
    case QAbstractSocket::TemporaryError:
        return EAGAIN;
    // Categories without a case become EIO, so an error never maps to 0, which Failure takes as
    // success.
    default:
        return EIO;
    }
}

int errorNumberForWrite(QAbstractSocket::SocketError error)
{
    return error == QAbstractSocket::RemoteHostClosedError ? EPIPE : errorNumberFor(error);
}

} // namespace devicelink
