/*
 * Holds lines of text in a queue and draws them itself, with the vertical scroll bar counting rows
 * and the horizontal one pixels. Appending drops old lines, shifts the selection and the top row
 * to match, then moves the pixels already drawn and repaints just what is exposed or new. Text
 * metrics feed the scroll ranges, and those decide whether the view follows the end, so that
 * question must be asked before the ranges change.
 */
#include "TrafficLines.h"

#include <QAction>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {

// Room left of the text.
constexpr int kMargin = 4;

// A scroll bar that is drawn again only when what it shows moves. Each batch
// of lines widens its range, but once the slider has its least length and
// sits at the end, nothing it draws changes, and drawing it (and what shows
// behind it) would cost as much as the new lines themselves.
class QuietScrollBar : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;

protected:
    // QAbstractSlider has already stored the new value or range when it calls this, so returning
    // early skips the repaint and loses no state.
    void sliderChange(SliderChange change) override
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
        // The arrows show whether there is more to either side.
        const bool atStart = value() == minimum();
        const bool atEnd = value() == maximum();
        if (slider == m_slider && atStart == m_atStart && atEnd == m_atEnd)
            return;
        m_slider = slider;
        m_atStart = atStart;
        m_atEnd = atEnd;
        QScrollBar::sliderChange(change);
    }

private:
    // What the bar looked like when a change was last passed on.
    QRect m_slider;
    bool m_atStart = false;
    bool m_atEnd = false;
};

} // namespace

TrafficLines::TrafficLines(int capacity, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_capacity(capacity)
{
    // Plain ASCII in a fixed-pitch font needs no shaping (ligatures, kerning),
    // which would otherwise be half of what drawing a line costs.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setStyleStrategy(QFont::PreferNoShaping);
    setFont(fixed);
    updateMetrics();
    setVerticalScrollBar(new QuietScrollBar(Qt::Vertical, this));

    auto *copyAction = new QAction(QStringLiteral("Copy"), this);
    copyAction->setShortcut(QKeySequence::Copy);
    // The shortcuts act only while this widget has the focus, so the same keys keep working in
    // other widgets of the window.
    copyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(copyAction, &QAction::triggered, this, &TrafficLines::copy);
    auto *selectAllAction = new QAction(QStringLiteral("Select All"), this);
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setShortcutContext(Qt::WidgetShortcut);
    connect(selectAllAction, &QAction::triggered, this, &TrafficLines::selectAll);
    addActions({copyAction, selectAllAction});
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

// With room for 100 lines, 100 held, 20 visible and the end in sight, the top row is 80. Appending
// 3 drops 3, so the old top row is now row 77 and the new top is 80. The pixels move up 3 rows,
// and painting starts at row 100 - 3 - 80 = 17 of the view.
void TrafficLines::append(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    // Read before the lines go in: a longer range would make a view at the end look scrolled up.
    const bool following = isFollowing();
    const int oldTop = topRow();
    const int oldCount = count();
    for (const QString &line : lines) {
        m_lines.push_back(line);
        // Dropping a line doesn't lower this; only clear() does. That spares a search through the
        // remaining lines.
        m_widestChars = std::max(m_widestChars, int(line.size()));
    }
    int dropped = 0;
    while (count() > m_capacity) {
        m_lines.pop_front();
        ++dropped;
    }
    // The selection stays on its text as rows shift: rows 2 to 9 become 0 to 4 when 5 lines go. An
    // end whose line was dropped stops at row 0.
    if (dropped > 0 && m_anchor >= 0) {
        m_anchor = std::max(0, m_anchor - dropped);
        m_current = std::max(0, m_current - dropped);
    }
    updateScrollBars();

    // Where the row that was at the top now stands, and what to show.
    const int oldTopNow = oldTop - dropped;
    const int newTop = following ? std::max(0, count() - visibleRows()) : std::max(0, oldTopNow);
    setTopRowQuietly(newTop);
    const int moved = newTop - oldTopNow;
    // Everything is repainted when the old top row has been dropped or when no row on screen stays
    // in sight, as there are no pixels worth moving.
    if (oldTopNow < 0 || moved < 0 || moved >= visibleRows() + 1) {
        viewport()->update();
        return;
    }
    if (moved > 0)
        viewport()->scroll(0, -moved * m_lineHeight);
    // The new rows that are in sight, below the ones already drawn.
    const int firstNewY = (oldCount - dropped - newTop) * m_lineHeight;
    // For an operator who has scrolled up the new rows start below the viewport, so no paint is
    // requested. The rectangle may reach past the bottom; Qt clips it.
    if (firstNewY < viewport()->height())
        viewport()->update(QRect(0, std::max(0, firstNewY), viewport()->width(), viewport()->height()));
}

void TrafficLines::clear()
{
    m_lines.clear();
    m_widestChars = 0;
    // Row numbers mean nothing once the lines are gone, and -1 is what marks "no selection".
    m_anchor = m_current = -1;
    updateScrollBars();
    viewport()->update();
}

int TrafficLines::topRow() const
{
    return verticalScrollBar()->value();
}

// Also true while all lines fit, because the maximum is then 0.
bool TrafficLines::isFollowing() const
{
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void TrafficLines::select(int first, int last)
{
    if (count() == 0)
        return;
    // Rows out of range are pulled in, so select(-5, 3) selects rows 0 to 3. The order of the two
    // is kept; readers sort them with min and max.
    m_anchor = std::clamp(first, 0, count() - 1);
    m_current = std::clamp(last, 0, count() - 1);
    viewport()->update();
}

void TrafficLines::selectAll()
{
    select(0, count() - 1);
}

QString TrafficLines::selectedText() const
{
    if (m_anchor < 0)
        return {};
    QStringList selected;
    for (int row = std::min(m_anchor, m_current); row <= std::max(m_anchor, m_current); ++row)
        selected << line(row);
    return selected.join(QLatin1Char('\n'));
}

void TrafficLines::copy() const
{
    const QString text = selectedText();
    // Without selected text the clipboard keeps what it holds.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void TrafficLines::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    const int top = topRow();
    // Only rows touching the exposed area are drawn. With rows 10 pixels high and row 40 on top,
    // an area starting at y = 25 begins with row 42, drawn at y = 20.
    const int first = top + area.top() / m_lineHeight;
    const int last = std::min(count() - 1, top + area.bottom() / m_lineHeight);
    const int x = kMargin - horizontalScrollBar()->value();
    const QPalette &colours = palette();
    for (int row = first; row <= last; ++row) {
        const int y = (row - top) * m_lineHeight;
        if (isSelected(row)) {
            painter.fillRect(QRect(0, y, viewport()->width(), m_lineHeight), colours.highlight());
            painter.setPen(colours.color(QPalette::HighlightedText));
        } else {
            painter.setPen(colours.color(QPalette::Text));
        }
        // Qt takes this point as the text's baseline, hence the ascent.
        painter.drawText(QPoint(x, y + m_ascent), line(row));
    }
}

void TrafficLines::resizeEvent(QResizeEvent *event)
{
    // The viewport's height sets the maximum, so whether the end was in sight must be known before
    // the range is recomputed.
    const bool following = isFollowing();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    if (following)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TrafficLines::scrollContentsBy(int dx, int dy)
{
    // append() moves the pixels itself after changing the top row; scrolling here as well would
    // shift them twice.
    if (m_quiet)
        return;
    // Vertical steps are rows, horizontal ones pixels.
    viewport()->scroll(dx, dy * m_lineHeight);
}

void TrafficLines::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *bar = verticalScrollBar();
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::MoveToStartOfDocument) || event->key() == Qt::Key_Home) {
        bar->setValue(bar->minimum());
    } else if (event->matches(QKeySequence::MoveToEndOfDocument) || event->key() == Qt::Key_End) {
        bar->setValue(bar->maximum());
    } else {
        // Other keys, such as the arrows and page keys, get the base class's scrolling.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TrafficLines::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || count() == 0) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const int row = rowAt(event->position().toPoint().y());
    // With Shift held the anchor stays and only the other end moves. Without a selection to
    // extend, the press starts one.
    if (!(event->modifiers() & Qt::ShiftModifier) || m_anchor < 0)
        m_anchor = row;
    m_current = row;
    viewport()->update();
}

void TrafficLines::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_anchor < 0)
        return;
    const int y = event->position().toPoint().y();
    // Dragging past an edge scrolls on a row at a time.
    if (y < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (y >= viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Worked out after the scroll step, so the row newly brought into sight is the one selected.
    m_current = rowAt(y);
    viewport()->update();
}

void TrafficLines::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
        updateScrollBars();
        viewport()->update();
    }
}

