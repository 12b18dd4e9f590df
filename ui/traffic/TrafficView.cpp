#include "TrafficView.h"

#include "TrafficRecord.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr QSize kStartSize{760, 440};

// Copies the selection as plain text only, so what is pasted into a mail or
// a support request is the lines, not the view's font and colours.
class TrafficLines : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    QMimeData *createMimeDataFromSelection() const override
    {
        auto *data = new QMimeData;
        data->setText(textCursor().selection().toPlainText());
        return data;
    }
};

} // namespace

TrafficView::TrafficView(TrafficRecord &record, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_record(record)
    , m_lines(new TrafficLines(this))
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

    m_lines->setReadOnly(true);
    m_lines->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_lines->setUndoRedoEnabled(false);
    m_lines->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_lines->setMaximumBlockCount(int(TrafficRecord::kCapacity));
    m_lines->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto *controls = new QHBoxLayout;
    controls->addWidget(m_pause);
    controls->addWidget(m_clear);
    controls->addWidget(m_hidePolling);
    controls->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_lines);
    resize(kStartSize);

    m_batch->setInterval(kBatchInterval);
    connect(m_batch, &QTimer::timeout, this, &TrafficView::showNewLines);
    connect(m_pause, &QPushButton::clicked, this, [this] { setPaused(!m_paused); });
    connect(m_clear, &QPushButton::clicked, this, &TrafficView::clear);
    connect(m_hidePolling, &QCheckBox::toggled, this, &TrafficView::showAgain);
}

void TrafficView::showNewLines()
{
    if (m_paused)
        return;
    const quint64 last = m_record.lastNumber();
    if (last == m_shownUpTo)
        return;
    appendLines(m_shownUpTo, last);
    m_shownUpTo = last;
}

void TrafficView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_paused) {
        showNewLines();
        m_batch->start();
    }
}

void TrafficView::hideEvent(QHideEvent *event)
{
    // Nothing is drawn while hidden; showing again catches up in one batch.
    m_batch->stop();
    QWidget::hideEvent(event);
}

void TrafficView::setPaused(bool paused)
{
    m_paused = paused;
    m_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    if (paused) {
        m_batch->stop();
        return;
    }
    showNewLines();
    if (isVisible())
        m_batch->start();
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
    m_lines->verticalScrollBar()->setValue(m_lines->verticalScrollBar()->maximum());
}

void TrafficView::appendLines(quint64 after, quint64 upTo)
{
    const auto &lines = m_record.lines();
    if (lines.empty())
        return;
    // Line numbers run on without gaps, so a number gives the line's place.
    const quint64 first = lines.front().number;
    std::size_t index = after >= first ? std::size_t(after - first + 1) : 0;
    const bool hidePolling = m_hidePolling->isChecked();

    QString batch;
    int count = 0;
    for (; index < lines.size() && lines[index].number <= upTo; ++index) {
        const TrafficRecord::Line &line = lines[index];
        if (hidePolling && line.fromPolling)
            continue;
        if (count > 0)
            batch += QLatin1Char('\n');
        batch += TrafficRecord::format(line);
        ++count;
    }
    if (count == 0)
        return;

    QScrollBar *bar = m_lines->verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    const int top = bar->value();
    const int held = m_lines->document()->isEmpty() ? 0 : m_lines->blockCount();
    m_lines->appendPlainText(batch);
    if (following) {
        bar->setValue(bar->maximum());
        return;
    }
    // The operator scrolled up to read: keep the same lines in sight while
    // the oldest drop off the top.
    const int dropped = held + count - m_lines->blockCount();
    bar->setValue(std::max(0, top - dropped));
}
