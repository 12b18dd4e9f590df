#include "TrafficView.h"

#include "TrafficLines.h"
#include "TrafficRecord.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr QSize kStartSize{760, 440};

} // namespace

TrafficView::TrafficView(TrafficRecord &record, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_record(record)
    , m_lines(new TrafficLines(int(TrafficRecord::kCapacity), this))
    , m_pause(new QPushButton(QStringLiteral("Pause"), this))
    , m_clear(new QPushButton(QStringLiteral("Clear"), this))
    , m_hidePolling(new QCheckBox(QStringLiteral("Hide polling commands"), this))
    , m_batch(new QTimer(this))
{
    setObjectName(QStringLiteral("TrafficView"));
    setWindowTitle(QStringLiteral("Traffic \u2013 Mirad ASCII Server"));
    // Closing the console ends the program, whether this window is open or not.
    setAttribute(Qt::WA_QuitOnClose, false);

    m_lines->setObjectName(QStringLiteral("traffic_lines"));
    m_pause->setObjectName(QStringLiteral("bt_pause"));
    m_clear->setObjectName(QStringLiteral("bt_clear"));
    m_hidePolling->setObjectName(QStringLiteral("cb_hide_polling"));

    auto *controls = new QHBoxLayout;
    controls->addWidget(m_pause);
    controls->addWidget(m_clear);
    controls->addWidget(m_hidePolling);
    controls->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_lines);
    resize(kStartSize);

    m_batch->setObjectName(QStringLiteral("traffic_batch"));
    m_batch->setSingleShot(true);
    m_batch->setInterval(kBatchInterval);
    connect(m_batch, &QTimer::timeout, this, &TrafficView::showNewLines);
    connect(m_pause, &QPushButton::clicked, this, [this] { setPaused(!m_paused); });
    connect(m_clear, &QPushButton::clicked, this, &TrafficView::clear);
    connect(m_hidePolling, &QCheckBox::toggled, this, &TrafficView::showAgain);
}

TrafficView::~TrafficView()
{
    m_record.setOnAdded({});
}

void TrafficView::lineAdded()
{
    if (!m_batch->isActive())
        m_batch->start();
}

void TrafficView::showNewLines()
{
    if (m_paused)
        return;
    const quint64 last = m_record.lastNumber();
    if (last == m_shownUpTo)
        return;
    const qsizetype appended = appendLines(m_shownUpTo, last);
    m_shownUpTo = last;
    m_batch->setInterval(appended >= kFloodLines ? kFloodInterval : kBatchInterval);
}

void TrafficView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_paused)
        watchRecord(true);
}

void TrafficView::hideEvent(QHideEvent *event)
{
    // Nothing is drawn while hidden; showing again catches up in one batch.
    watchRecord(false);
    QWidget::hideEvent(event);
}

void TrafficView::watchRecord(bool watch)
{
    if (!watch) {
        m_record.setOnAdded({});
        m_batch->stop();
        return;
    }
    m_record.setOnAdded([this] { lineAdded(); });
    showNewLines();
}

void TrafficView::setPaused(bool paused)
{
    m_paused = paused;
    m_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    if (paused) {
        watchRecord(false);
        return;
    }
    if (isVisible())
        watchRecord(true);
}

void TrafficView::clear()
{
    m_record.clear();
    m_lines->clear();
    m_shownUpTo = m_record.lastNumber();
}

void TrafficView::showAgain()
{
    m_lines->clear();
    appendLines(0, m_shownUpTo);
}

qsizetype TrafficView::appendLines(quint64 after, quint64 upTo)
{
    const auto &lines = m_record.lines();
    if (lines.empty())
        return 0;
    // Line numbers run on without gaps, so a number gives the line's place.
    const quint64 first = lines.front().number;
    std::size_t index = after >= first ? std::size_t(after - first + 1) : 0;
    const bool hidePolling = m_hidePolling->isChecked();

    QStringList batch;
    for (; index < lines.size() && lines[index].number <= upTo; ++index) {
        const TrafficRecord::Line &line = lines[index];
        if (hidePolling && line.fromPolling)
            continue;
        batch << TrafficRecord::format(line);
    }
    // Lines the record let go before the view took them, after a long pause
    // or while the view was closed: say so rather than leave a silent gap,
    // and keep the note in the view's room.
    if (after > 0 && first > after + 1) {
        quint64 missing = first - after - 1;
        const qsizetype room = qsizetype(TrafficRecord::kCapacity) - 1;
        if (batch.size() > room) {
            missing += quint64(batch.size() - room);
            batch.erase(batch.begin(), batch.begin() + (batch.size() - room));
        }
        batch.prepend(QStringLiteral("--- %1 lines not kept: the record holds the last %2 ---")
                          .arg(missing)
                          .arg(TrafficRecord::kCapacity));
    }
    m_lines->append(batch);
    return batch.size();
}
