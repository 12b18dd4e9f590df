#pragma once

#include "HistorySlice.h"
#include "LanePainter.h"
#include "TimeAxis.h"

#include <QWidget>

#include <array>
#include <optional>

// A module's 36 channels over one shared time axis: the twelve outputs and
// the twelve inputs as on/off lanes, the twelve counters as lines, each on
// its own scale; what is not known shaded. One pixel column sums up however
// many points fall into it.
//
// The mouse: the wheel zooms about the pointer, a drag pans, a drag with
// Shift held selects a span to show; a vertical cursor follows the pointer.
// The keys: + and - zoom about the middle, Left and Right pan by a tenth.
// Each of these changes the span shown at once and says so (spanChanged);
// whoever reads the history then reads the new span and hands it over.
class HistoryPlot : public QWidget
{
    Q_OBJECT

public:
    using Millis = history::Millis;

    // One notch of the wheel shows this much of the span.
    static constexpr double kZoomPerNotch = 0.8;

    explicit HistoryPlot(QWidget *parent = nullptr);

    // What is drawn; it may cover more or less than the span shown.
    void setSlice(history::HistorySlice slice);
    const history::HistorySlice &slice() const { return m_slice; }
    // The span shown. Says nothing: spanChanged is for the operator's changes.
    void setSpan(Millis from, Millis to);
    Millis from() const { return m_axis.from(); }
    Millis to() const { return m_axis.to(); }
    // A counter's line drawn as what (named in its lane).
    void setCounterView(int counter, history::CounterView view);

    // Where the lanes are drawn: as many pixel columns as it is wide.
    QRect plotArea() const;
    // The lane of a channel, one of the 36 (history::slot).
    QRect laneRect(int slot) const;
    // The cursor's time, while the pointer is over the lanes: the time under
    // it, which changes as the span does.
    std::optional<Millis> cursor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The operator zoomed, panned or selected.
    void spanChanged(history::Millis from, history::Millis to);
    // The pointer is over the lanes at this time, or left them.
    void cursorMoved(history::Millis at);
    void cursorLeft();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    enum class Drag { None, Pan, Select };

    void layOut();
    void changeSpan(const TimeAxis &axis);
    void moveCursor(double x);
    void paintNames(QPainter &painter, const std::array<lanes::Scale, history::kChannelsPerGroup> &scales) const;
    void paintTimes(QPainter &painter, const std::vector<TimeAxis::Tick> &ticks) const;

    history::HistorySlice m_slice;
    TimeAxis m_axis;
    std::array<history::CounterView, history::kChannelsPerGroup> m_views{};
    // Lane heights as laid out for the widget's size.
    int m_switchHeight = 0;
    int m_counterHeight = 0;
    int m_gutter = 0;

    // Where the pointer is over the lanes.
    std::optional<double> m_cursorX;
    Drag m_drag = Drag::None;
    double m_dragX = 0;
    TimeAxis m_dragAxis;
    double m_selectTo = 0;
};
