#pragma once

#include "HistorySlice.h"

#include <QWidget>

#include <array>

class QComboBox;
class QLabel;
class QTableWidget;

// Every channel's value at the cursor's time, one row a channel number as
// the console's window has them (its output, its input, its counter), and
// for each counter what its line shows (its value, its total or its rate per
// minute), chosen in its row.
class CursorReadout : public QWidget
{
    Q_OBJECT

public:
    // The columns of the rows.
    enum Column { Channel, Output, Input, Counter, View };

    explicit CursorReadout(QWidget *parent = nullptr);

    // The channels' values at `at` as the slice has them.
    void showAt(const history::HistorySlice &slice, history::Millis at);
    // No cursor: the values go.
    void clear();
    // Shows the view chosen without saying so.
    void setView(int counter, history::CounterView view);
    // What a row shows now, for a slot as history::slot gives it.
    QString valueText(int slot) const;

    // A channel's value at a time, in words: "on", "off", "unknown", "on 40%"
    // for an output or input on for part of a minute or an hour summed up,
    // a counter's value, or its last value and its least and greatest in
    // such a summary.
    static QString textAt(const std::vector<history::Stretch> &stretches, history::Level level, history::Millis at,
                          protocol::Group group, history::CounterView view);

signals:
    void viewChosen(int counter, history::CounterView view);

private:
    QLabel *m_time = nullptr;
    QTableWidget *m_rows = nullptr;
    std::array<QComboBox *, history::kChannelsPerGroup> m_views{};
    std::array<history::CounterView, history::kChannelsPerGroup> m_shown{};
};
