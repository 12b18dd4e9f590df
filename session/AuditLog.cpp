#include "AuditLog.h"

#include "LineText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace std::chrono;

constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;
// "[window]  " at most, before a command's kind.
constexpr int kOriginColumn = 10;

// The reads the program makes of its own accord (polling, and the session's
// first read of a module just served) are most of the log and are written
// as they always were; a command somebody asked for says who, so that it
// stands out.
bool isMarked(CommandOrigin origin)
{
    return origin != CommandOrigin::Polling && origin != CommandOrigin::Session;
}

const QString kPrefix = QStringLiteral("mirad-ascii-server-");
const QString kCannotWrite = QStringLiteral("Cannot write the audit log in \"%1\"");

// Rounds down for a positive divisor, where plain division rounds toward zero: -1 ms over a
// quarter hour gives -1, not 0, so times before 1970 still fall into the right quarter and day.
qint64 floorDiv(qint64 value, qint64 divisor)
{
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// One of our files in the folder.
struct OurFile
{
    year_month_day date;
    int part = 1;
    qint64 size = 0;
    QString path;
};

// mirad-ascii-server-YYYY-MM-DD.log or mirad-ascii-server-YYYY-MM-DD.N.log,
// N from 2 on, without leading zeros: exactly the names fileName() gives.
bool parseName(const QString &name, OurFile &file)
{
    static const QRegularExpression pattern(
        QLatin1Char('^') + QRegularExpression::escape(kPrefix)
        + QStringLiteral("(\\d{4})-(\\d{2})-(\\d{2})(?:\\.([2-9]|[1-9]\\d{1,8}))?\\.log$"));
    static_assert(AuditLog::kMaxPart == 999'999'999, "the pattern takes parts of up to nine digits");
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    file.date = year_month_day{year{match.captured(1).toInt()}, month{match.captured(2).toUInt()},
                               day{match.captured(3).toUInt()}};
    file.part = match.hasCaptured(4) ? match.captured(4).toInt() : 1;
    // The pattern checks digits only; this refuses dates such as 2026-02-30.
    return file.date.ok();
}

// Our files in the folder, oldest first: regular files of the console's
// user under our names. Symbolic links, folders, FIFOs, other users' files
// and every other name are not ours, whatever they point to or hold, and are
// neither counted nor removed.
std::vector<OurFile> ourFiles(const QString &folder)
{
    std::vector<OurFile> files;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::NoSort);
    for (const QString &name : names) {
        OurFile file;
        if (!parseName(name, file))
            continue;
        file.path = dir.filePath(name);
        const std::optional<qint64> size = AuditLogFile::ownFileSize(file.path);
        if (!size)
            continue;
        file.size = *size;
        files.push_back(std::move(file));
    }
    // Parts compare as numbers, so .10 comes after .9; ordered by name it would come before .2 and
    // be removed too early.
    std::sort(files.begin(), files.end(), [](const OurFile &a, const OurFile &b) {
        return a.date != b.date ? a.date < b.date : a.part < b.part;
    });
    return files;
}

} // namespace

AuditLog::AuditLog(Clock clock, Failed failed)
    : AuditLog(std::move(clock), Bounds{kMaxTotalBytes, kMaxFileBytes}, std::move(failed))
{
}

AuditLog::AuditLog(Clock clock, Bounds bounds, Failed failed)
    : m_clock(clock ? std::move(clock) : Clock(&QDateTime::currentMSecsSinceEpoch))
    , m_bounds(bounds)
    , m_failed(std::move(failed))
{
}

AuditLog::~AuditLog()
{
    stop();
}

QString AuditLog::setFolder(const QString &folder)
{
    stop();
    m_folder = folder;
    if (folder.isEmpty())
        return {};
    QString problem = AuditLogFile::makeFolder(folder);
    if (problem.isEmpty())
        problem = AuditLogFile::folderProblem(folder);
    if (!problem.isEmpty())
        return fail(kCannotWrite, problem);
    const LocalTime now = localTime(m_clock());
    if (const QString failed = openDay(now.date, 1); !failed.isEmpty())
        return failed;
    makeRoom(0);
    return {};
}

void AuditLog::append(const TrafficRecord::Line &line)
{
    if (!m_file.isOpen())
        return;
    const QByteArray bytes = format(line);
    const year_month_day date = localTime(line.time).date;
    if (date != m_date && !openDay(date, 1).isEmpty())
        return;
    if (m_file.size() > 0 && m_file.size() + bytes.size() > m_bounds.file && !openDay(m_date, m_part + 1).isEmpty())
        return;
    makeRoom(bytes.size());
    if (const int error = m_file.append(std::string_view(bytes.constData(), std::size_t(bytes.size())))) {
        fail(QStringLiteral("Stopped writing the audit log in \"%1\""), AuditLogFile::errorText(error));
        return;
    }
    m_total += bytes.size();
}

