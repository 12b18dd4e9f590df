#pragma once

#include "HistorySlice.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

class CursorReadout;
class HistoryPlot;
class QFileDialog;
class QLabel;
class QTimer;
class RangeBar;

namespace history {
class HistoryReader;
}

// A module's history in one window: the plot of its 36 channels, the range
// shown (the last hour, day or week, all, typed or dragged), the cursor's
// readout, and the range shown exported as CSV or as a PNG of the plot.
//
// It shows the console's own history file, whose end is now: while the span
// shown ends now, it follows, reading again every second. A history file a
// gateway wrote can be opened too (File, Open...); its ranges end where it
// does.
//
// Reading happens on the event loop: the reader reads the level fine enough
// for the plot's width, thousands of rows for a day, not millions.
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
    // A history file to look at, as File, Open... opens it. False, and a
    // warning box says why, when it cannot be read.
    bool openFile(const QString &file);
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

    // Writes the span shown as CSV; false, and why, when it cannot.
    bool exportCsv(const QString &file, QString *why);
    // Writes the plot as it is drawn now, at its size, as PNG.
    bool exportPng(const QString &file, QString *why);

    // Tests set the clock; the default is the system's.
    void setClock(Clock clock);

    HistoryPlot &plot() const { return *m_plot; }
    CursorReadout &readout() const { return *m_readout; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildMenu();
    void connectParts();
    bool takeReader(const QString &file, bool live, QString *why);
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

    Clock m_clock;
    QString m_liveFile;
    QString m_file;
    bool m_live = false;
    std::unique_ptr<history::HistoryReader> m_reader;
    QString m_module;
    std::array<history::CounterView, history::kChannelsPerGroup> m_views{};
    bool m_following = false;
    // The span the last button asked for, kept as it follows.
    Millis m_followSpan = 0;
};
