#include "ConsoleSettings.h"

#include "CommandLine.h"
#include "SessionSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <type_traits>
#include <variant>

namespace {

const QString kKeepSettings = QStringLiteral("keepSettings");
const QString kHidePolling = QStringLiteral("traffic/hidePollingCommands");

// Calls keep(setting, at) for each setting the console keeps, at being
// where ConsoleKept holds it.
template <class Keep>
void forEachKept(Keep &&keep)
{
    for (const SessionSetting &setting : sessionSettings()) {
        std::visit(
            [&](auto at) {
                if constexpr (!std::is_same_v<decltype(at), std::monostate>)
                    keep(setting, at);
            },
            setting.kept);
    }
}

// Where a value is one of the window's own fields, kept only once the
// operator has changed it; else the Settings dialog's.
template <class At>
constexpr bool isWindowText = std::is_same_v<At, SessionSetting::Kept<std::optional<QString>>>;
template <class At>
constexpr bool isText = std::is_same_v<At, SessionSetting::Kept<QString>>;

// The row that keeps the value at this place of what is kept.
const SessionSetting &rowKeeping(ConsoleKept &kept, const void *place)
{
    const SessionSetting *found = nullptr;
    forEachKept([&](const SessionSetting &setting, auto at) {
        if (static_cast<const void *>(&at(kept)) == place)
            found = &setting;
    });
    Q_ASSERT(found);
    return *found;
}

QString placeGroup(ConsoleSettings::Window window)
{
    return window == ConsoleSettings::Window::Console ? QStringLiteral("window") : QStringLiteral("traffic");
}

const QString kGeometry = QStringLiteral("/geometry");
// The place as earlier versions kept it: the frame's corner, the inner size.
const QString kPosition = QStringLiteral("/position");
const QString kSize = QStringLiteral("/size");

// What a hand-edited or damaged file may hold is taken only in the form the
// console writes it.
std::optional<QString> text(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// A setting's kept text, if its field would hold it.
std::optional<QString> keptText(QSettings &file, const SessionSetting &setting)
{
    auto result = text(file.value(setting.storedKey));
    if (result && !setting.fieldTakes(*result))
        return std::nullopt;
    return result;
}

std::optional<bool> flag(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const auto written = text(value);
    if (written == QLatin1String("true"))
        return true;
    if (written == QLatin1String("false"))
        return false;
    return std::nullopt;
}

// A stored value as the operator would have typed it, cut short when long:
// a box names it, and the dialog shows it for mending.
QString storedText(const QVariant &value)
{
    constexpr qsizetype kShownLength = 64;
    QString shown = value.typeId() == QMetaType::QStringList ? value.toStringList().join(QStringLiteral(", "))
                                                             : value.toString();
    if (shown.size() > kShownLength)
        shown = shown.left(kShownLength) + QChar(0x2026);
    return shown;
}

std::optional<WindowPlace> readPlace(QSettings &file, const QString &group)
{
    const QVariant position = file.value(group + kPosition);
    const QVariant size = file.value(group + kSize);
    if (position.typeId() != QMetaType::QPoint || size.typeId() != QMetaType::QSize || !size.toSize().isValid()
        || size.toSize().isEmpty())
        return std::nullopt;
    return WindowPlace{position.toPoint(), size.toSize()};
}

} // namespace

QString ConsoleSettings::standardFile()
{
    // Where QSettings keeps them, worked out rather than asked of a QSettings
    // for it: Qt keeps a file it has parsed for the rest of the process, and
    // the settings' own QSettings would then never hear that the file could
    // not be parsed.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QFileInfo(folder + QLatin1Char('/') + QCoreApplication::organizationName() + QLatin1Char('/')
                     + QCoreApplication::applicationName() + QStringLiteral(".conf"))
        .absoluteFilePath();
}

ConsoleSettings::ConsoleSettings(const QString &file, QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("ConsoleSettings"));
    if (file.isEmpty())
        return;
    m_file = std::make_unique<QSettings>(file, QSettings::IniFormat);
    load();
}

ConsoleSettings::~ConsoleSettings() = default;

