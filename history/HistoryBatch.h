#pragma once

#include "HistorySlice.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <optional>

// The writer thread's own connection to the history file, and the batch (one
// transaction) its statements go into. The connection is made here with the
// pragmas the file lives by (WAL, synchronous=NORMAL, incremental vacuum) and
// the tables of HistorySchema.h. A statement that fails marks the batch
// failed: the statements after it are not run, and the batch is rolled back
// instead of committed, so that a batch is in the file whole or not at all.
namespace history {

class HistoryBatch
{
public:
    HistoryBatch() = default;
    ~HistoryBatch() { close(); }
    HistoryBatch(const HistoryBatch &) = delete;
    HistoryBatch &operator=(const HistoryBatch &) = delete;

    // Opens (creates) the file and makes its tables: empty, or why not.
    QString open(const QString &file);
    void close();
    QSqlDatabase &database() { return *m_db; }

    // Starts a batch (BEGIN); a BEGIN that fails fails the batch.
    void begin();
    bool inBatch() const { return m_inBatch; }
    // The statements run in this batch, counted for its size.
    int rows() const { return m_rows; }
    bool failed() const { return m_failed; }
    // Why the batch failed: SQLite's own words, when it said any.
    const QString &error() const { return m_error; }
    // COMMIT, or ROLLBACK when the batch or its COMMIT failed; the batch is
    // over either way. True when committed.
    bool end();

    // Runs a statement in the batch; false (the batch failed) when it or one
    // before it failed. The prepared form counts as a row of the batch.
    bool exec(QSqlQuery &query);
    bool exec(const QString &sql);

    // The file's pages in use, in bytes (page_count less freelist_count,
    // times page_size).
    qint64 usedBytes();

private:
    QString m_connection;
    std::optional<QSqlDatabase> m_db;
    bool m_inBatch = false;
    int m_rows = 0;
    bool m_failed = false;
    QString m_error;
};

} // namespace history
