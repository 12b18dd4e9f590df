#include "HistoryWindow.h"

#include "CursorReadout.h"
#include "ErrorReporter.h"
#include "HistoryCsv.h"
#include "HistoryPlot.h"
#include "RangeBar.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QSaveFile>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr QSize kStartSize{1280, 820};
const QString kTitle = QStringLiteral("History \u2013 Mirad ASCII Server");

QString levelText(history::Level level)
{
    switch (level) {
    case history::Level::Changes:
        return QStringLiteral("every change");
    case history::Level::Minutes:
        return QStringLiteral("summed up per minute");
    case history::Level::Hours:
        break;
    }
    return QStringLiteral("summed up per hour");
}

} // namespace

HistoryWindow::HistoryWindow(QWidget *parent)
    : QMainWindow(parent, Qt::Window)
    , m_plot(new HistoryPlot(this))
    , m_readout(new CursorReadout(this))
    , m_range(new RangeBar(this))
    , m_shown(new QLabel(this))
    , m_follow(new QTimer(this))
    , m_readDelay(new QTimer(this))
    , m_reads(new ReaderThread(this))
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(kTitle);
    // Closing the console ends the program, whether this window is open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    m_views.fill(history::CounterView::Value);

    auto *splitter = new QSplitter(this);
    splitter->addWidget(m_plot);
    splitter->addWidget(m_readout);
    splitter->setStretchFactor(0, 1);
    splitter->setCollapsible(0, false);
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->addWidget(m_range);
    layout->addWidget(splitter, 1);
    setCentralWidget(central);
    m_shown->setObjectName(QStringLiteral("lb_shown"));
    statusBar()->addWidget(m_shown, 1);
    buildMenu();
    resize(kStartSize);

    m_follow->setObjectName(QStringLiteral("history_follow"));
    m_follow->setInterval(kFollowInterval);
    m_readDelay->setSingleShot(true);
    m_readDelay->setInterval(kReadDelay);
    connectParts();
    const Millis now = m_clock();
    showSpan(now - RangeBar::kHour, now);
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::buildMenu()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction *open = file->addAction(QStringLiteral("&Open..."));
    open->setObjectName(QStringLiteral("action_open"));
    open->setShortcut(QKeySequence::Open);
    QAction *csv = file->addAction(QStringLiteral("Export as &CSV..."));
    csv->setObjectName(QStringLiteral("action_export_csv"));
    QAction *png = file->addAction(QStringLiteral("Export as &PNG..."));
    png->setObjectName(QStringLiteral("action_export_png"));
    file->addSeparator();
    QAction *close = file->addAction(QStringLiteral("Close"));
    // Closed from the keyboard as a dialog is (Escape) and as a document
    // window is (Ctrl+W), wherever its focus is.
    QList<QKeySequence> closeKeys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::Close))
        if (!closeKeys.contains(key))
            closeKeys.append(key);
    close->setShortcuts(closeKeys);
    close->setShortcutContext(Qt::WindowShortcut);

    connect(open, &QAction::triggered, this, [this] {
        askFile(QStringLiteral("history_open_dialog"), QStringLiteral("Open a history file"),
                QStringLiteral("History files (*.db *.sqlite *.history);;All files (*)"), QString(),
                [this](const QString &file) { openFile(file); });
    });
    connect(csv, &QAction::triggered, this, [this] { exportAsked(false); });
    connect(png, &QAction::triggered, this, [this] { exportAsked(true); });
    connect(close, &QAction::triggered, this, &QWidget::close);
}

void HistoryWindow::connectParts()
{
    connect(m_follow, &QTimer::timeout, this, &HistoryWindow::follow);
    connect(m_readDelay, &QTimer::timeout, this, &HistoryWindow::read);
    connect(m_plot, &HistoryPlot::spanChanged, this, &HistoryWindow::spanChanged);
    connect(m_plot, &HistoryPlot::cursorMoved, this,
            [this](Millis at) { m_readout->showAt(m_plot->slice(), at); });
    connect(m_plot, &HistoryPlot::cursorLeft, m_readout, &CursorReadout::clear);
    connect(m_range, &RangeBar::lastChosen, this, &HistoryWindow::showLast);
    connect(m_range, &RangeBar::rangeTyped, this, &HistoryWindow::showSpan);
    connect(m_range, &RangeBar::moduleChosen, this, &HistoryWindow::showModule);
    connect(m_readout, &CursorReadout::viewChosen, this, &HistoryWindow::showCounterAs);
    connect(m_reads, &ReaderThread::opened, this, &HistoryWindow::opened);
    connect(m_reads, &ReaderThread::sliceRead, this, &HistoryWindow::sliceRead);
    connect(m_reads, &ReaderThread::csvWritten, this, &HistoryWindow::csvWritten);
}

