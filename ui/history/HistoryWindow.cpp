#include "HistoryWindow.h"

#include "CursorReadout.h"
#include "ErrorReporter.h"
#include "HistoryCsv.h"
#include "HistoryPlot.h"
#include "HistoryReader.h"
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
}

void HistoryWindow::setHistoryFile(const QString &file)
{
    m_liveFile = file;
    m_reader.reset();
    m_file = file;
    m_live = true;
    if (!isVisible())
        return;
    QString why;
    if (!file.isEmpty() && takeReader(file, true, &why)) {
        showLast(RangeBar::kHour);
        return;
    }
    // Nothing to show, or not yet: what was shown goes.
    read();
    if (!why.isEmpty())
        m_shown->setText(why);
}

bool HistoryWindow::openFile(const QString &file)
{
    QString why;
    if (!takeReader(file, false, &why)) {
        ErrorReporter::instance().showWarning(QStringLiteral("Cannot read the history file %1: %2").arg(file, why));
        return false;
    }
    showLast(RangeBar::kDay);
    return true;
}

bool HistoryWindow::takeReader(const QString &file, bool live, QString *why)
{
    auto reader = history::HistoryReader::open(file, why);
    if (!reader)
        return false;
    m_reader = std::move(reader);
    m_file = file;
    m_live = live;
    const QStringList modules = m_reader->modules();
    if (!modules.contains(m_module))
        m_module = modules.value(0);
    m_range->setModules(modules, m_module);
    setWindowTitle(live ? kTitle : QStringLiteral("%1 \u2013 %2").arg(QFileInfo(file).fileName(), kTitle));
    return true;
}

void HistoryWindow::showCounterAs(int counter, history::CounterView view)
{
    m_views[std::size_t(counter)] = view;
    m_plot->setCounterView(counter, view);
    m_readout->setView(counter, view);
    read();
}

void HistoryWindow::showModule(const QString &module)
{
    m_module = module;
    read();
}

HistoryWindow::Millis HistoryWindow::latest() const
{
    if (m_live || !m_reader)
        return m_clock();
    const auto [first, last] = m_reader->extent(m_module);
    return first <= last ? last + 1 : m_clock();
}

void HistoryWindow::showLast(Millis span)
{
    const Millis to = latest();
    Millis from = to - span;
    if (span == RangeBar::kAll) {
        from = to - RangeBar::kHour;
        if (m_reader)
            if (const auto [first, last] = m_reader->extent(m_module); first <= last)
                from = std::min(first, to - TimeAxis::kLeastSpan);
    }
    showSpan(from, to);
}

void HistoryWindow::showSpan(Millis from, Millis to)
{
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
    if (m_live && !m_reader && !m_liveFile.isEmpty()) {
        QString why;
        if (!takeReader(m_liveFile, true, &why)) {
            m_shown->setText(why);
            return;
        }
    }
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
    if (!m_reader) {
        m_plot->setSlice({});
        tellShown();
        return;
    }
    m_plot->setSlice(m_reader->read(m_module, m_plot->from(), m_plot->to(), m_plot->plotArea().width(), m_views));
    if (const auto at = m_plot->cursor())
        m_readout->showAt(m_plot->slice(), *at);
    tellShown();
}

void HistoryWindow::tellShown()
{
    if (!m_reader) {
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
    if (m_live && !m_reader && !m_liveFile.isEmpty()) {
        QString why;
        if (takeReader(m_liveFile, true, &why))
            showLast(m_followSpan);
    }
    m_follow->start();
    read();
}

void HistoryWindow::hideEvent(QHideEvent *event)
{
    m_follow->stop();
    QMainWindow::hideEvent(event);
}

bool HistoryWindow::exportCsv(const QString &file, QString *why)
{
    if (!m_reader) {
        *why = QStringLiteral("there is no history to export");
        return false;
    }
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        *why = out.errorString();
        return false;
    }
    if (!history::writeCsv(*m_reader, m_module, m_plot->from(), m_plot->to(), out, why))
        return false;
    if (!out.commit()) {
        *why = out.errorString();
        return false;
    }
    return true;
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
                if (!(png ? exportPng(file, &why) : exportCsv(file, &why)))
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
