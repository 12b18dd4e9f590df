/*
 * Keeps one SQLite connection for writing and groups statements into transactions. open() must
 * succeed first; then begin(), the exec() calls and end() follow in that order. The first
 * statement to fail sets m_failed and m_error, later exec() calls return false without running,
 * and end() rolls back, so a caller may run a whole batch and look at the result once. The next
 * begin() clears both.
 */
#include "HistoryBatch.h"

#include "HistorySchema.h"

#include <QSqlError>
#include <QVariant>

#include <atomic>

namespace history {

namespace {

// Qt keeps connections by name for the whole process, and adding a name again replaces the old
// connection. The counter gives each open() its own name, from whichever thread.
std::atomic<int> g_connections{0};

// SQLite's own words ("database or disk is full"), without the driver's.
QString errorText(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

} // namespace

QString HistoryBatch::open(const QString &file)
{
    m_connection = QStringLiteral("mirad-history-writer-%1").arg(g_connections.fetch_add(1));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!m_db->isValid())
        return QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed");
    m_db->setDatabaseName(file);
    // A reader's checkpoint or a second writer holds the file for moments.
    m_db->setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (!m_db->open())
        return m_db->lastError().text();
    QSqlQuery query(*m_db);
    const auto run = [&](const char *sql) {
        if (query.exec(QString::fromLatin1(sql)))
            return QString();
        return QStringLiteral("%1: %2").arg(QString::fromLatin1(sql), query.lastError().text());
    };
    // Before any table: pages freed by retention go back to the system.
    for (const char *sql : {"PRAGMA auto_vacuum = INCREMENTAL", "PRAGMA journal_mode = WAL",
                            "PRAGMA synchronous = NORMAL", "PRAGMA journal_size_limit = 4194304"}) {
        if (QString error = run(sql); !error.isEmpty())
            return error;
    }
    // SQLite does not report an error when it cannot change the journal mode, it answers with the
    // mode in force; hence the mode is read back and compared.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode")) || !query.next()
        || query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("the file cannot be kept in WAL mode");
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return query.lastError().text();
    // A new file answers 0 and passes. A file with a higher version is refused before its tables
    // are touched.
    const int version = query.value(0).toInt();
    if (version > schema::kVersion)
        return QStringLiteral("the file was written by a newer version (%1)").arg(version);
    for (const char *sql : schema::kTables) {
        if (QString error = run(sql); !error.isEmpty())
            return error;
    }
    if (QString error = run(schema::kChangesView); !error.isEmpty())
        return error;
    if (QString error = run(qPrintable(QStringLiteral("PRAGMA user_version = %1").arg(schema::kVersion)));
        !error.isEmpty())
        return error;
    return {};
}

// The handle must go before removeDatabase(), which warns of a connection still in use otherwise;
// queries made on database() must be gone by then too. A second call finds no handle and does
// nothing.
void HistoryBatch::close()
{
    if (m_db) {
        m_db->close();
        m_db.reset();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

void HistoryBatch::begin()
{
    m_failed = false;
    m_error.clear();
    m_inBatch = true;
    m_rows = 0;
    QSqlQuery query(*m_db);
    if (!query.exec(QStringLiteral("BEGIN"))) {
        m_failed = true;
        m_error = errorText(query.lastError());
    }
}

bool HistoryBatch::end()
{
    bool done = false;
    if (!m_failed) {
        QSqlQuery query(*m_db);
        // A COMMIT that fails sets m_error but not m_failed, so the return value is what tells the
        // outcome.
        done = query.exec(QStringLiteral("COMMIT"));
        if (!done)
            m_error = errorText(query.lastError());
    }
    m_inBatch = false;
    // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail. After a
    // failed BEGIN there may be nothing to roll back, so the result is not looked at.
    if (!done)
        QSqlQuery(*m_db).exec(QStringLiteral("ROLLBACK"));
    return done;
}

bool HistoryBatch::exec(QSqlQuery &query)
{
    if (m_failed) {
        // Not run, its values stay bound and the next ones would be bound
        // after them, so that the statement would never run again: prepared
        // afresh, it starts with none.
        query.prepare(query.lastQuery());
        return false;
    }
    // Counted before it runs: a statement that fails counts, one skipped after a failure does not.
    ++m_rows;
    if (query.exec())
        return true;
    m_failed = true;
    m_error = errorText(query.lastError());
    return false;
}

// For SQL without bound values; unlike the prepared form it does not add to m_rows.
bool HistoryBatch::exec(const QString &sql)
{
    if (m_failed)
        return false;
    QSqlQuery query(*m_db);
    if (query.exec(sql))
        return true;
    m_failed = true;
    m_error = errorText(query.lastError());
    return false;
}

qint64 HistoryBatch::usedBytes()
{
    QSqlQuery query(*m_db);
    qint64 pages = 0, free = 0, size = 0;
    if (query.exec(QStringLiteral("PRAGMA page_count")) && query.next())
        pages = query.value(0).toLongLong();
    if (query.exec(QStringLiteral("PRAGMA freelist_count")) && query.next())
        free = query.value(0).toLongLong();
    if (query.exec(QStringLiteral("PRAGMA page_size")) && query.next())
        size = query.value(0).toLongLong();
    return (pages - free) * size;
}

} // namespace history
