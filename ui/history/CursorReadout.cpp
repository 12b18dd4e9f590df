/*
 * Shows what every output, input and counter held at the time under the plot's cursor, one table
 * row per channel. showAt() goes through the slots of a slice, has textAt() find the stretch
 * covering that time, and writes the result to the cell that cellOf() gives. m_shown keeps the
 * view of each counter, set by its combo box or by setView(). The view only formats numbers here,
 * so the slice must already hold values in that view, and the cells change only at the next
 * showAt() or clear().
 */
#include "CursorReadout.h"

#include "ChannelNames.h"

#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using history::CounterView;
using history::kChannelCount;
using history::kChannelsPerGroup;

namespace {

// Outputs and inputs take the slots before the counters: with 12 channels per group, counters
// start at slot 24.
constexpr int kFirstCounter = 2 * kChannelsPerGroup;

// Where a slot's value stands: its channel's row, its group's column.
std::pair<int, int> cellOf(int slot)
{
    // With 12 channels per group, slot 27 lands in row 3, two columns right of Output. The columns
    // must therefore keep the order of the groups.
    return {slot % kChannelsPerGroup, CursorReadout::Output + slot / kChannelsPerGroup};
}

QString percentOf(double share)
{
    // Clamped so that a partly on stretch never reads as fully off or on: a share of 0.001 shows
    // as 1%, and 0.999 as 99%.
    return QStringLiteral("%1%").arg(std::clamp(int(std::lround(share * 100)), 1, 99));
}

} // namespace

CursorReadout::CursorReadout(QWidget *parent)
    : QWidget(parent)
    , m_time(new QLabel(this))
    , m_rows(new QTableWidget(kChannelsPerGroup, View + 1, this))
{
    setObjectName(QStringLiteral("history_readout"));
    m_time->setObjectName(QStringLiteral("lb_cursor_time"));
    m_rows->setObjectName(QStringLiteral("readout_rows"));
    m_time->setWordWrap(true);
    // Agrees with the combo boxes below, which start at their first entry, Value.
    m_shown.fill(CounterView::Value);

    m_rows->setHorizontalHeaderLabels({QStringLiteral("Channel"), QStringLiteral("Output"), QStringLiteral("Input"),
                                       QStringLiteral("Counter"), QStringLiteral("Counter shows")});
    m_rows->verticalHeader()->hide();
    m_rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_rows->setSelectionMode(QAbstractItemView::NoSelection);
    for (int channel = 0; channel < kChannelsPerGroup; ++channel) {
        m_rows->setItem(channel, Channel, new QTableWidgetItem(QString::number(channel)));
        // Every value cell gets its item here, because showAt() and clear() use the items without
        // checking for null.
        for (int column = Output; column <= Counter; ++column)
            m_rows->setItem(channel, column, new QTableWidgetItem());
    }
    for (int counter = 0; counter < kChannelsPerGroup; ++counter) {
        auto *views = new QComboBox(m_rows);
        views->setObjectName(QStringLiteral("cb_counter_view%1").arg(counter));
        for (const CounterView view : channelNames::kCounterViews)
            views->addItem(channelNames::of(view), int(view));
        m_rows->setCellWidget(counter, View, views);
        m_views[std::size_t(counter)] = views;
        // activated comes only from the user's own choice, so setView() does not set off
        // viewChosen. The view is stored before the signal, so a receiver that calls showAt()
        // already gets the new one.
        connect(views, &QComboBox::activated, this, [this, counter, views](int index) {
            const auto view = CounterView(views->itemData(index).toInt());
            m_shown[std::size_t(counter)] = view;
            emit viewChosen(counter, view);
        });
    }
    // Room for the widest values there are, every row in sight.
    m_rows->resizeColumnsToContents();
    const QFontMetrics metrics = m_rows->fontMetrics();
    const int widest = metrics.horizontalAdvance(QStringLiteral("unknown  "));
    const int widestCount = metrics.horizontalAdvance(QStringLiteral("000000 (000000 to 000000)"));
    // Widths are only ever raised from what the headings need, then fixed, so the table does not
    // shift as the cursor moves.
    for (int column = Output; column <= Counter; ++column)
        m_rows->setColumnWidth(column, std::max(m_rows->columnWidth(column), column == Counter ? widestCount : widest));
    // The choices are cell widgets, which sizing to the contents leaves out.
    int viewWidth = m_rows->horizontalHeader()->sectionSizeHint(View);
    for (const QComboBox *views : m_views)
        viewWidth = std::max(viewWidth, views->sizeHint().width());
    m_rows->setColumnWidth(View, viewWidth);
    m_rows->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_rows->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_rows->resizeRowsToContents();
    // With both scroll bars off, the table must be exactly as large as its frame, heading and
    // cells together, or the last rows and columns would be out of reach.
    int width = 2 * m_rows->frameWidth();
    for (int column = 0; column <= View; ++column)
        width += m_rows->columnWidth(column);
    int height = 2 * m_rows->frameWidth() + m_rows->horizontalHeader()->sizeHint().height();
    for (int row = 0; row < kChannelsPerGroup; ++row)
        height += m_rows->rowHeight(row);
    m_rows->setFixedSize(width, height);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_time);
    layout->addWidget(m_rows);
    layout->addStretch();
    clear();
}

