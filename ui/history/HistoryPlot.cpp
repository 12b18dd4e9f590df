#include "HistoryPlot.h"

#include "ChannelNames.h"
#include "LanePainter.h"
#include "PlotColumns.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

using history::kChannelsPerGroup;

constexpr int kTopMargin = 4;
constexpr int kRightMargin = 8;
// Between the three groups of lanes.
constexpr int kGroupGap = 6;
// A counter's lane is this many times as tall as an output's or input's.
constexpr double kCounterShare = 2.5;
constexpr int kLeastSwitchHeight = 8;
constexpr int kTickLength = 4;
// Least room between the labels of neighbouring ticks.
constexpr int kTickGap = 16;
// A selection narrower than this is a click.
constexpr int kLeastSelection = 3;

const QColor kOutputOn{47, 111, 181};
const QColor kInputOn{46, 139, 87};
const QColor kCounterLine{150, 60, 20};
const QColor kGrid{232, 232, 232};
const QColor kCursor{210, 30, 30};
const QColor kSelection{47, 111, 181, 60};

int groupTop(int group, int switchHeight)
{
    return kTopMargin + group * (kChannelsPerGroup * switchHeight + kGroupGap);
}

} // namespace

HistoryPlot::HistoryPlot(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("history_plot"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    m_views.fill(history::CounterView::Value);
    layOut();
}

void HistoryPlot::setSlice(history::HistorySlice slice)
{
    m_slice = std::move(slice);
    update();
}

void HistoryPlot::setSpan(Millis from, Millis to)
{
    m_axis = TimeAxis(from, to, m_axis.left(), m_axis.width());
    update();
    if (const auto at = cursor())
        emit cursorMoved(*at);
}

void HistoryPlot::setCounterView(int counter, history::CounterView view)
{
    m_views[std::size_t(counter)] = view;
    update();
}

QRect HistoryPlot::plotArea() const
{
    return QRect(m_axis.left(), kTopMargin, m_axis.width(),
                 groupTop(2, m_switchHeight) + kChannelsPerGroup * m_counterHeight - kTopMargin);
}

QRect HistoryPlot::laneRect(int slot) const
{
    const int group = slot / kChannelsPerGroup;
    const int channel = slot % kChannelsPerGroup;
    const int height = group == 2 ? m_counterHeight : m_switchHeight;
    return QRect(m_axis.left(), groupTop(group, m_switchHeight) + channel * height, m_axis.width(), height);
}

std::optional<HistoryPlot::Millis> HistoryPlot::cursor() const
{
    if (!m_cursorX)
        return std::nullopt;
    return m_axis.at(*m_cursorX);
}

QSize HistoryPlot::sizeHint() const
{
    return {900, 640};
}

QSize HistoryPlot::minimumSizeHint() const
{
    const int lanes = int(2 * kChannelsPerGroup + kCounterShare * kChannelsPerGroup);
    return {m_gutter + 200, kTopMargin + lanes * kLeastSwitchHeight + 2 * kGroupGap + 2 * fontMetrics().height()};
}

void HistoryPlot::layOut()
{
    const QFontMetrics metrics = fontMetrics();
    m_gutter = metrics.horizontalAdvance(QStringLiteral("Counter11  ")) + metrics.horizontalAdvance(QStringLiteral("000000.00"));
    const int axisHeight = kTickLength + metrics.height() + 2;
    const int room = height() - kTopMargin - 2 * kGroupGap - axisHeight;
    const double units = 2 * kChannelsPerGroup + kCounterShare * kChannelsPerGroup;
    m_switchHeight = std::max(kLeastSwitchHeight, int(room / units));
    m_counterHeight = std::max(int(kCounterShare * kLeastSwitchHeight),
                               (room - 2 * kChannelsPerGroup * m_switchHeight) / kChannelsPerGroup);
    m_axis = m_axis.laidOver(m_gutter, std::max(width() - m_gutter - kRightMargin, 1));
}

void HistoryPlot::resizeEvent(QResizeEvent *)
{
    layOut();
}

void HistoryPlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QRect area = plotArea();
    const std::vector<TimeAxis::Tick> ticks =
        m_axis.ticks(fontMetrics().horizontalAdvance(QStringLiteral("Wed 30 Sep 00:00:00")) + kTickGap);
    for (const TimeAxis::Tick &tick : ticks) {
        const int x = int(std::floor(m_axis.x(tick.at)));
        painter.fillRect(x, area.top(), 1, area.height(), kGrid);
    }

    // Only where something was read: beyond it nothing is drawn yet, not
    // even the shade of the unknown.
    painter.save();
    const int readFrom = std::max(area.left(), int(std::floor(m_axis.x(m_slice.from))));
    const int readTo = std::min(area.right() + 1, int(std::ceil(m_axis.x(m_slice.to))));
    painter.setClipRect(QRect(readFrom, area.top(), std::max(readTo - readFrom, 0), area.height()));
    std::array<lanes::Scale, kChannelsPerGroup> scales{};
    for (int slot = 0; slot < history::kChannelCount; ++slot) {
        const std::vector<PlotColumn> columns = columnsOf(m_slice.channels[std::size_t(slot)], m_slice.level, m_axis);
        const QRect lane = laneRect(slot);
        switch (channelNames::groupOf(slot)) {
        case protocol::Group::Output:
            lanes::paintSwitch(painter, lane, columns, m_axis, kOutputOn);
            break;
        case protocol::Group::Input:
            lanes::paintSwitch(painter, lane, columns, m_axis, kInputOn);
            break;
        case protocol::Group::Counter: {
            lanes::Scale &scale = scales[std::size_t(slot % kChannelsPerGroup)];
            scale = lanes::scaleOf(columns);
            lanes::paintCounter(painter, lane, columns, m_axis, scale, kCounterLine);
            break;
        }
        }
    }
    painter.restore();

    paintNames(painter, scales);
    paintTimes(painter, ticks);

    if (m_drag == Drag::Select) {
        const double left = std::clamp(std::min(m_dragX, m_selectTo), double(area.left()), double(area.right() + 1));
        const double right = std::clamp(std::max(m_dragX, m_selectTo), double(area.left()), double(area.right() + 1));
        painter.fillRect(QRectF(left, area.top(), right - left, area.height()), kSelection);
    }
    if (m_cursorX) {
        painter.fillRect(QRectF(std::floor(*m_cursorX), area.top(), 1, area.height()), kCursor);
    }
}

