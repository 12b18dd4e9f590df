/*
 * Draws the traffic window and decides when lines recorded elsewhere reach the list. The record
 * calls lineAdded(), which starts a one-shot timer; when it fires, showNewLines() first removes
 * rows whose lines are gone, then appends the new ones and sets the length of the next wait. The
 * record holds the callback while the window is shown; hiding takes it away, and showing puts it
 * back and catches up. Pausing holds back the append alone. Copying and saving take their text
 * from the model's rows, so they give what the list shows, not all that the record holds.
 */
#include "TrafficView.h"

#include "ErrorReporter.h"
#include "LinkStatisticsBox.h"
#include "PrivateFile.h"
#include "TrafficModel.h"
#include "TrafficRecord.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

constexpr QSize kStartSize{760, 520};

QString askSavePathInDialog(QWidget *parent)
{
    // Cancelling the dialog gives an empty path, which save() takes as a wish to save nothing.
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Save the traffic lines shown"),
                                        QDir::home().filePath(QStringLiteral("traffic.txt")),
                                        QStringLiteral("Text files (*.txt);;All files (*)"));
}

} // namespace

// The record is held by reference, also inside the function handed to the statistics box, and the
// destructor still calls it, so it must outlive this window.
TrafficView::TrafficView(TrafficRecord &record, LinkStatistics &statistics, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_record(record)
    , m_model(new TrafficModel(record, this))
    , m_lines(new QListView(this))
    , m_pause(new QPushButton(QStringLiteral("Pause"), this))
    , m_clear(new QPushButton(QStringLiteral("Clear"), this))
    , m_hidePolling(new QCheckBox(QStringLiteral("Hide polling commands"), this))
    , m_filter(new QLineEdit(this))
    , m_save(new QPushButton(QStringLiteral("Save..."), this))
    , m_statistics(new LinkStatisticsBox(statistics, [&record] { return record.elapsedNow(); }, this))
    , m_batch(new QTimer(this))
    , m_askSavePath(&askSavePathInDialog)
{
    setObjectName(QStringLiteral("TrafficView"));
    setWindowTitle(QStringLiteral("Traffic \u2013 Mirad ASCII Server"));
    // Closing the console ends the program, whether this window is open or not.
    setAttribute(Qt::WA_QuitOnClose, false);

    m_lines->setObjectName(QStringLiteral("traffic_lines"));
    m_pause->setObjectName(QStringLiteral("bt_pause"));
    m_clear->setObjectName(QStringLiteral("bt_clear"));
    m_hidePolling->setObjectName(QStringLiteral("cb_hide_polling"));
    m_filter->setObjectName(QStringLiteral("le_filter"));
    m_filter->setPlaceholderText(QStringLiteral("Filter"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setToolTip(QStringLiteral("Show only the lines holding this text (case does not matter)"));
    m_save->setObjectName(QStringLiteral("bt_save"));
    m_save->setToolTip(QStringLiteral("Write the lines shown to a text file"));

    // Plain ASCII in a fixed-pitch font needs no shaping (ligatures, kerning),
    // which would otherwise be much of what drawing a line costs.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setStyleStrategy(QFont::PreferNoShaping);
    m_lines->setFont(fixed);
    // Every row is one line of the same font: the view lays out thousands of
    // rows without asking each one its size.
    m_lines->setUniformItemSizes(true);
    // Measured from the very font the list draws with, and set before the model is attached, so
    // the view never lays out rows of height 0.
    m_model->setRowHeight(QFontMetrics(fixed).height());
    // Scrolling by item makes the scroll bar count rows rather than pixels; showNewLines() relies
    // on this when it subtracts a number of rows from the bar's value.
    m_lines->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_lines->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_lines->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lines->setModel(m_model);

    auto *copy = new QAction(QStringLiteral("Copy"), m_lines);
    copy->setShortcut(QKeySequence::Copy);
    // Works only while the list itself has the focus, so Ctrl+C and Ctrl+A in the filter field
    // still act on the field's text.
    copy->setShortcutContext(Qt::WidgetShortcut);
    auto *selectAll = new QAction(QStringLiteral("Select All"), m_lines);
    selectAll->setShortcut(QKeySequence::SelectAll);
    selectAll->setShortcutContext(Qt::WidgetShortcut);
    m_lines->addActions({copy, selectAll});
    m_lines->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Closed from the keyboard as a dialog is (Escape) and as a document
    // window is (Ctrl+W), wherever its focus is.
    auto *closeView = new QAction(QStringLiteral("Close"), this);
    QList<QKeySequence> closeKeys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    // Adds the platform's own close keys, leaving out those already listed, such as Ctrl+W.
    for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::Close))
        if (!closeKeys.contains(key))
            closeKeys.append(key);
    closeView->setShortcuts(closeKeys);
    closeView->setShortcutContext(Qt::WindowShortcut);
    addAction(closeView);

    auto *controls = new QHBoxLayout;
    controls->addWidget(m_pause);
    controls->addWidget(m_clear);
    controls->addWidget(m_hidePolling);
    controls->addStretch();
    controls->addWidget(m_filter);
    controls->addWidget(m_save);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_statistics);
    layout->addLayout(controls);
    layout->addWidget(m_lines);
    resize(kStartSize);

    m_batch->setObjectName(QStringLiteral("traffic_batch"));
    m_batch->setSingleShot(true);
    m_batch->setInterval(kBatchInterval);
    connect(m_batch, &QTimer::timeout, this, &TrafficView::showNewLines);
    connect(m_filter, &QLineEdit::textChanged, this, &TrafficView::setFilter);
    connect(m_save, &QPushButton::clicked, this, &TrafficView::save);
    connect(m_pause, &QPushButton::clicked, this, [this] { setPaused(!m_paused); });
    connect(m_clear, &QPushButton::clicked, this, &TrafficView::clear);
    connect(m_hidePolling, &QCheckBox::toggled, this, &TrafficView::setHidePolling);
    connect(copy, &QAction::triggered, this, &TrafficView::copySelection);
    connect(selectAll, &QAction::triggered, m_lines, &QListView::selectAll);
    connect(closeView, &QAction::triggered, this, &QWidget::close);
}

