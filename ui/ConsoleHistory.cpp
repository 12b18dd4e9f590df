#include "ConsoleHistory.h"

#include "ErrorReporter.h"
#include "HistoryRecorder.h"
#include "HistoryStore.h"
#include "ModuleSession.h"
#include "TotalsFile.h"

#include <QDir>
#include <QStandardPaths>

namespace {

const QString kHistoryFileName = QStringLiteral("history.sqlite");

// The folder the history and the totals go into when Settings names no
// file: the log's, else the data folder.
QString folderFor(const ConsoleOptions &options)
{
    return options.logFolder.isEmpty() ? ConsoleHistory::dataFolder() : options.logFolder;
}

} // namespace

ConsoleHistory::ConsoleHistory(ModuleSession &session, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("ConsoleHistory"));
}

ConsoleHistory::~ConsoleHistory()
{
    close();
}

QString ConsoleHistory::dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString ConsoleHistory::fileFor(const ConsoleOptions &options)
{
    if (!options.historyFile.isEmpty())
        return options.historyFile;
    return QDir(folderFor(options)).filePath(kHistoryFileName);
}

void ConsoleHistory::start(const ConsoleOptions &options)
{
    const QString folder = folderFor(options);
    // The data folder is the console's own, made on first use. One that
    // cannot be made (a user without a home) is one box for the history and
    // the totals both; a file Settings names later is opened then.
    if (folder == dataFolder() && !QDir().mkpath(folder)) {
        m_file = fileFor(options);
        ErrorReporter::instance().showMessage(
            QStringLiteral("Cannot make the folder \"%1\" for the history and the counter totals. The console "
                           "goes on without them; Settings can name a history file elsewhere.")
                .arg(QDir::toNativeSeparators(folder)));
        emit writing(QString());
        return;
    }
    if (const QString problem = m_session.setTotalsFile(QDir(folder).filePath(TotalsFile::fileName()));
        !problem.isEmpty())
        ErrorReporter::instance().showMessage(
            QStringLiteral("Cannot keep the counter totals: %1. They go on for this run only.").arg(problem));
    open(fileFor(options));
}

void ConsoleHistory::apply(const ConsoleOptions &options)
{
    const QString file = fileFor(options);
    if (m_file.isEmpty() || file == m_file)
        return;
    if (options.historyFile.isEmpty() && options.logFolder.isEmpty())
        QDir().mkpath(dataFolder());
    open(file);
}

void ConsoleHistory::open(const QString &file)
{
    close();
    m_file = file;
    auto store = std::make_unique<history::HistoryStore>();
    // A message box, as for the audit log: an error box would be dropped
    // while another is open, and the history must not stop unseen.
    if (const QString why = store->open(file); !why.isEmpty()) {
        ErrorReporter::instance().showMessage(
            QStringLiteral("Cannot keep the history in \"%1\": %2. The console goes on without it.")
                .arg(QDir::toNativeSeparators(file), why));
        emit writing(QString());
        return;
    }
    connect(store.get(), &history::HistoryStore::failed, this, [this](const QString &why) {
        ErrorReporter::instance().showMessage(
            QStringLiteral("Cannot write the history in \"%1\": %2. The console goes on, and the history is "
                           "written again once it can be.")
                .arg(QDir::toNativeSeparators(m_file), why));
    });
    m_store = std::move(store);
    // The console's one module is unnamed: the empty name, which the file
    // keeps as text (a null QString would reach SQL as NULL).
    m_recorder = std::make_unique<history::HistoryRecorder>(m_session, *m_store, QStringLiteral(""),
                                                            [this](int n) { return m_session.totals().total(n); });
    emit writing(m_file);
}

void ConsoleHistory::close()
{
    m_recorder.reset();
    m_store.reset();
}