void HistoryPlot::paintNames(QPainter &painter, const std::array<lanes::Scale, kChannelsPerGroup> &scales) const
{
    const QFontMetrics metrics = fontMetrics();
    const QColor text = palette().color(QPalette::Text);
    const QColor muted = palette().color(QPalette::PlaceholderText);
    painter.setPen(text);
    const int nameLeft = 4;
    const int scaleRight = m_gutter - 4;
    for (int slot = 0; slot < history::kChannelCount; ++slot) {
        const QRect lane = laneRect(slot);
        const QRect name(nameLeft, lane.top(), m_gutter - nameLeft, lane.height());
        if (channelNames::groupOf(slot) != protocol::Group::Counter) {
            painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter, channelNames::of(slot));
            continue;
        }
        // A counter's name, what its line shows, and the values at the top
        // and the foot of its lane.
        const std::size_t counter = std::size_t(slot % kChannelsPerGroup);
        const history::CounterView view = m_views[counter];
        painter.drawText(name, Qt::AlignLeft | Qt::AlignTop, channelNames::of(slot));
        // What the line shows and its least value, quieter than the names.
        painter.setPen(muted);
        if (lane.height() >= 2 * metrics.height())
            painter.drawText(name, Qt::AlignLeft | Qt::AlignBottom, channelNames::of(view));
        const lanes::Scale &scale = scales[counter];
        const QRect values(nameLeft, lane.top(), scaleRight - nameLeft, lane.height());
        if (scale.any && scale.high != scale.low && lane.height() >= 2 * metrics.height())
            painter.drawText(values, Qt::AlignRight | Qt::AlignBottom, channelNames::valueText(scale.low, view));
        painter.setPen(text);
        if (scale.any)
            painter.drawText(values, Qt::AlignRight | Qt::AlignTop, channelNames::valueText(scale.high, view));
    }
}