TrafficView::~TrafficView()
{
    // The callback holds a pointer to this window, so the record must drop it before the window is
    // gone.
    m_record.setOnAdded({});
}

void TrafficView::lineAdded()
{
    // A running timer is left alone: restarting it for each line would put off the batch for as
    // long as lines kept coming faster than the interval.
    if (!m_batch->isActive())
        m_batch->start();
}

void TrafficView::showNewLines()
{
    // Asked before any row changes, because removing and appending rows moves the scroll bar's
    // end, and the answer afterwards would be about the new end.
    const bool following = isFollowing();
    // Rows leave at the top; what the operator reads stays in place.
    if (const qsizetype dropped = m_model->dropLost(); dropped > 0 && !following) {
        // With the top row at 500 and 120 rows dropped, the bar goes to 380, where the same line
        // now stands. At 50 it would go to -70 and stops at 0, as the line being read has itself
        // gone.
        QScrollBar *bar = m_lines->verticalScrollBar();
        bar->setValue(std::max(0, bar->value() - int(dropped)));
    }
    // Comes after the removal, so even a paused view lets go of lines the record has dropped.
    if (m_paused)
        return;
    const qsizetype appended = m_model->appendUpTo(m_record.lastNumber());
    if (following && appended > 0)
        m_lines->scrollToBottom();
    // Chosen anew after each append: 150 rows make the next wait 100 ms, and a following batch of
    // 60 brings it back to 50 ms.
    m_batch->setInterval(appended >= kFloodLines ? kFloodInterval : kBatchInterval);
}

QString TrafficView::selectedText() const
{
    QModelIndexList rows = m_lines->selectionModel()->selectedRows();
    // The selection model lists rows in no promised order; indexes of one column sort by row,
    // which is oldest first.
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    lines.reserve(rows.size());
    for (const QModelIndex &row : rows)
        lines << m_model->lineText(row.row());
    return lines.join(QLatin1Char('\n'));
}

void TrafficView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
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
        // A batch already started would otherwise still fire and append rows to the hidden list.
        m_batch->stop();
        return;
    }
    // The callback goes in before the catch-up, which then takes in whatever was recorded while
    // nobody was listening.
    m_record.setOnAdded([this] { lineAdded(); });
    showNewLines();
}

void TrafficView::setPaused(bool paused)
{
    m_paused = paused;
    m_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    // A hidden window needs no catching up here, as showEvent() does it.
    if (!paused && isVisible())
        showNewLines();
}

void TrafficView::clear()
{
    // Lines held back by a pause are discarded too, since the record itself is emptied.
    m_record.clear();
    m_model->clear();
}

void TrafficView::setHidePolling(bool hide)
{
    m_model->setHidePolling(hide);
    // The rows have been sifted again, so the old position no longer points at the same line;
    // going to the end also makes the view follow again.
    m_lines->scrollToBottom();
}

void TrafficView::copySelection()
{
    const QString text = selectedText();
    // With nothing selected the clipboard keeps what it had.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

bool TrafficView::isFollowing() const
{
    const QScrollBar *bar = m_lines->verticalScrollBar();
    // When all rows fit, value and maximum are both 0, which counts as following, so the first
    // lines to overflow the list scroll it.
    return bar->value() >= bar->maximum();
}

void TrafficView::setFilter(const QString &text)
{
    m_model->setFilter(text);
    m_lines->scrollToBottom();
}

QString TrafficView::shownText() const
{
    QString text;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        text += m_model->lineText(row);
        text += QLatin1Char('\n');
    }
    return text;
}

void TrafficView::setSavePathAsker(SavePathAsker asker)
{
    // Calling an empty std::function throws, so the file dialog takes its place and m_askSavePath
    // can be called unchecked.
    m_askSavePath = asker ? std::move(asker) : SavePathAsker(&askSavePathInDialog);
}

void TrafficView::save()
{
    const QString path = m_askSavePath(this);
    if (!path.isEmpty())
        saveTo(path);
}

bool TrafficView::saveTo(const QString &path)
{
    // The lines tell what the plant did: for the operator alone. Written
    // aside and put in place whole, so a failed save leaves no half file.
    const int error = writePrivateFile(path, shownText().toUtf8());
    if (error == 0)
        return true;
    // The error is an errno value, worded by strerror() in the local encoding. Both values go in
    // with one arg() call, so a path that itself contains %2 is not filled in by the second.
    ErrorReporter::instance().reportError(QStringLiteral("Could not save the traffic lines to %1: %2")
                                              .arg(QDir::toNativeSeparators(path),
                                                   QString::fromLocal8Bit(std::strerror(error))));
    return false;
}

void TrafficView::watchBroker(const QString &broker, const MqttClient *client)
{
    m_statistics->watchBroker(broker, client);
}
