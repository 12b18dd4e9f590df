#pragma once

#include <QWidget>

#include <chrono>

class QCheckBox;
class QPushButton;
class QTimer;
class TrafficLines;
class TrafficRecord;

// The traffic window: the record's lines, newest at the bottom. It follows
// the end unless the operator has scrolled up. New lines are gathered and
// shown in batches: the first line after a batch starts a short timer, and
// what came until it fires goes in with one append. Fast polling so costs
// the console at most twenty appends a second (ten under a flood), and a
// quiet link nothing.
//
// Pause stops showing new lines, not recording them; Resume shows what came
// meanwhile (as much as the record still holds). Clear empties the record.
// Lines can be selected and copied (Ctrl+C) as plain text.
class TrafficView : public QWidget
{
    Q_OBJECT

public:
    // At most twenty batches a second.
    static constexpr std::chrono::milliseconds kBatchInterval{50};
    // A batch this long means lines rush past faster than anyone reads them
    // (two thousand a second): the next batch then waits twice as long,
    // which halves what drawing them costs a console polling flat out.
    static constexpr qsizetype kFloodLines = 100;
    static constexpr std::chrono::milliseconds kFloodInterval{100};

    explicit TrafficView(TrafficRecord &record, QWidget *parent = nullptr);
    ~TrafficView() override;

    // Shows the lines recorded since the last batch, unless paused. The
    // batch timer calls it; so may anyone who wants them shown at once.
    void showNewLines();

    bool isPaused() const { return m_paused; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void lineAdded();
    // While shown and not paused, new lines in the record start a batch.
    void watchRecord(bool watch);
    void setPaused(bool paused);
    void clear();
    void showAgain();
    // Appends the lines numbered after `after` up to and including `upTo`;
    // returns how many it appended.
    qsizetype appendLines(quint64 after, quint64 upTo);

    TrafficRecord &m_record;
    TrafficLines *m_lines = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_clear = nullptr;
    QCheckBox *m_hidePolling = nullptr;
    QTimer *m_batch = nullptr;
    // The number of the newest record line the view has taken.
    quint64 m_shownUpTo = 0;
    bool m_paused = false;
};
