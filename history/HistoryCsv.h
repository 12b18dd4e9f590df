#pragma once

#include "HistorySlice.h"

#include <QIODevice>
#include <QString>

namespace history {

class HistoryReader;

// Writes every change in [from, to) as CSV (RFC 4180 quoting, lines ended
// with \n): a header row
//
//   time,module,channel,value,total
//   2027-01-03T21:04:05.123+01:00,hall,input3,1,
//   2027-01-03T21:04:05.123+01:00,hall,counter11,1234,5678
//
// then, for each module, one row for each channel known at `from` giving its
// value then, and one row per change after it, in time order. Times are the
// local time with its offset from UTC, to the millisecond. Channels are
// output0 to output11, input0 to input11 and counter0 to counter11, numbered
// as the module numbers them. An output's or input's value is 0 or 1, a
// counter's the value it read, with its total in the last column (empty for
// the others); a stretch nothing is known of starts with the value
// "unknown". `module` empty: every module, one after the other. False (and
// *why said) when the file could not be read or the device not written.
bool writeCsv(const HistoryReader &reader, const QString &module, Millis from, Millis to, QIODevice &out,
              QString *why);

// The channel's name as the CSV gives it: "output3", "counter11".
QString channelName(int slot);

} // namespace history