void ConsoleSettings::load()
{
    // A file that cannot be parsed gives the defaults, but it may have named
    // the module's address: none is served until the operator has seen it.
    if (m_file->status() == QSettings::FormatError) {
        m_damaged = true;
        m_addressProblem = QStringLiteral("The settings file \"%1\" is damaged and cannot be read, so none of "
                                          "its settings are used. No module is served until the module address "
                                          "is set in Settings.")
                               .arg(shownFile());
        return;
    }
    // One that cannot be read at all gives the defaults.
    if (m_file->status() != QSettings::NoError)
        return;
    if (flag(m_file->value(kKeepSettings)) == false) {
        m_kept.options.keepSettings = false;
        return;
    }
    for (const Window window : {Window::Console, Window::Traffic}) {
        KeptWindow &kept = m_windows[std::size_t(window)];
        const QString group = placeGroup(window);
        if (const QVariant geometry = m_file->value(group + kGeometry); geometry.typeId() == QMetaType::QByteArray)
            kept.geometry = geometry.toByteArray();
        if (kept.geometry.isEmpty())
            kept.earlierPlace = readPlace(*m_file, group);
    }
    m_hidePolling = flag(m_file->value(kHidePolling));
    forEachKept([this](const SessionSetting &setting, auto at) {
        using At = decltype(at);
        if constexpr (isWindowText<At>) {
            at(m_kept) = keptText(*m_file, setting);
        } else if constexpr (isText<At>) {
            // A folder that has gone since is left out of this run, not
            // forgotten.
            if (const auto value = keptText(*m_file, setting))
                at(m_kept) = *value;
            else if (m_file->contains(setting.storedKey) && !setting.keptFailsClosed.isEmpty())
                failClosed(setting, m_file->value(setting.storedKey));
        } else if (const auto value = flag(m_file->value(setting.storedKey))) {
            at(m_kept) = *value;
        }
    });
}

void ConsoleSettings::failClosed(const SessionSetting &setting, const QVariant &stored)
{
    // Read as "any address", it would serve the first stranger.
    QString name = setting.fieldName();
    if (!name.isEmpty())
        name[0] = name[0].toLower();
    m_unusable = &setting;
    m_unusableText = storedText(stored);
    m_addressProblem = QStringLiteral("The settings file \"%1\" holds the %2 \"%3\", which the console cannot use: "
                                      "%4.")
                           .arg(shownFile(), name, m_unusableText, setting.keptFailsClosed);
}

void ConsoleSettings::overrideForThisRun(const CommandLine &commandLine)
{
    forEachKept([&](const SessionSetting &setting, auto at) {
        using At = decltype(at);
        const std::optional<QString> given = setting.runGiven ? setting.runGiven(commandLine) : std::nullopt;
        if (!given)
            return;
        if constexpr (isWindowText<At>) {
            at(m_kept) = given;
        } else if constexpr (isText<At>) {
            at(m_kept) = *given;
            // An address for this run is the operator's word on the module:
            // it stands in for a kept one that cannot be used (which stays
            // as it is).
            if (!setting.keptFailsClosed.isEmpty())
                m_addressProblem.clear();
        }
    });
}

bool ConsoleSettings::isStoring() const
{
    return m_file && m_kept.options.keepSettings && !m_damaged;
}

QString ConsoleSettings::shownFile() const
{
    return QDir::toNativeSeparators(m_file->fileName());
}

ConsoleOptions ConsoleSettings::dialogOptions() const
{
    ConsoleKept shown = m_kept;
    if (!m_addressProblem.isEmpty() && m_unusable)
        std::get<SessionSetting::Kept<QString>>(m_unusable->kept)(shown) = m_unusableText;
    return shown.options;
}

void ConsoleSettings::setPort(const QString &text)
{
    setWindowText(m_kept.port, text);
}

void ConsoleSettings::setInterval(const QString &text)
{
    setWindowText(m_kept.interval, text);
}

void ConsoleSettings::setWindowText(std::optional<QString> &kept, const QString &text)
{
    const SessionSetting &setting = rowKeeping(m_kept, &kept);
    if (!setting.fieldTakes(text) || kept == text)
        return;
    kept = text;
    store(setting.storedKey, text);
}

