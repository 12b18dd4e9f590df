#pragma once

#include "HistorySlice.h"
#include "ReaderThread.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

class CursorReadout;
class HistoryPlot;
class QFileDialog;
class QLabel;
class QTimer;
class RangeBar;

// A module's history in one window: the plot of its 36 channels, the range
// shown (the last hour, day or week, all, typed or dragged), the cursor's
// readout, and the range shown exported as CSV or as a PNG of the plot.
//
// It shows the console's own history file, whose end is now: while the span
// shown ends now, it follows, reading again every second. A history file a
// gateway wrote can be opened too (File, Open...); its ranges end where it
// does.
//
// Opening, reading and the CSV export happen on the window's reader thread
// (ReaderThread), never on the event loop, which polls the module and serves
// the link: the window asks and shows the answer when it comes. The reader
// reads the level fine enough for the plot's width, thousands of rows for a
// day, not millions; while it reads, the plot draws what it has.
class HistoryWindow : public QMainWindow
{
    Q_OBJECT

public:
    using Millis = history::Millis;
    using Clock = std::function<Millis()>;

    // How often a view that follows reads again.
    static constexpr std::chrono::milliseconds kFollowInterval{1000};
    // Zooming and panning read again at most this often; between reads the
    // plot draws what it has.
    static constexpr std::chrono::milliseconds kReadDelay{40};

    explicit HistoryWindow(QWidget *parent = nullptr);
    ~HistoryWindow() override;

    // The console's own history file, shown live; empty: none yet. It need
    // not exist yet: it is opened when shown.
    void setHistoryFile(const QString &file);
    const QString &historyFile() const { return m_liveFile; }
    // A history file to look at, as File, Open... opens it: opened on the
    // reader thread, then its last day shown (fileOpened). One that cannot
    // be read is said in a warning box (fileOpened with why), and what was
    // shown stays.
    void openFile(const QString &file);
    // The module shown, one of the file's.
    void showModule(const QString &module);

    // The span shown: the last `span` up to the latest time (now, for the
    // console's own file); RangeBar::kAll: everything there is.
    void showLast(Millis span);
    void showSpan(Millis from, Millis to);
    Millis from() const;
    Millis to() const;
    // What a counter's line and readout show, as its row's choice sets it.
    void showCounterAs(int counter, history::CounterView view);

    // The span ends now and moves on with it.
    bool following() const { return m_following; }
    QString module() const { return m_module; }

    // Writes the span shown as CSV, on the reader thread (csvExported); one
    // that cannot be written is said in a box.
    void exportCsv(const QString &file);
    // Writes the plot as it is drawn now, at its size, as PNG.
    bool exportPng(const QString &file, QString *why);

    // Tests set the clock; the default is the system's.
    void setClock(Clock clock);
    // A file is being opened, or a read of what is shown is asked and not
    // yet shown.
    bool reading() const;
    // Tests hold each read on the reader thread in `hold`, before it reads.
    void holdReads(std::function<void()> hold);

    HistoryPlot &plot() const { return *m_plot; }
    CursorReadout &readout() const { return *m_readout; }

signals:
    // A file asked for is open (why empty), or could not be read.
    void fileOpened(const QString &file, const QString &why);
    // A slice read is drawn now.
    void sliceShown();
    // The CSV asked for is written (why empty), or could not be.
    void csvExported(const QString &file, const QString &why);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildMenu();
    void connectParts();
    // Asks the thread to open `file` (empty: to close what is open); then
    // shows the last `last`, unless a span is chosen meanwhile.
    void askOpen(const QString &file, bool live, std::optional<Millis> last);
    void opened(const ReaderThread::Opened &opened);
    void sliceRead(quint64 id, const history::HistorySlice &slice, ReaderThread::Extent extent);
    void csvWritten(const QString &file, const QString &why);
    // The latest time there is: now for the console's file, else the file's last.
    Millis latest() const;
    void spanChanged(Millis from, Millis to);
    void follow();
    void read();
    void readSoon();
    void tellShown();
    void askFile(const QString &name, const QString &title, const QString &filter, const QString &suffix,
                 std::function<void(const QString &)> chosen);
    void exportAsked(bool png);

    HistoryPlot *m_plot = nullptr;
    CursorReadout *m_readout = nullptr;
    RangeBar *m_range = nullptr;
    QLabel *m_shown = nullptr;
    QTimer *m_follow = nullptr;
    QTimer *m_readDelay = nullptr;
    QPointer<QFileDialog> m_dialog;
    ReaderThread *m_reads = nullptr;

    Clock m_clock;
    QString m_liveFile;
    QString m_file;
    bool m_live = false;
    // The thread holds a reader of m_file.
    bool m_open = false;
    // An open is asked and not yet answered; the one asked meanwhile waits.
    bool m_opening = false;
    struct NextOpen
    {
        QString file;
        bool live = false;
        std::optional<Millis> last;
    };
    std::optional<NextOpen> m_nextOpen;
    QString m_openingFile;
    bool m_openingLive = false;
    // What the open shows when done, unless a span was chosen meanwhile.
    std::optional<Millis> m_openLast;
    ReaderThread::Extent m_extent{1, 0};
    // Reads are numbered: the newest asked, the one drawn, and the first
    // asked of the file, module and counter views shown now (what was read
    // before is of something else).
    quint64 m_asked = 0;
    quint64 m_shownId = 0;
    quint64 m_contentSince = 0;
    QString m_module;
    std::array<history::CounterView, history::kChannelsPerGroup> m_views{};
    bool m_following = false;
    // The span the last button asked for, kept as it follows.
    Millis m_followSpan = 0;
};