void HistoryPlot::paintTimes(QPainter &painter, const std::vector<TimeAxis::Tick> &ticks) const
{
    const QRect area = plotArea();
    const int top = area.bottom() + 1;
    painter.setPen(palette().color(QPalette::Text));
    painter.drawLine(area.left(), top, area.right(), top);
    const QFontMetrics metrics = fontMetrics();
    for (const TimeAxis::Tick &tick : ticks) {
        const int x = int(std::floor(m_axis.x(tick.at)));
        painter.drawLine(x, top, x, top + kTickLength);
        const int width = metrics.horizontalAdvance(tick.label);
        // Whole, even at the edges: a label near one is moved inwards.
        const int left = std::clamp(x - width / 2, 0, std::max(this->width() - width, 0));
        painter.drawText(QRect(left, top + kTickLength, width, metrics.height()), Qt::AlignCenter, tick.label);
    }
}

void HistoryPlot::changeSpan(const TimeAxis &axis)
{
    m_axis = axis;
    update();
    emit spanChanged(m_axis.from(), m_axis.to());
    if (const auto at = cursor())
        emit cursorMoved(*at);
}

void HistoryPlot::moveCursor(double x)
{
    const QRect area = plotArea();
    if (x < area.left() || x > area.right()) {
        if (m_cursorX) {
            m_cursorX.reset();
            update();
            emit cursorLeft();
        }
        return;
    }
    m_cursorX = x;
    update();
    emit cursorMoved(*cursor());
}

void HistoryPlot::wheelEvent(QWheelEvent *event)
{
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) {
        event->ignore();
        return;
    }
    const QRect area = plotArea();
    const double x = std::clamp(event->position().x(), double(area.left()), double(area.right() + 1));
    changeSpan(m_axis.zoomed(m_axis.at(x), std::pow(kZoomPerNotch, notches)));
    event->accept();
}

void HistoryPlot::keyPressEvent(QKeyEvent *event)
{
    const Millis middle = m_axis.from() + m_axis.span() / 2;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        changeSpan(m_axis.zoomed(middle, kZoomPerNotch));
        break;
    case Qt::Key_Minus:
        changeSpan(m_axis.zoomed(middle, 1 / kZoomPerNotch));
        break;
    case Qt::Key_Left:
        changeSpan(m_axis.panned(m_axis.width() / 10.0));
        break;
    case Qt::Key_Right:
        changeSpan(m_axis.panned(-m_axis.width() / 10.0));
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void HistoryPlot::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_drag = event->modifiers() & Qt::ShiftModifier ? Drag::Select : Drag::Pan;
    m_dragX = event->position().x();
    m_selectTo = m_dragX;
    m_dragAxis = m_axis;
    if (m_drag == Drag::Pan)
        setCursor(Qt::ClosedHandCursor);
}

void HistoryPlot::mouseMoveEvent(QMouseEvent *event)
{
    const double x = event->position().x();
    switch (m_drag) {
    case Drag::Pan:
        changeSpan(m_dragAxis.panned(x - m_dragX));
        break;
    case Drag::Select:
        m_selectTo = x;
        update();
        break;
    case Drag::None:
        break;
    }
    moveCursor(x);
}

void HistoryPlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_drag == Drag::None) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const Drag drag = std::exchange(m_drag, Drag::None);
    unsetCursor();
    if (drag == Drag::Select) {
        const QRect area = plotArea();
        const double x = event->position().x();
        const double left = std::clamp(std::min(m_dragX, x), double(area.left()), double(area.right() + 1));
        const double right = std::clamp(std::max(m_dragX, x), double(area.left()), double(area.right() + 1));
        if (right - left >= kLeastSelection)
            changeSpan(TimeAxis(m_axis.at(left), m_axis.at(right), m_axis.left(), m_axis.width()));
        else
            update();
    }
}

void HistoryPlot::leaveEvent(QEvent *)
{
    if (m_cursorX) {
        m_cursorX.reset();
        update();
        emit cursorLeft();
    }
}
