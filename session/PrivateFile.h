#pragma once

#include <QByteArray>
#include <QString>

// Writes the bytes into a file that only its owner may read or write (mode
// 0600, whatever the umask and whatever the file it replaces allowed), whole
// or not at all: they go into a new file beside it, made with that mode from
// the start, so that no other user can open it even for a moment, and that
// file then takes the name. A symbolic link under the name is replaced, not
// followed. Returns the system's error number, 0 for success; on failure the
// file under the name is as it was.
int writePrivateFile(const QString &path, const QByteArray &bytes);