int TrafficLines::visibleRows() const
{
    // Counts whole rows only, and at least one, so a very low viewport still gives a usable page
    // step.
    return std::max(1, viewport()->height() / m_lineHeight);
}

int TrafficLines::rowAt(int y) const
{
    // Plain division rounds towards zero and would put y = -1 in the top row. This rounds down:
    // with rows 20 pixels high, -1 to -20 give -1 and -21 gives -2.
    const int offset = y >= 0 ? y / m_lineHeight : -((m_lineHeight - 1 - y) / m_lineHeight);
    return std::clamp(topRow() + offset, 0, std::max(0, count() - 1));
}

bool TrafficLines::isSelected(int row) const
{
    return m_anchor >= 0 && row >= std::min(m_anchor, m_current) && row <= std::max(m_anchor, m_current);
}

void TrafficLines::updateMetrics()
{
    const QFontMetrics metrics(font());
    // At least 1, because other methods divide by it.
    m_lineHeight = std::max(1, metrics.height());
    m_ascent = metrics.ascent();
    // A fixed-pitch font: every character is as wide as a digit.
    m_charWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
}

void TrafficLines::updateScrollBars()
{
    QScrollBar *vertical = verticalScrollBar();
    // The maximum is the top row that puts the last line at the bottom: 100 lines with 20 visible
    // give 80.
    vertical->setRange(0, std::max(0, count() - visibleRows()));
    vertical->setPageStep(visibleRows());
    vertical->setSingleStep(1);
    QScrollBar *horizontal = horizontalScrollBar();
    const int width = m_widestChars * m_charWidth + 2 * kMargin;
    horizontal->setRange(0, std::max(0, width - viewport()->width()));
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(m_charWidth);
}

void TrafficLines::setTopRowQuietly(int row)
{
    // setValue() calls scrollContentsBy() before it returns, so the flag needs to stand only
    // around this call.
    m_quiet = true;
    verticalScrollBar()->setValue(row);
    m_quiet = false;
}