void CursorReadout::showAt(const history::HistorySlice &slice, history::Millis at)
{
    m_time->setText(QDateTime::fromMSecsSinceEpoch(at).toLocalTime().toString(
        QStringLiteral("'Cursor at' ddd d MMM yyyy HH:mm:ss.zzz")));
    for (int slot = 0; slot < kChannelCount; ++slot) {
        const CounterView view = slot >= kFirstCounter ? m_shown[std::size_t(slot - kFirstCounter)] : CounterView::Value;
        const auto [row, column] = cellOf(slot);
        m_rows->item(row, column)->setText(
            textAt(slice.channels[std::size_t(slot)], slice.level, at, channelNames::groupOf(slot), view));
    }
}

void CursorReadout::clear()
{
    m_time->setText(QStringLiteral("Point at the plot to read every channel at that time."));
    for (int slot = 0; slot < kChannelCount; ++slot) {
        const auto [row, column] = cellOf(slot);
        m_rows->item(row, column)->setText(QString());
    }
}

void CursorReadout::setView(int counter, CounterView view)
{
    m_shown[std::size_t(counter)] = view;
    QComboBox *views = m_views[std::size_t(counter)];
    // Keeps the change of index from reaching listeners as if it were a new choice.
    const QSignalBlocker quiet(views);
    views->setCurrentIndex(views->findData(int(view)));
}

QString CursorReadout::valueText(int slot) const
{
    const auto [row, column] = cellOf(slot);
    return m_rows->item(row, column)->text();
}

QString CursorReadout::textAt(const std::vector<history::Stretch> &stretches, history::Level level,
                              history::Millis at, protocol::Group group, CounterView view)
{
    // The stretches must be in time order for this binary search. It finds the first one ending
    // after the cursor; an end is exclusive, so with 0 to 100 and 100 to 200, time 100 belongs to
    // the second.
    const auto found = std::partition_point(stretches.begin(), stretches.end(),
                                            [at](const history::Stretch &s) { return s.to <= at; });
    // Unknown covers a time past the last stretch, a gap before the one found, and a stretch that
    // is itself unknown. The end test comes first, as the others read the stretch.
    if (found == stretches.end() || found->from > at || found->unknown())
        return QStringLiteral("unknown");
    const history::Stretch &stretch = *found;
    if (group != protocol::Group::Counter) {
        if (level == history::Level::Changes)
            return stretch.last != 0 ? QStringLiteral("on") : QStringLiteral("off");
        // At the other levels a stretch can hold both states, so the time spent on is weighed
        // against the known time, not the whole length: 30 on out of 40 known gives "on 75%".
        if (stretch.on <= 0)
            return QStringLiteral("off");
        // Also keeps the division below from meeting a known time of zero.
        if (stretch.on >= stretch.known)
            return QStringLiteral("on");
        return QStringLiteral("on ") + percentOf(double(stretch.on) / double(stretch.known));
    }
    // A steady counter shows one number; one that moved shows its last value and its range, such
    // as "15 (10 to 20)".
    if (stretch.min == stretch.max)
        return channelNames::valueText(stretch.last, view);
    return QStringLiteral("%1 (%2 to %3)")
        .arg(channelNames::valueText(stretch.last, view), channelNames::valueText(stretch.min, view),
             channelNames::valueText(stretch.max, view));
}
