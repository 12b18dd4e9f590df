#pragma once

#include "SettingValues.h"

#include <QObject>
#include <QString>

#include <memory>

class ModuleSession;
namespace history {
class HistoryRecorder;
class HistoryStore;
}

// The console's history: the window's session recorded into a history file
// (history::HistoryRecorder into a history::HistoryStore), as the gateway
// records each of its modules. The file is the one the Settings dialog
// names, else history.sqlite in the log folder when there is one, else in
// the console's own data folder. A file that cannot be opened, and writing
// that fails later, are one box each (as the audit log's failures are), and
// the console goes on; another file named in Settings is opened in its
// place.
//
// The counter totals go on across the console's runs in counter-totals.json
// beside the log (or in the data folder), the folder it starts with.
class ConsoleHistory : public QObject
{
    Q_OBJECT

public:
    ConsoleHistory(ModuleSession &session, QObject *parent = nullptr);
    ~ConsoleHistory() override;

    // Where the history goes with these options.
    static QString fileFor(const ConsoleOptions &options);
    // The console's own data folder ($XDG_DATA_HOME/<organisation>/<application>).
    static QString dataFolder();

    // Opens the history of these options, and keeps the totals beside the
    // log or in the data folder; once, before a module is served.
    void start(const ConsoleOptions &options);
    // The options changed: when the history goes elsewhere now, the file
    // before is closed and the one now named opened.
    void apply(const ConsoleOptions &options);

    // The file written, or being tried; empty before start().
    const QString &file() const { return m_file; }
    // nullptr while none is open.
    history::HistoryStore *store() const { return m_store.get(); }

signals:
    // The file the history is written in now, for the History window to
    // show; empty when none could be opened.
    void writing(const QString &file);

private:
    void open(const QString &file);
    void close();

    ModuleSession &m_session;
    QString m_file;
    std::unique_ptr<history::HistoryStore> m_store;
    // Writes into the store: declared after it, so it goes first.
    std::unique_ptr<history::HistoryRecorder> m_recorder;
};
