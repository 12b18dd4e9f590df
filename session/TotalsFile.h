#pragma once

#include "TotalsKeeper.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// A module's counter totals kept in a small state file of their own, where
// no history keeps them: one file a module (the gateway's modules each have
// theirs, fileName()), a JSON object such as
//
//   {"counters":[{"channel":3,"last":"17","total":"1217"}]}
//
// whose numbers are decimal texts, as JSON's numbers stop being exact past
// 2^53.
//
// The file is written whole or not at all (writePrivateFile: a new file
// beside it, mode 0600, forced to the disk, then renamed over it), so a
// crash or a power cut leaves the totals of the last write or of the one
// before. Forcing it to the disk can take a slow disk a good part of a
// second, so each write is made on the one thread all the process's totals
// files share (a gateway of many modules has one file each): save() only
// hands that thread the bytes, and until it takes them, the newest save
// replaces an older one. A write that fails is told through failed()
// once, and not again until one has worked.
//
// The file and its folder are refused as the audit log's are: a folder that
// another user owns or that its group or others may write in (where another
// user could put a file of totals under the name), and a name that is a
// symbolic link, not a regular file, another user's, or a file its group or
// others may write. A file that does not read as totals is refused too and
// left as it is.
class TotalsFile : public QObject, public TotalsKeeper
{
    Q_OBJECT

public:
    // Larger is not a file of ours.
    static constexpr qint64 kLargestFile = 64 * 1024;

    // The file of a module's totals in a folder: counter-totals.json, or
    // counter-totals-NAME.json for a module with a name (a gateway's).
    // Characters of the name other than ASCII letters, digits, '-' and '_'
    // are written as "%" and two hex digits of each of their UTF-8 bytes.
    static QString fileName(const QString &moduleName = {});

    explicit TotalsFile(QString path, QObject *parent = nullptr);
    // finish() with no time at all.
    ~TotalsFile() override;
    TotalsFile(const TotalsFile &) = delete;
    TotalsFile &operator=(const TotalsFile &) = delete;

    const QString &path() const { return m_path; }
    // Writes made so far, whether they worked or not.
    std::uint64_t writesMade() const;

    // Makes the folder when missing (mode 0750), checks it and the file, and
    // reads what the file holds; a file not there yet holds nothing.
    QString load(CounterTotals::KeptCounters &kept) override;
    void save(const CounterTotals::KeptCounters &kept) override;
    void finish(std::chrono::steady_clock::time_point deadline) override;

    // The file's bytes for the totals, and back; nothing for bytes that are
    // not totals (a channel twice or out of range, a number that is none).
    static QByteArray encode(const CounterTotals::KeptCounters &kept);
    static std::optional<CounterTotals::KeptCounters> decode(const QByteArray &bytes);

signals:
    // Why the totals could not be written, with the file's name. Emitted
    // from the writing thread: a receiver on the file's thread hears it
    // queued, in its own loop.
    void failed(const QString &why);

private:
    struct Shared;
    class Writer;
    // Writes the newest bytes of the file, if any.
    static void writeOne(Shared &shared);

    QString m_path;
    std::shared_ptr<Shared> m_shared;
};
