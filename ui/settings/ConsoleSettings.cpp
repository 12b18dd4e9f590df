#include "ConsoleSettings.h"

#include "CommandLine.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

const QString kKeepSettings = QStringLiteral("keepSettings");
const QString kPort = QStringLiteral("connection/port");
const QString kInterval = QStringLiteral("polling/interval");
const QString kModuleAddress = QStringLiteral("connection/moduleAddress");
const QString kLogFolder = QStringLiteral("log/folder");
const QString kHidePolling = QStringLiteral("traffic/hidePollingCommands");

QString placeGroup(ConsoleSettings::Window window)
{
    return window == ConsoleSettings::Window::Console ? QStringLiteral("window") : QStringLiteral("traffic");
}

// What a hand-edited or damaged file may hold is taken only in the form the
// console writes it.
std::optional<QString> text(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QString> integerText(const QVariant &value)
{
    auto result = text(value);
    if (result && !isIntegerText(*result))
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

std::optional<WindowPlace> readPlace(QSettings &file, const QString &group)
{
    const QVariant position = file.value(group + QStringLiteral("/position"));
    const QVariant size = file.value(group + QStringLiteral("/size"));
    if (position.typeId() != QMetaType::QPoint || size.typeId() != QMetaType::QSize || !size.toSize().isValid()
        || size.toSize().isEmpty())
        return std::nullopt;
    return WindowPlace{position.toPoint(), size.toSize()};
}

} // namespace

QString ConsoleSettings::standardFile()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                     QCoreApplication::applicationName())
        .fileName();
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
    // A file that cannot be read or parsed gives the defaults.
    if (m_file->status() != QSettings::NoError)
        return;
    if (flag(m_file->value(kKeepSettings)) == false) {
        m_options.keepSettings = false;
        return;
    }
    m_port = integerText(m_file->value(kPort));
    m_interval = integerText(m_file->value(kInterval));
    m_consolePlace = readPlace(*m_file, placeGroup(Window::Console));
    m_trafficPlace = readPlace(*m_file, placeGroup(Window::Traffic));
    m_hidePolling = flag(m_file->value(kHidePolling));
    if (const auto address = text(m_file->value(kModuleAddress)); address && isModuleAddress(*address))
        m_options.moduleAddress = *address;
    // A folder that has gone since is left out of this run, not forgotten.
    if (const auto folder = text(m_file->value(kLogFolder));
        folder && logFolderProblem(*folder).isEmpty() && *folder == absoluteFolder(*folder))
        m_options.logFolder = *folder;
}

void ConsoleSettings::overrideForThisRun(const CommandLine &commandLine)
{
    if (commandLine.port)
        m_port = commandLine.port;
    if (commandLine.interval)
        m_interval = commandLine.interval;
    if (commandLine.moduleAddress)
        m_options.moduleAddress = *commandLine.moduleAddress;
    if (commandLine.logFolder)
        m_options.logFolder = *commandLine.logFolder;
}

bool ConsoleSettings::isStoring() const
{
    return m_file && m_options.keepSettings;
}

std::optional<WindowPlace> ConsoleSettings::place(Window window) const
{
    return window == Window::Console ? m_consolePlace : m_trafficPlace;
}

void ConsoleSettings::setPort(const QString &text)
{
    if (!isIntegerText(text) || m_port == text)
        return;
    m_port = text;
    store(kPort, text);
}

void ConsoleSettings::setInterval(const QString &text)
{
    if (!isIntegerText(text) || m_interval == text)
        return;
    m_interval = text;
    store(kInterval, text);
}

void ConsoleSettings::setPlace(Window window, const WindowPlace &place)
{
    std::optional<WindowPlace> &kept = window == Window::Console ? m_consolePlace : m_trafficPlace;
    if (kept == place)
        return;
    kept = place;
    if (!isStoring())
        return;
    writePlace(window);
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
    const ConsoleOptions before = m_options;
    if (isModuleAddress(options.moduleAddress))
        m_options.moduleAddress = options.moduleAddress;
    if (logFolderProblem(options.logFolder).isEmpty())
        m_options.logFolder = absoluteFolder(options.logFolder);
    // Without a file there is nothing to keep settings in.
    if (m_file)
        m_options.keepSettings = options.keepSettings;

    if (m_options.keepSettings != before.keepSettings) {
        if (m_options.keepSettings)
            storeAll();
        else
            forgetAll();
    } else {
        if (m_options.moduleAddress != before.moduleAddress)
            store(kModuleAddress, m_options.moduleAddress);
        if (m_options.logFolder != before.logFolder)
            store(kLogFolder, m_options.logFolder);
    }

    if (m_options.moduleAddress != before.moduleAddress)
        emit moduleAddressChanged(m_options.moduleAddress);
    if (m_options.logFolder != before.logFolder)
        emit logFolderChanged(m_options.logFolder);
    if (m_options.keepSettings != before.keepSettings)
        emit keepSettingsChanged(m_options.keepSettings);
    if (m_options != before)
        emit optionsChanged(m_options);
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
    m_file->setValue(kKeepSettings, true);
    if (m_port)
        m_file->setValue(kPort, *m_port);
    if (m_interval)
        m_file->setValue(kInterval, *m_interval);
    writePlace(Window::Console);
    writePlace(Window::Traffic);
    if (m_hidePolling)
        m_file->setValue(kHidePolling, *m_hidePolling);
    m_file->setValue(kModuleAddress, m_options.moduleAddress);
    m_file->setValue(kLogFolder, m_options.logFolder);
    m_file->sync();
}

void ConsoleSettings::writePlace(Window window)
{
    const auto kept = place(window);
    if (!kept)
        return;
    const QString group = placeGroup(window);
    m_file->setValue(group + QStringLiteral("/position"), kept->position);
    m_file->setValue(group + QStringLiteral("/size"), kept->size);
}

void ConsoleSettings::forgetAll()
{
    m_file->clear();
    m_file->setValue(kKeepSettings, false);
    m_file->sync();
}
