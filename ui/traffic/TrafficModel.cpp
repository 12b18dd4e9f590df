/*
 * Serves a traffic record to Qt's views as a flat list, holding only the numbers of the lines that
 * pass the polling and text filters and looking each line up in the record when a view asks for
 * it. The numbers stay in ascending order, which trimming relies on. One mark tells how far the
 * record has been taken in: appending starts after it, and a changed filter rebuilds the rows up
 * to it.
 */
#include "TrafficModel.h"

#include <QSize>

#include <algorithm>

TrafficModel::TrafficModel(const TrafficRecord &record, QObject *parent)
    : QAbstractListModel(parent)
    , m_record(record)
{
}

int TrafficModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TrafficModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (role == Qt::DisplayRole)
        return lineText(index.row());
    if (role == Qt::ToolTipRole)
        return lineToolTip(index.row());
    if (role == Qt::SizeHintRole && m_rowHeight > 0)
        return QSize(0, m_rowHeight);
    return {};
}

QString TrafficModel::lineText(int row) const
{
    if (row < 0 || std::size_t(row) >= m_rows.size())
        return {};
    // The record may have dropped this line while its row still stands, until dropLost runs; the
    // row then reads as empty.
    const TrafficRecord::Line *shown = line(m_rows[std::size_t(row)]);
    return shown ? TrafficRecord::format(*shown) : QString();
}

QString TrafficModel::lineToolTip(int row) const
{
    if (row < 0 || std::size_t(row) >= m_rows.size())
        return {};
    const TrafficRecord::Line *shown = line(m_rows[std::size_t(row)]);
    if (!shown || shown->kind != TrafficRecord::Kind::Sent)
        return {};
    switch (shown->origin) {
    case CommandOrigin::Window:
        return QStringLiteral("Sent from the window");
    case CommandOrigin::Session:
        return QStringLiteral("Sent as the module was served: its outputs are read at once");
    case CommandOrigin::Polling:
        return QStringLiteral("Sent by polling");
    case CommandOrigin::Mqtt:
        return QStringLiteral("Sent for a message from the MQTT broker");
    case CommandOrigin::Modbus:
        return QStringLiteral("Sent for a Modbus client's write");
    }
    return {};
}

qsizetype TrafficModel::appendUpTo(quint64 upTo)
{
    // Uses the mark before it moves. The mark moves on even if the filters hide all the new lines,
    // and std::max keeps a lower upTo from setting it back, which would add lines twice.
    std::deque<quint64> added = shownNumbers(m_takenUpTo, upTo);
    m_takenUpTo = std::max(m_takenUpTo, upTo);
    if (added.empty())
        return 0;
    const int first = rowCount();
    beginInsertRows({}, first, first + int(added.size()) - 1);
    m_rows.insert(m_rows.end(), added.begin(), added.end());
    endInsertRows();
    return qsizetype(added.size());
}

qsizetype TrafficModel::dropLost()
{
    const auto &lines = m_record.lines();
    // With an empty record the bound lies past its last number, so no row up to there is kept.
    // With rows 3, 5 and 8 and 6 the oldest held, lower_bound stops at 8 and two rows go.
    const quint64 oldestHeld = lines.empty() ? m_record.lastNumber() + 1 : lines.front().number;
    const auto kept = std::lower_bound(m_rows.begin(), m_rows.end(), oldestHeld);
    const auto lost = qsizetype(kept - m_rows.begin());
    if (lost == 0)
        return 0;
    beginRemoveRows({}, 0, int(lost) - 1);
    m_rows.erase(m_rows.begin(), kept);
    endRemoveRows();
    return lost;
}

void TrafficModel::setHidePolling(bool hide)
{
    if (hide == m_hidePolling)
        return;
    beginResetModel();
    m_hidePolling = hide;
    m_rows = shownNumbers(0, m_takenUpTo);
    endResetModel();
}

void TrafficModel::setFilter(const QString &text)
{
    if (text == m_filter)
        return;
    beginResetModel();
    m_filter = text;
    m_rows = shownNumbers(0, m_takenUpTo);
    endResetModel();
}

void TrafficModel::clear()
{
    beginResetModel();
    m_rows.clear();
    // The mark jumps to the newest line, so the next append takes only lines recorded after this.
    m_takenUpTo = m_record.lastNumber();
    endResetModel();
}

void TrafficModel::setRowHeight(int pixels)
{
    m_rowHeight = pixels;
}

const TrafficRecord::Line *TrafficModel::line(quint64 number) const
{
    // Line numbers run on without gaps, so a number gives the line's place.
    const auto &lines = m_record.lines();
    // The test against the front also keeps the unsigned subtraction below from wrapping.
    if (lines.empty() || number < lines.front().number || number > lines.back().number)
        return nullptr;
    return &lines[std::size_t(number - lines.front().number)];
}

std::deque<quint64> TrafficModel::shownNumbers(quint64 after, quint64 upTo) const
{
    std::deque<quint64> numbers;
    const auto &lines = m_record.lines();
    if (lines.empty())
        return numbers;
    const quint64 oldest = lines.front().number;
    for (std::size_t index = after >= oldest ? std::size_t(after - oldest + 1) : 0;
         index < lines.size() && lines[index].number <= upTo; ++index) {
        if (shows(lines[index]))
            numbers.push_back(lines[index].number);
    }
    return numbers;
}

bool TrafficModel::shows(const TrafficRecord::Line &line) const
{
    if (m_hidePolling && line.fromPolling())
        return false;
    // The filter looks at the same formatted text that the row displays.
    return m_filter.isEmpty() || TrafficRecord::format(line).contains(m_filter, Qt::CaseInsensitive);
}