void HistoryWindow::setHistoryFile(const QString &file)
{
    m_liveFile = file;
    m_file = file;
    m_live = true;
    // What was shown goes, whether the file comes or not.
    m_open = false;
    // Until shown, the file before is closed and nothing is read.
    if (!isVisible() || file.isEmpty())
        askOpen(QString(), true, std::nullopt);
    else
        askOpen(file, true, RangeBar::kHour);
}

void HistoryWindow::openFile(const QString &file)
{
    askOpen(file, false, RangeBar::kDay);
}

void HistoryWindow::askOpen(const QString &file, bool live, std::optional<Millis> last)
{
    if (m_opening) {
        m_nextOpen = NextOpen{file, live, last};
        return;
    }
    m_opening = true;
    m_openingFile = file;
    m_openingLive = live;
    m_openLast = last;
    m_reads->open({.file = file, .module = m_module});
}

void HistoryWindow::opened(const ReaderThread::Opened &opened)
{
    m_opening = false;
    const bool live = m_openingLive;
    if (opened.file.isEmpty()) {
        m_open = false;
    } else if (opened.why.isEmpty()) {
        m_open = true;
        m_file = opened.file;
        m_live = live;
        m_module = opened.module;
        m_extent = opened.extent;
        m_contentSince = m_asked + 1;
        m_range->setModules(opened.modules, m_module);
        setWindowTitle(live ? kTitle
                            : QStringLiteral("%1 \u2013 %2").arg(QFileInfo(opened.file).fileName(), kTitle));
    }
    if (!opened.why.isEmpty() && !live)
        ErrorReporter::instance().showWarning(
            QStringLiteral("Cannot read the history file %1: %2").arg(opened.file, opened.why));
    // The console's file, not there yet or not readable: nothing to show,
    // whatever was shown before.
    if (!opened.why.isEmpty() && live)
        m_open = false;
    if (m_nextOpen) {
        // Asked meanwhile: that one is shown once open.
        const NextOpen next = *std::exchange(m_nextOpen, std::nullopt);
        askOpen(next.file, next.live, next.last);
    } else if (const std::optional<Millis> last = std::exchange(m_openLast, std::nullopt);
               last && m_open && opened.why.isEmpty()) {
        showLast(*last);
    } else if (opened.why.isEmpty() || live) {
        read();
        if (!opened.why.isEmpty())
            m_shown->setText(opened.why);
    }
    if (!opened.file.isEmpty())
        emit fileOpened(opened.file, opened.why);
}

void HistoryWindow::showCounterAs(int counter, history::CounterView view)
{
    m_views[std::size_t(counter)] = view;
    m_contentSince = m_asked + 1;
    m_plot->setCounterView(counter, view);
    m_readout->setView(counter, view);
    read();
}

void HistoryWindow::showModule(const QString &module)
{
    m_module = module;
    m_contentSince = m_asked + 1;
    read();
}

HistoryWindow::Millis HistoryWindow::latest() const
{
    if (m_live || !m_open)
        return m_clock();
    const auto [first, last] = m_extent;
    return first <= last ? last + 1 : m_clock();
}

void HistoryWindow::showLast(Millis span)
{
    const Millis to = latest();
    Millis from = to - span;
    if (span == RangeBar::kAll) {
        from = to - RangeBar::kHour;
        if (m_open)
            if (const auto [first, last] = m_extent; first <= last)
                from = std::min(first, to - TimeAxis::kLeastSpan);
    }
    showSpan(from, to);
    // Shown again once the file being opened says where it ends.
    if (m_opening)
        m_openLast = span;
}

void HistoryWindow::showSpan(Millis from, Millis to)
{
    m_openLast.reset();
    m_plot->setSpan(from, to);
    spanChanged(m_plot->from(), m_plot->to());
    read();
}

HistoryWindow::Millis HistoryWindow::from() const
{
    return m_plot->from();
}

HistoryWindow::Millis HistoryWindow::to() const
{
    return m_plot->to();
}

void HistoryWindow::spanChanged(Millis from, Millis to)
{
    m_range->showSpan(from, to);
    // Ends now, give or take a pixel column's time: goes on following.
    const Millis column = std::max<Millis>((to - from) / std::max(m_plot->plotArea().width(), 1), 1000);
    m_following = m_live && to >= latest() - column;
    m_followSpan = to - from;
    readSoon();
}

void HistoryWindow::follow()
{
    // The console's file, once it is there.
    if (m_live && !m_open && !m_opening && !m_liveFile.isEmpty())
        askOpen(m_liveFile, true, std::nullopt);
    if (!m_following)
        return;
    const Millis now = m_clock();
    m_plot->setSpan(now - m_followSpan, now);
    m_range->showSpan(m_plot->from(), m_plot->to());
    read();
}

void HistoryWindow::readSoon()
{
    if (!m_readDelay->isActive())
        m_readDelay->start();
}

