#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>

#include <deque>

// The traffic view's lines: plain text in a fixed-pitch font, one line per
// row, selected and copied whole lines at a time (Ctrl+C, or the context
// menu), at most a fixed number held.
//
// Why not a text editor: appending to one lays out and repaints the whole
// page, and with one append per polling tick that page is most of what an
// open view costs. Here an append moves the pixels already drawn and paints
// only the rows that are new; while the operator has scrolled up, nothing is
// painted at all.
class TrafficLines : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit TrafficLines(int capacity, QWidget *parent = nullptr);

    // Adds lines at the end, dropping the oldest beyond the capacity. Follows
    // the end if it was in sight; otherwise the rows in sight stay in sight.
    void append(const QStringList &lines);
    void clear();

    int count() const { return int(m_lines.size()); }
    const QString &line(int row) const { return m_lines.at(std::size_t(row)); }
    // The row at the top of the view.
    int topRow() const;
    bool isFollowing() const;

    // Selects rows first to last, both included, in either order.
    void select(int first, int last);
    void selectAll();
    // The selected lines, one per line of text; empty without a selection.
    QString selectedText() const;
    // Puts the selected lines on the clipboard as plain text.
    void copy() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int visibleRows() const;
    int rowAt(int y) const;
    bool isSelected(int row) const;
    void updateMetrics();
    void updateScrollBars();
    // Shows a different top row without moving what is drawn: the rows
    // themselves moved by as much.
    void setTopRowQuietly(int row);

    std::deque<QString> m_lines;
    int m_capacity = 0;
    int m_lineHeight = 1;
    int m_ascent = 0;
    int m_charWidth = 1;
    int m_widestChars = 0;
    // The selection: rows from anchor to current; -1 for none.
    int m_anchor = -1;
    int m_current = -1;
    bool m_quiet = false;
};
