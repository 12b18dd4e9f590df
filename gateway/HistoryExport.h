#pragma once

#include "GatewayOptions.h"

#include <QDateTime>

#include <string>

class QIODevice;

// --export-history: the history in the file over the range asked, as CSV
// (history::writeCsv), into `out`. Empty when written whole; else why not,
// in one line naming what was refused: the file (no history, or one that
// cannot be read), a time that cannot be read (see historyTime()), a range
// that ends before it begins, a module the file does not hold, or the
// output that could not be written. `now` is what "now" and "-24h" are
// counted from.
std::string exportHistory(const GatewayOptions::Export &request, QIODevice &out,
                          const QDateTime &now = QDateTime::currentDateTime());
