#include "WindowSettings.h"

#include "SettingsDialog.h"
#include "Unit1.h"

#include <QCheckBox>
#include <QChildEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

const QKeySequence kShowSettings(Qt::CTRL | Qt::Key_Comma);

// The traffic view is made by the link monitor when first asked for.
const QString kTrafficView = QStringLiteral("TrafficView");


// A gear, the sign for settings: the desktop's own where its icon theme has
// one, else the console's (a bare system may have no icon theme at all).
QIcon gearIcon()
{
    QIcon fallback;
    for (const int side : {16, 24, 32, 48, 64})
        fallback.addFile(QStringLiteral(":/icons/gear-%1.png").arg(side), QSize(side, side));
    return QIcon::fromTheme(QStringLiteral("preferences-system"), fallback);
}

// Where the window is, or, maximised or full screen, where it was before:
// that is where it opens next time.
WindowPlace placeOf(const QWidget &widget)
{
    if (!(widget.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return {widget.pos(), widget.size()};
    // The place is the frame's corner; the normal geometry is inside the frame.
    const QRect normal = widget.normalGeometry();
    return {normal.topLeft() - (widget.geometry().topLeft() - widget.pos()), normal.size()};
}

} // namespace

WindowSettings::WindowSettings(Tmirad_ascii_server &window, ConsoleSettings &settings)
    : QObject(&window)
    , m_window(window)
    , m_settings(settings)
    , m_settle(new QTimer(this))
{
    setObjectName(QStringLiteral("WindowSettings"));
    restoreFields();
    restorePlace(m_window, ConsoleSettings::Window::Console);
    m_consolePlace = placeOf(m_window);
    addSettingsButton();

    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleDelay);
    connect(m_settle, &QTimer::timeout, this, &WindowSettings::storePlaces);
    m_window.installEventFilter(this);
}

void WindowSettings::restoreFields()
{
    QLineEdit *port = m_window.portField();
    QLineEdit *interval = m_window.intervalField();
    if (const auto text = m_settings.port())
        port->setText(*text);
    if (const auto text = m_settings.interval())
        interval->setText(*text);
    // Only what the operator changes from here on is stored.
    connect(port, &QLineEdit::textChanged, &m_settings, &ConsoleSettings::setPort);
    connect(interval, &QLineEdit::textChanged, &m_settings, &ConsoleSettings::setInterval);
}

void WindowSettings::addSettingsButton()
{
    // As the Traffic button: right of the status text, which it leaves alone,
    // no taller than a line, outside the tab order; a shortcut reaches it.
    QStatusBar *bar = m_window.statusBar();
    m_open = new QToolButton(bar);
    m_open->setObjectName(QStringLiteral("bt_settings"));
    // A gear rather than the word: the status text must keep its room beside
    // the link's widest warning and Traffic, and the word would take it.
    const int lineHeight = bar->fontMetrics().height();
    m_open->setText(QStringLiteral("Settings"));
    m_open->setAccessibleName(m_open->text());
    m_open->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_open->setIconSize(QSize(lineHeight - 2, lineHeight - 2));
    m_open->setIcon(gearIcon());
    m_open->setToolTip(QStringLiteral("Settings: module address, log folder, keeping settings (%1)")
                           .arg(kShowSettings.toString(QKeySequence::NativeText)));
    m_open->setAutoRaise(true);
    m_open->setMaximumHeight(lineHeight);
    m_open->setFocusPolicy(Qt::NoFocus);
    bar->addPermanentWidget(m_open);
    connect(m_open, &QToolButton::clicked, this, &WindowSettings::showSettingsDialog);

    auto *shortcut = new QShortcut(kShowSettings, &m_window);
    connect(shortcut, &QShortcut::activated, this, &WindowSettings::showSettingsDialog);
}

void WindowSettings::showSettingsDialog()
{
    if (!m_dialog) {
        auto *dialog = new SettingsDialog(m_settings.dialogOptions(), m_settings.hasFile(), &m_window);
        m_dialog = dialog;
        connect(dialog, &QDialog::accepted, this, [this, dialog] { m_settings.setOptions(dialog->options()); });
        // Gone once closed; the next opening shows the values as they are then.
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            m_dialog.clear();
            dialog->deleteLater();
        });
        // Window-modal, without a loop of its own: polling and replies go on.
        dialog->open();
    }
    m_dialog->raise();
    m_dialog->activateWindow();
}

bool WindowSettings::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        m_settle->start();
        break;
    case QEvent::Close:
        // The console closes: what has not settled yet is stored now.
        if (watched == &m_window) {
            m_settle->stop();
            storePlaces();
        }
        break;
    case QEvent::ChildPolished:
        // A window of the console's is about to show for the first time, made
        // and moved beside the console by then; a kept place wins.
        if (watched == &m_window) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child->isWidgetType() && child->objectName() == kTrafficView && child != m_trafficView)
                trafficViewMade(static_cast<QWidget *>(child));
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void WindowSettings::trafficViewMade(QWidget *view)
{
    m_trafficView = view;
    restorePlace(*view, ConsoleSettings::Window::Traffic);
    m_trafficPlace = placeOf(*view);
    if (auto *hidePolling = view->findChild<QCheckBox *>(QStringLiteral("cb_hide_polling"))) {
        if (const auto hide = m_settings.hidePollingCommands())
            hidePolling->setChecked(*hide);
        connect(hidePolling, &QCheckBox::toggled, &m_settings, &ConsoleSettings::setHidePollingCommands);
    }
    view->installEventFilter(this);
}

void WindowSettings::restorePlace(QWidget &widget, ConsoleSettings::Window which)
{
    const auto place = m_settings.place(which);
    if (!place || !landsOnScreen(widget, *place))
        return;
    widget.resize(place->size);
    widget.move(place->position);
}

bool WindowSettings::landsOnScreen(const QWidget &widget, const WindowPlace &place)
{
    const QSize least = widget.minimumSizeHint().expandedTo(widget.minimumSize());
    const QSize most = widget.maximumSize();
    if (place.size.width() < least.width() || place.size.height() < least.height()
        || place.size.width() > most.width() || place.size.height() > most.height())
        return false;
    const QRect topEdge(place.position, QSize(place.size.width(), 1));
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(),
                       [&](const QScreen *screen) { return screen->geometry().contains(topEdge); });
}

void WindowSettings::storePlaces()
{
    // Showing a window moves it too: only a place other than the one it
    // started from is stored, so a run that moves nothing stores nothing.
    const auto store = [this](const QWidget &widget, WindowPlace &last, ConsoleSettings::Window which) {
        const WindowPlace place = placeOf(widget);
        if (place == last || !place.size.isValid())
            return;
        last = place;
        m_settings.setPlace(which, place);
    };
    store(m_window, m_consolePlace, ConsoleSettings::Window::Console);
    if (m_trafficView)
        store(*m_trafficView, m_trafficPlace, ConsoleSettings::Window::Traffic);
}