void ConsoleSettings::setGeometry(Window window, const QByteArray &geometry)
{
    KeptWindow &kept = m_windows[std::size_t(window)];
    if (geometry.isEmpty() || kept.geometry == geometry)
        return;
    kept.geometry = geometry;
    kept.earlierPlace.reset();
    if (!isStoring())
        return;
    writeWindow(window);
    m_file->sync();
}

void ConsoleSettings::setHidePollingCommands(bool hide)
{
    if (m_hidePolling == hide)
        return;
    m_hidePolling = hide;
    store(kHidePolling, hide);
}

void ConsoleSettings::setOptions(const ConsoleOptions &options)
{
    const ConsoleKept before = m_kept;
    ConsoleKept given = m_kept;
    given.options = options;
    // The operator has seen the problem and confirmed an address.
    bool mended = false;
    forEachKept([&](const SessionSetting &setting, auto at) {
        using At = decltype(at);
        if constexpr (isText<At>) {
            const QString text = setting.usable(at(given));
            if (!setting.fieldTakes(text))
                return;
            if (!setting.keptFailsClosed.isEmpty() && !m_addressProblem.isEmpty())
                mended = true;
            at(m_kept) = text;
        } else if constexpr (!isWindowText<At>) {
            at(m_kept) = at(given);
        }
    });
    // Without a file there is nothing to keep settings in.
    if (m_file)
        m_kept.options.keepSettings = options.keepSettings;

    if (mended && m_damaged) {
        // What could not be parsed gives way to what is confirmed now (and
        // then to what the operator changes, as usual), never to the values
        // of the command line.
        m_damaged = false;
        m_file->clear();
    }
    const ConsoleOptions &now = m_kept.options;
    if (now.keepSettings != before.options.keepSettings) {
        if (now.keepSettings)
            storeAll();
        else
            forgetAll();
    } else {
        ConsoleKept was = before;
        forEachKept([&](const SessionSetting &setting, auto at) {
            // A confirmed address is stored even unchanged.
            if constexpr (!isWindowText<decltype(at)>) {
                if (at(m_kept) != at(was) || (mended && !setting.keptFailsClosed.isEmpty()))
                    store(setting.storedKey, at(m_kept));
            }
        });
    }

    if (now.moduleAddress != before.options.moduleAddress)
        emit moduleAddressChanged(now.moduleAddress);
    if (now.logFolder != before.options.logFolder)
        emit logFolderChanged(now.logFolder);
    if (now != before.options)
        emit optionsChanged(now);
    if (mended) {
        m_addressProblem.clear();
        m_unusableText.clear();
        emit addressProblemChanged(m_addressProblem);
    }
}

void ConsoleSettings::store(const QString &key, const QVariant &value)
{
    if (!isStoring())
        return;
    m_file->setValue(key, value);
    m_file->sync();
}

void ConsoleSettings::storeAll()
{
    // A damaged file is left as it is until an address is confirmed.
    if (m_damaged)
        return;
    m_file->setValue(kKeepSettings, true);
    writeWindow(Window::Console);
    writeWindow(Window::Traffic);
    if (m_hidePolling)
        m_file->setValue(kHidePolling, *m_hidePolling);
    forEachKept([this](const SessionSetting &setting, auto at) {
        if constexpr (isWindowText<decltype(at)>) {
            if (const std::optional<QString> &text = at(m_kept))
                m_file->setValue(setting.storedKey, *text);
        } else {
            m_file->setValue(setting.storedKey, at(m_kept));
        }
    });
    m_file->sync();
}

void ConsoleSettings::writeWindow(Window window)
{
    const KeptWindow &held = kept(window);
    const QString group = placeGroup(window);
    if (!held.geometry.isEmpty()) {
        m_file->setValue(group + kGeometry, held.geometry);
        // The place as earlier versions kept it is read only while no
        // geometry is: from now on, never.
        m_file->remove(group + kPosition);
        m_file->remove(group + kSize);
    } else if (held.earlierPlace) {
        m_file->setValue(group + kPosition, held.earlierPlace->position);
        m_file->setValue(group + kSize, held.earlierPlace->size);
    }
}

void ConsoleSettings::forgetAll()
{
    if (m_damaged)
        return;
    m_file->clear();
    m_file->setValue(kKeepSettings, false);
    m_file->sync();
}
