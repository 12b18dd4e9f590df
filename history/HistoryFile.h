#pragma once

#include <QString>

namespace history {

// The history file's place on the disk: its folder and the file are the
// program user's alone, as the audit log's folder is. Another user who could
// write the file could put any past in it; one who could write in the folder
// could put a file of theirs, or a link to one, under its name, or under the
// names of its journal (-wal, -shm) beside it.
//
// Empty when the store may write `path`: the folder (made with mode 0750
// when missing) belongs to the user or root and neither its group nor others
// may write in it; the file, when there, is a regular file of the user's
// (not a symbolic link) that neither group nor others may write. A missing
// file is made with mode 0640, which SQLite then gives its journal too.
// Else why not, in a few words.
QString prepareHistoryFile(const QString &path);

} // namespace history
