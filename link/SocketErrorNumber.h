#pragma once

#include <QAbstractSocket>

namespace devicelink {

// Qt reports socket failures as its own categories; operators are shown the
// system's error numbers, so map each category back to the errno behind it.
int errorNumberFor(QAbstractSocket::SocketError error);

// The same for a failed write, where a closed peer shows as a broken pipe.
int errorNumberForWrite(QAbstractSocket::SocketError error);

} // namespace devicelink
