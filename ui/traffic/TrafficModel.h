#pragma once

#include "TrafficRecord.h"

#include <QAbstractListModel>

#include <deque>

// The traffic record's lines as the rows of a list, oldest first. It keeps
// only which of the record's lines it shows, by number; a row's text is made
// when a view asks for it, so only the rows on screen are ever formatted.
//
// Rows change only when told: new lines come in one insertion per call, and
// lines the record has let go leave in one removal at the top, so a view
// can keep its place.
class TrafficModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit TrafficModel(const TrafficRecord &record, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Adds the record's lines after the newest one shown, up to and including
    // line number `upTo`, leaving out polling commands while those are hidden.
    // Returns how many rows it added.
    qsizetype appendUpTo(quint64 upTo);
    // Removes the rows whose lines the record no longer holds; returns how many.
    qsizetype dropLost();
    // Shows the lines taken so far again, with or without the polling commands.
    void setHidePolling(bool hide);
    // Shows only the lines whose text, as a row shows it (time, kind and
    // all), holds this text, ignoring case; an empty text shows every line.
    // The lines taken so far are sifted again at once, lines to come as
    // they are appended. Costs a formatting of each line sifted, while set.
    void setFilter(const QString &text);
    // Shows nothing, and takes only lines recorded from now on.
    void clear();
    // The height of every row, the view's line height, set before the view
    // shows any. Rows are as wide as
    // the view: a line too long for it is cut short there (it copies whole),
    // rather than every row taking the width of whichever line came last.
    void setRowHeight(int pixels);

    // The row's text, "hh:mm:ss.mmm  kind  text"; empty for a line the record
    // has let go and no removal has announced yet.
    QString lineText(int row) const;
    // Where a command's row came from, in words, as the row's tool tip;
    // empty for a row of another kind.
    QString lineToolTip(int row) const;

private:
    const TrafficRecord::Line *line(quint64 number) const;
    bool shows(const TrafficRecord::Line &line) const;
    // The numbers of the record lines after `after`, up to `upTo`, that show.
    std::deque<quint64> shownNumbers(quint64 after, quint64 upTo) const;

    const TrafficRecord &m_record;
    // The record lines the rows show, by number, oldest first.
    std::deque<quint64> m_rows;
    // The number of the newest record line taken, shown or hidden.
    quint64 m_takenUpTo = 0;
    bool m_hidePolling = false;
    QString m_filter;
    int m_rowHeight = 0;
};
