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

constexpr int kFirstCounter = 2 * kChannelsPerGroup;

QString percentOf(double share)
{
    return QStringLiteral("%1%").arg(std::clamp(int(std::lround(share * 100)), 1, 99));
}

} // namespace

CursorReadout::CursorReadout(QWidget *parent)
    : QWidget(parent)
    , m_time(new QLabel(this))
    , m_rows(new QTableWidget(kChannelCount, 3, this))
{
    setObjectName(QStringLiteral("history_readout"));
    m_time->setObjectName(QStringLiteral("lb_cursor_time"));
    m_rows->setObjectName(QStringLiteral("readout_rows"));
    m_shown.fill(CounterView::Value);

    m_rows->setHorizontalHeaderLabels({QStringLiteral("Channel"), QStringLiteral("At the cursor"),
                                       QStringLiteral("Line shows")});
    m_rows->verticalHeader()->hide();
    m_rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_rows->setSelectionMode(QAbstractItemView::NoSelection);
    m_rows->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_rows->horizontalHeader()->setStretchLastSection(true);
    for (int slot = 0; slot < kChannelCount; ++slot) {
        m_rows->setItem(slot, Name, new QTableWidgetItem(channelNames::of(slot)));
        m_rows->setItem(slot, Value, new QTableWidgetItem());
    }
    for (int counter = 0; counter < kChannelsPerGroup; ++counter) {
        auto *views = new QComboBox(m_rows);
        views->setObjectName(QStringLiteral("cb_counter_view%1").arg(counter));
        for (const CounterView view : channelNames::kCounterViews)
            views->addItem(channelNames::of(view), int(view));
        m_rows->setCellWidget(kFirstCounter + counter, View, views);
        m_views[std::size_t(counter)] = views;
        connect(views, &QComboBox::activated, this, [this, counter, views](int index) {
            const auto view = CounterView(views->itemData(index).toInt());
            m_shown[std::size_t(counter)] = view;
            emit viewChosen(counter, view);
        });
    }
    m_rows->resizeColumnsToContents();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_time);
    layout->addWidget(m_rows);
    clear();
}

void CursorReadout::showAt(const history::HistorySlice &slice, history::Millis at)
{
    m_time->setText(QDateTime::fromMSecsSinceEpoch(at).toLocalTime().toString(
        QStringLiteral("'Cursor at' ddd d MMM yyyy HH:mm:ss.zzz")));
    for (int slot = 0; slot < kChannelCount; ++slot) {
        const CounterView view = slot >= kFirstCounter ? m_shown[std::size_t(slot - kFirstCounter)] : CounterView::Value;
        m_rows->item(slot, Value)->setText(
            textAt(slice.channels[std::size_t(slot)], slice.level, at, channelNames::groupOf(slot), view));
    }
}

void CursorReadout::clear()
{
    m_time->setText(QStringLiteral("Point at the plot to read every channel at that time."));
    for (int slot = 0; slot < kChannelCount; ++slot)
        m_rows->item(slot, Value)->setText(QString());
}

void CursorReadout::setView(int counter, CounterView view)
{
    m_shown[std::size_t(counter)] = view;
    QComboBox *views = m_views[std::size_t(counter)];
    const QSignalBlocker quiet(views);
    views->setCurrentIndex(views->findData(int(view)));
}

QString CursorReadout::valueText(int slot) const
{
    return m_rows->item(slot, Value)->text();
}

QString CursorReadout::textAt(const std::vector<history::Stretch> &stretches, history::Level level,
                              history::Millis at, protocol::Group group, CounterView view)
{
    const auto found = std::partition_point(stretches.begin(), stretches.end(),
                                            [at](const history::Stretch &s) { return s.to <= at; });
    if (found == stretches.end() || found->from > at || found->unknown())
        return QStringLiteral("unknown");
    const history::Stretch &stretch = *found;
    if (group != protocol::Group::Counter) {
        if (level == history::Level::Changes)
            return stretch.last != 0 ? QStringLiteral("on") : QStringLiteral("off");
        if (stretch.on <= 0)
            return QStringLiteral("off");
        if (stretch.on >= stretch.known)
            return QStringLiteral("on");
        return QStringLiteral("on ") + percentOf(double(stretch.on) / double(stretch.known));
    }
    if (stretch.min == stretch.max)
        return channelNames::valueText(stretch.last, view);
    return QStringLiteral("%1 (%2 to %3)")
        .arg(channelNames::valueText(stretch.last, view), channelNames::valueText(stretch.min, view),
             channelNames::valueText(stretch.max, view));
}
