/*
 * Writes the recorded changes of one module, or of all the reader's modules in turn, as CSV with a
 * row for each change. writeCsv() puts out the header, then has HistoryReader call back with each
 * change, builds the row with the helpers above it and writes it at once, so the rows are not
 * gathered in memory. The first failure ends the export; rows already written stay in the output.
 */
#include "HistoryCsv.h"

#include "HistoryReader.h"
#include "HistorySchema.h"
#include "UtcOffsets.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace history {

namespace {

constexpr Millis kDayMs = 24 * schema::kHourMs;

QByteArray isoTime(Millis ms, UtcOffsets &offsets)
{
    using namespace std::chrono;
    const int offsetSeconds = offsets.secondsAt(ms);
    const Millis local = ms + Millis(offsetSeconds) * 1000;
    // Division rounds toward zero, so a time before 1970 needs one day less: -1 ms gives day -1
    // and 86399999 ms of that day, 23:59:59.999 on 1969-12-31. A remainder of 0 is already exact.
    const Millis day = local / kDayMs - (local % kDayMs < 0 ? 1 : 0);
    const Millis msOfDay = local - day * kDayMs;
    const year_month_day date{sys_days{days{day}}};
    // The sign is printed from offsetSeconds, so the minutes are taken without it: -16200 seconds
    // give 270 minutes, printed as -04:30.
    const int offsetMinutes = std::abs(offsetSeconds) / 60;
    char stamp[48];
    const int length = std::snprintf(
        stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03d%c%02d:%02d", int(date.year()),
        unsigned(date.month()), unsigned(date.day()), int(msOfDay / 3'600'000), int(msOfDay / 60'000 % 60),
        int(msOfDay / 1000 % 60), int(msOfDay % 1000), offsetSeconds < 0 ? '-' : '+', offsetMinutes / 60,
        offsetMinutes % 60);
    return QByteArray(stamp, length);
}

// RFC 4180: a field holding a comma, a quote or a line break is quoted, its
// quotes doubled.
QByteArray field(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') && !bytes.contains('\r'))
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

QByteArray number(double value)
{
    // Below 9.0e15 a double holds each whole number exactly, so the conversion loses nothing and
    // 42.0 is written as 42. Other values get 17 significant digits, enough to read the same
    // double back. The test for finite values comes first, since infinity has no integer form.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15)
        return QByteArray::number(qint64(value));
    return QByteArray::number(value, 'g', 17);
}

} // namespace

// Slots run through the outputs, then the inputs, then the counters, so the quotient picks the
// group and the remainder is the channel, counted from 0: slot kChannelsPerGroup + 3 is input3. A
// slot out of range gives an empty name.
QString channelName(int slot)
{
    static constexpr const char *kGroups[] = {"output", "input", "counter"};
    if (slot < 0 || slot >= kChannelCount)
        return {};
    return QStringLiteral("%1%2").arg(QLatin1String(kGroups[slot / kChannelsPerGroup])).arg(slot % kChannelsPerGroup);
}

bool writeCsv(const HistoryReader &reader, const QString &module, Millis from, Millis to, QIODevice &out,
              QString *why)
{
    // A write that takes only part of the bytes counts as failed too, since the row would be cut
    // short.
    const auto wrote = [&](const QByteArray &bytes) {
        if (out.write(bytes) == bytes.size())
            return true;
        if (why)
            *why = out.errorString();
        return false;
    };
    if (!wrote("time,module,channel,value,total\n"))
        return false;
    // An empty name stands for all the modules the reader lists.
    const QStringList modules = module.isEmpty() ? reader.modules() : QStringList{module};
    UtcOffsets offsets;
    QByteArray line;
    for (const QString &name : modules) {
        const QByteArray moduleField = field(name);
        // Kept apart from the result of the read: returning false from the callback asks the
        // reader to stop, and a failed write must end the export whatever the reader then returns.
        bool writing = true;
        const bool read = reader.forEachChange(
            name, from, to,
            [&](const HistoryReader::Change &change) {
                line = isoTime(change.at, offsets);
                line += ',';
                line += moduleField;
                line += ',';
                line += channelName(change.slot).toLatin1();
                line += ',';
                if (!change.known) {
                    // The comma leaves the total empty, so that the row still has five fields.
                    line += "unknown,";
                } else {
                    line += number(change.value);
                    line += ',';
                    // Outputs and inputs have no total; their rows end with the empty field after
                    // the comma.
                    if (schema::isCounter(change.slot))
                        line += number(change.total);
                }
                line += '\n';
                writing = wrote(line);
                return writing;
            },
            why);
        if (!read || !writing)
            return false;
    }
    return true;
}

} // namespace history