QString AuditLog::fileName(year_month_day date, int part)
{
    const int y = int(date.year());
    // Years outside four digits and parts outside 1 to kMaxPart give an empty name, which
    // openDay() treats as a failure.
    if (!date.ok() || y < 0 || y > 9999 || part < 1 || part > kMaxPart)
        return {};
    char name[64];
    if (part == 1)
        std::snprintf(name, sizeof name, "%04d-%02u-%02u.log", y, unsigned(date.month()), unsigned(date.day()));
    else
        std::snprintf(name, sizeof name, "%04d-%02u-%02u.%d.log", y, unsigned(date.month()), unsigned(date.day()),
                      part);
    return kPrefix + QLatin1String(name);
}

QByteArray AuditLog::format(const TrafficRecord::Line &line)
{
    const LocalTime local = localTime(line.time);
    const int offsetMinutes = std::abs(local.offsetSeconds) / 60;
    const qint64 ms = local.msOfDay;
    char stamp[48];
    const int stampLength = std::snprintf(
        stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03d%c%02d:%02d", int(local.date.year()),
        unsigned(local.date.month()), unsigned(local.date.day()), int(ms / 3'600'000), int(ms / 60'000 % 60),
        int(ms / 1000 % 60), int(ms % 1000), local.offsetSeconds < 0 ? '-' : '+', offsetMinutes / 60,
        offsetMinutes % 60);

    const QString word = TrafficRecord::kindWord(line.kind);
    const QByteArray text = TrafficRecord::text(line).toUtf8();
    QByteArray out;
    out.reserve(stampLength + 2 + m_moduleName.size() + 2 + kOriginColumn + TrafficRecord::kKindColumn + text.size() + 1);
    out.append(stamp, stampLength);
    out += "  ";
    if (!m_moduleName.isEmpty()) {
        out += m_moduleName;
        out += "  ";
    }
    if (line.kind == TrafficRecord::Kind::Sent && isMarked(line.origin)) {
        // Where the command came from, before its kind, so that the kind
        // and the text read as on every other line.
        const std::string_view origin = originWord(line.origin);
        out += '[';
        out.append(origin.data(), qsizetype(origin.size()));
        out += "]  ";
    }
    out += word.toLatin1();
    out += QByteArray(std::max<qsizetype>(1, TrafficRecord::kKindColumn - word.size()), ' ');
    if (line.kind == TrafficRecord::Kind::Sent || line.kind == TrafficRecord::Kind::Received
        || line.kind == TrafficRecord::Kind::Mqtt)
        out += text; // escaped already
    else
        // A box's text may hold a module's bytes: written on one line.
        out += QByteArray::fromStdString(lineText(text.toStdString()));
    out += '\n';
    return out;
}

AuditLog::LocalTime AuditLog::localTime(qint64 msSinceEpoch)
{
    const int offsetSeconds = m_offsets.secondsAt(msSinceEpoch);
    const qint64 local = msSinceEpoch + qint64(offsetSeconds) * 1000;
    const qint64 days = floorDiv(local, kDayMs);
    return {year_month_day{sys_days{std::chrono::days{days}}}, local - days * kDayMs, offsetSeconds};
}

QString AuditLog::openDay(year_month_day date, int fromPart)
{
    // What is finished is forced to the disk: a power cut later cannot take it.
    if (m_file.isOpen())
        m_file.syncToDisk();
    const std::vector<OurFile> files = ourFiles(m_folder);
    m_total = 0;
    int part = fromPart;
    for (const OurFile &file : files) {
        m_total += file.size;
        // After a restart the day goes on in its last part.
        if (file.date == date)
            part = std::max(part, file.part);
    }
    const QString name = fileName(date, part);
    if (name.isEmpty())
        return fail(kCannotWrite, QStringLiteral("the day has no part numbers left"));
    const QString path = QDir(m_folder).filePath(name);
    if (const QString problem = m_file.open(path); !problem.isEmpty())
        return fail(kCannotWrite, problem);
    m_path = path;
    m_date = date;
    m_part = part;
    return {};
}

// Removes our oldest files until the given number of bytes fits. With a bound of 100, files of 40,
// 40 and 20 and 5 bytes to come, the first file goes and 60 + 5 fits. The open file is spared and
// a file that cannot be removed stays counted, so the total may remain over the bound; append()
// writes the line all the same.
void AuditLog::makeRoom(qint64 bytes)
{
    if (m_total + bytes <= m_bounds.total)
        return;
    // Counted again: the operator may have moved files away meanwhile.
    const std::vector<OurFile> files = ourFiles(m_folder);
    m_total = 0;
    for (const OurFile &file : files)
        m_total += file.size;
    for (const OurFile &file : files) {
        if (m_total + bytes <= m_bounds.total)
            break;
        if (file.path != m_path && QFile::remove(file.path))
            m_total -= file.size;
    }
}

void AuditLog::stop()
{
    if (m_file.isOpen())
        m_file.syncToDisk();
    m_file.close();
    m_path.clear();
}

QString AuditLog::fail(const QString &what, const QString &why)
{
    m_file.close();
    m_path.clear();
    const QString text = what.arg(QDir::toNativeSeparators(m_folder)) + QStringLiteral(": ") + why;
    // Told from the event loop, not from inside the handler whose line failed.
    if (m_failed)
        QTimer::singleShot(0, QCoreApplication::instance(), [failed = m_failed, text] { failed(text); });
    return text;
}
