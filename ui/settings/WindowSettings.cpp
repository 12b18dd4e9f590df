#include "WindowSettings.h"

#include "ConsoleMqtt.h"
#include "FirstPaint.h"
#include "LinkMonitor.h"
#include "SettingsDialog.h"
#include "StatusBarButton.h"
#include "TrafficView.h"
#include "Unit1.h"

#include <QCheckBox>
#include <QDataStream>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QToolButton>
#include <QTimer>

#include <algorithm>

namespace {

// A gear, the sign for settings: the console's own, shown from the start
// (a bare system may have no icon theme at all)...
QIcon ownGearIcon()
{
    QIcon own;
    for (const int side : {16, 24, 32, 48, 64})
        own.addFile(QStringLiteral(":/icons/gear-%1.png").arg(side), QSize(side, side));
    return own;
}

// ...and the desktop's own where its icon theme has one. Finding out reads
// the theme's whole index (hundreds of folders), a tenth of the console's
// work before its first frame, so it is asked once the button has first
// been drawn.
const QString kThemeGear = QStringLiteral("preferences-system");

// Where restoreGeometry would put a window: its frame's corner and its inner
// size, as it was before it was maximised or made full screen. Nothing for
// bytes that are no geometry QWidget::saveGeometry writes (version 3).
std::optional<WindowPlace> placeIn(const QByteArray &geometry)
{
    constexpr quint32 kMagic = 0x1D9D0CB;
    constexpr quint16 kVersion = 3;
    QDataStream stream(geometry);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    QRect frame;
    QRect normal;
    qint32 screen = 0;
    quint8 maximized = 0;
    quint8 fullScreen = 0;
    qint32 screenWidth = 0;
    QRect inner;
    stream >> magic >> major >> minor >> frame >> normal >> screen >> maximized >> fullScreen >> screenWidth >> inner;
    if (stream.status() != QDataStream::Ok || magic != kMagic || major != kVersion)
        return std::nullopt;
    // The frame as it stood round the window then.
    const QPoint frameOffset = inner.topLeft() - frame.topLeft();
    const QRect restored = maximized || fullScreen ? normal : inner;
    return WindowPlace{restored.topLeft() - frameOffset, restored.size()};
}

// Whether the place fits the widget on the present screens.
bool landsOnScreen(const QWidget &widget, const WindowPlace &place)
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

} // namespace

WindowSettings::Place WindowSettings::Place::of(const QWidget &widget)
{
    if (widget.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        const QRect normal = widget.normalGeometry();
        const QPoint frameOffset = widget.geometry().topLeft() - widget.pos();
        return {normal.topLeft() - frameOffset, normal.topLeft(), normal.size()};
    }
    return {widget.pos(), widget.geometry().topLeft(), widget.size()};
}

bool WindowSettings::Place::movedFrom(const Place &before) const
{
    return size != before.size || (frame != before.frame && inner != before.inner);
}

WindowSettings::WindowSettings(Tmirad_ascii_server &window, ConsoleSettings &settings)
    : QObject(&window)
    , m_window(window)
    , m_settings(settings)
    , m_settle(new QTimer(this))
{
    setObjectName(QStringLiteral("WindowSettings"));
    restoreFields();
    restorePlace(m_window, ConsoleSettings::Window::Console);
    m_consolePlace = Place::of(m_window);
    addSettingsButton();

    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleDelay);
    connect(m_settle, &QTimer::timeout, this, &WindowSettings::storePlaces);
    // Made and placed beside the console, before it first shows; a kept place wins.
    connect(&m_window.linkMonitor(), &LinkMonitor::trafficViewMade, this, &WindowSettings::trafficViewMade);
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
    // A gear rather than the word: the status text must keep its room beside
    // the link's widest warning and Traffic, and the word would take it.
    const StatusBarButton openDialog{
        .objectName = QStringLiteral("bt_settings"),
        .text = QStringLiteral("Settings"),
        .toolTip = QStringLiteral("Settings: module address, log folder, MQTT, keeping settings (%1)"),
        .shortcut = QKeySequence(Qt::CTRL | Qt::Key_Comma),
        .icon = ownGearIcon(),
        // Taken once drawn, below.
        .themeIcon = QString(),
    };
    m_settingsButton = openDialog.addTo(m_window, this, [this] { showSettingsDialog(); });
    // The first frame is drawn with the console's gear; the theme's, if it
    // has one, follows at once.
    afterFirstPaint(*m_settingsButton, this, [this] { takeThemeGear(); });
}

void WindowSettings::takeThemeGear()
{
    // What QIcon::fromTheme(name, fallback) would choose.
    const QIcon themed = QIcon::fromTheme(kThemeGear);
    if (m_settingsButton && !themed.isNull() && !themed.availableSizes().isEmpty())
        m_settingsButton->setIcon(themed);
}

void WindowSettings::setMqtt(ConsoleMqtt *mqtt)
{
    m_mqtt = mqtt;
}

void WindowSettings::showSettingsDialog()
{
    if (!m_dialog) {
        auto *dialog = new SettingsDialog(m_settings.dialogOptions(), m_settings.hasFile(), &m_window);
        m_dialog = dialog;
        if (m_mqtt)
            dialog->setBrokerPassword(m_mqtt->password());
        connect(dialog, &QDialog::accepted, this, [this, dialog] {
            m_settings.setOptions(dialog->options());
            // The bridge as the settings now hold it, with the password typed.
            if (m_mqtt)
                m_mqtt->apply(m_settings.mqtt(), dialog->brokerPassword());
        });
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
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void WindowSettings::trafficViewMade(TrafficView *view)
{
    m_trafficView = view;
    restorePlace(*view, ConsoleSettings::Window::Traffic);
    m_trafficPlace = Place::of(*view);
    QCheckBox *hidePolling = view->hidePollingBox();
    if (const auto hide = m_settings.hidePollingCommands())
        hidePolling->setChecked(*hide);
    connect(hidePolling, &QCheckBox::toggled, &m_settings, &ConsoleSettings::setHidePollingCommands);
    view->installEventFilter(this);
}

void WindowSettings::restorePlace(QWidget &widget, ConsoleSettings::Window which)
{
    if (const QByteArray geometry = m_settings.geometry(which); !geometry.isEmpty()) {
        const auto place = placeIn(geometry);
        if (!place || !landsOnScreen(widget, *place) || !widget.restoreGeometry(geometry))
            return;
        // Maximised or full screen for a run only: the next opens a normal
        // window, where it was before.
        widget.setWindowState(widget.windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    } else if (const auto place = m_settings.earlierPlace(which); place && landsOnScreen(widget, *place)) {
        widget.resize(place->size);
        widget.move(place->position);
    }
}

void WindowSettings::storePlaces()
{
    // Showing a window moves it too: only a place other than the one it
    // started from is stored, so a run that moves nothing stores nothing.
    const auto store = [this](const QWidget &widget, Place &last, ConsoleSettings::Window which) {
        const Place place = Place::of(widget);
        if (!place.movedFrom(last) || !place.size.isValid())
            return;
        last = place;
        m_settings.setGeometry(which, widget.saveGeometry());
    };
    store(m_window, m_consolePlace, ConsoleSettings::Window::Console);
    if (m_trafficView)
        store(*m_trafficView, m_trafficPlace, ConsoleSettings::Window::Traffic);
}