void HistoryWindow::read()
{
    m_readDelay->stop();
    // The file being opened is read once it is open.
    if (m_opening)
        return;
    if (!m_open) {
        m_plot->setSlice({});
        tellShown();
        emit sliceShown();
        return;
    }
    m_reads->read({.id = ++m_asked,
                   .module = m_module,
                   .from = m_plot->from(),
                   .to = m_plot->to(),
                   .columns = m_plot->plotArea().width(),
                   .views = m_views});
}

void HistoryWindow::sliceRead(quint64 id, const history::HistorySlice &slice, ReaderThread::Extent extent)
{
    // Of another file, module or counter view, or older than what is drawn.
    if (id < m_contentSince || id <= m_shownId)
        return;
    m_extent = extent;
    // A read overtaken by a newer one is drawn meanwhile while it overlaps
    // the span shown (a drag goes on showing what it passes); out of sight,
    // it is dropped.
    if (id != m_asked && (slice.to <= m_plot->from() || slice.from >= m_plot->to()))
        return;
    m_shownId = id;
    m_plot->setSlice(slice);
    if (const auto at = m_plot->cursor())
        m_readout->showAt(m_plot->slice(), *at);
    tellShown();
    emit sliceShown();
}

bool HistoryWindow::reading() const
{
    return m_opening || m_readDelay->isActive() || m_reads->busy();
}

void HistoryWindow::holdReads(std::function<void()> hold)
{
    m_reads->holdReads(std::move(hold));
}

void HistoryWindow::tellShown()
{
    if (!m_open) {
        m_shown->setText(m_file.isEmpty() ? QStringLiteral("No history kept") : QStringLiteral("No history yet"));
        return;
    }
    QString text = QStringLiteral("%1: %2").arg(m_module.isEmpty() ? QStringLiteral("no module") : m_module,
                                                 levelText(m_plot->slice().level));
    if (m_following)
        text += QStringLiteral(", following");
    m_shown->setText(text + QStringLiteral("   ") + QDir::toNativeSeparators(m_file));
}

void HistoryWindow::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void HistoryWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The console's file, unless it is open or asked for already.
    const QString &asked = m_nextOpen ? m_nextOpen->file : m_openingFile;
    const bool open = m_opening ? asked == m_liveFile : m_open && m_file == m_liveFile;
    if (m_live && !m_liveFile.isEmpty() && !open)
        askOpen(m_liveFile, true, m_followSpan);
    m_follow->start();
    read();
}

void HistoryWindow::hideEvent(QHideEvent *event)
{
    m_follow->stop();
    QMainWindow::hideEvent(event);
}

void HistoryWindow::exportCsv(const QString &file)
{
    if (!m_open)
        csvWritten(file, QStringLiteral("there is no history to export"));
    else if (!m_reads->writeCsv({.file = file, .module = m_module, .from = m_plot->from(), .to = m_plot->to()}))
        csvWritten(file, QStringLiteral("the export before is still being written"));
}

void HistoryWindow::csvWritten(const QString &file, const QString &why)
{
    if (!why.isEmpty())
        ErrorReporter::instance().reportError(QStringLiteral("Cannot write %1: %2").arg(file, why));
    emit csvExported(file, why);
}

bool HistoryWindow::exportPng(const QString &file, QString *why)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || !m_plot->grab().save(&out, "PNG") || !out.commit()) {
        *why = out.errorString();
        return false;
    }
    return true;
}

void HistoryWindow::exportAsked(bool png)
{
    const QString stem = QStringLiteral("history-%1").arg(
        QDateTime::fromMSecsSinceEpoch(m_plot->from()).toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmm")));
    const QString suffix = png ? QStringLiteral("png") : QStringLiteral("csv");
    askFile(png ? QStringLiteral("history_png_dialog") : QStringLiteral("history_csv_dialog"),
            png ? QStringLiteral("Export the plot as PNG") : QStringLiteral("Export the span shown as CSV"),
            png ? QStringLiteral("PNG images (*.png)") : QStringLiteral("CSV files (*.csv)"), suffix,
            [this, png](const QString &file) {
                QString why;
                if (!png)
                    exportCsv(file);
                else if (!exportPng(file, &why))
                    ErrorReporter::instance().reportError(QStringLiteral("Cannot write %1: %2").arg(file, why));
            });
    if (m_dialog)
        m_dialog->selectFile(QDir::home().filePath(stem + QLatin1Char('.') + suffix));
}

void HistoryWindow::askFile(const QString &name, const QString &title, const QString &filter, const QString &suffix,
                            std::function<void(const QString &)> chosen)
{
    if (m_dialog)
        m_dialog->close();
    auto *dialog = new QFileDialog(this, title, QDir::homePath(), filter);
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (!suffix.isEmpty()) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setDefaultSuffix(suffix);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    connect(dialog, &QFileDialog::fileSelected, this, std::move(chosen));
    m_dialog = dialog;
    // Window-modal, without a loop of its own: the console goes on polling.
    dialog->open();
}
