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

using Id = SessionSetting::Id;

const QString kKeepSettings = QStringLiteral("keepSettings");
const QString kPort = sessionSetting(Id::Port).storedKey;
const QString kInterval = sessionSetting(Id::Interval).storedKey;
const QString kModuleAddress = sessionSetting(Id::ModuleAddress).storedKey;
const QString kLogFolder = sessionSetting(Id::Log).storedKey;
const QString kHistoryFile = sessionSetting(Id::History).storedKey;
const QString kHidePolling = QStringLiteral("traffic/hidePollingCommands");

// Calls keep(setting, member) for each of the MQTT bridge's settings the
// console keeps, member being where MqttOptions holds it (a text or a flag).
template <class Keep>
void forEachKept(Keep &&keep)
{
    for (const SessionSetting &setting : sessionSettings()) {
        std::visit(
            [&](auto member) {
                if constexpr (!std::is_same_v<decltype(member), std::monostate>)
                    keep(setting, member);
            },
            setting.kept);
    }
}

template <class Member>
constexpr bool isText = std::is_same_v<Member, QString MqttOptions::*>;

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
std::optional<QString> keptText(QSettings &file, Id id)
{
    const SessionSetting &setting = sessionSetting(id);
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
        m_options.keepSettings = false;
        return;
    }
    m_port = keptText(*m_file, Id::Port);
    m_interval = keptText(*m_file, Id::Interval);
    for (const Window window : {Window::Console, Window::Traffic}) {
        KeptWindow &kept = m_windows[std::size_t(window)];
        const QString group = placeGroup(window);
        if (const QVariant geometry = m_file->value(group + kGeometry); geometry.typeId() == QMetaType::QByteArray)
            kept.geometry = geometry.toByteArray();
        if (kept.geometry.isEmpty())
            kept.earlierPlace = readPlace(*m_file, group);
    }
    m_hidePolling = flag(m_file->value(kHidePolling));
    if (m_file->contains(kModuleAddress)) {
        const QVariant stored = m_file->value(kModuleAddress);
        if (const auto address = text(stored); address && sessionSetting(Id::ModuleAddress).fieldTakes(*address)) {
            m_options.moduleAddress = *address;
        } else {
            // Read as "any address", it would serve the first stranger.
            m_unusableAddress = storedText(stored);
            m_addressProblem = QStringLiteral("The settings file \"%1\" holds the module address \"%2\", which "
                                              "the console cannot use: it takes four numbers from 0 to 255 without "
                                              "leading zeros, such as 192.168.0.10. No module is served until the address is set in "
                                              "Settings.")
                                   .arg(shownFile(), m_unusableAddress);
        }
    }
    // A folder that has gone since is left out of this run, not forgotten.
    if (const auto folder = keptText(*m_file, Id::Log))
        m_options.logFolder = *folder;
    if (const auto history = keptText(*m_file, Id::History))
        m_options.historyFile = *history;
    forEachKept([this](const SessionSetting &setting, auto member) {
        if constexpr (isText<decltype(member)>) {
            if (const auto value = keptText(*m_file, setting.id))
                m_options.mqtt.*member = *value;
        } else if (const auto value = flag(m_file->value(setting.storedKey))) {
            m_options.mqtt.*member = *value;
        }
    });
}

void ConsoleSettings::overrideForThisRun(const CommandLine &commandLine)
{
    if (commandLine.port)
        m_port = commandLine.port;
    if (commandLine.interval)
        m_interval = commandLine.interval;
    // An address for this run is the operator's word on the module: it
    // stands in for a kept one that cannot be used (which stays as it is).
    if (commandLine.moduleAddress) {
        m_options.moduleAddress = *commandLine.moduleAddress;
        m_addressProblem.clear();
    }
    if (commandLine.logFolder)
        m_options.logFolder = *commandLine.logFolder;
}

bool ConsoleSettings::isStoring() const
{
    return m_file && m_options.keepSettings && !m_damaged;
}

QString ConsoleSettings::shownFile() const
{
    return QDir::toNativeSeparators(m_file->fileName());
}

ConsoleOptions ConsoleSettings::dialogOptions() const
{
    ConsoleOptions shown = m_options;
    if (!m_addressProblem.isEmpty())
        shown.moduleAddress = m_unusableAddress;
    return shown;
}

void ConsoleSettings::setPort(const QString &text)
{
    if (!sessionSetting(Id::Port).fieldTakes(text) || m_port == text)
        return;
    m_port = text;
    store(kPort, text);
}

void ConsoleSettings::setInterval(const QString &text)
{
    if (!sessionSetting(Id::Interval).fieldTakes(text) || m_interval == text)
        return;
    m_interval = text;
    store(kInterval, text);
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
    const ConsoleOptions before = m_options;
    // The operator has seen the problem and confirmed an address.
    const bool mended = !m_addressProblem.isEmpty() && isModuleAddress(options.moduleAddress);
    if (isModuleAddress(options.moduleAddress))
        m_options.moduleAddress = options.moduleAddress;
    if (logFolderProblem(options.logFolder).isEmpty())
        m_options.logFolder = absoluteFolder(options.logFolder);
    if (historyFileProblem(options.historyFile).isEmpty())
        m_options.historyFile = absoluteFile(options.historyFile);
    forEachKept([&](const SessionSetting &setting, auto member) {
        if constexpr (isText<decltype(member)>) {
            if (!setting.fieldTakes(options.mqtt.*member))
                return;
        }
        m_options.mqtt.*member = options.mqtt.*member;
    });
    // Without a file there is nothing to keep settings in.
    if (m_file)
        m_options.keepSettings = options.keepSettings;

    if (mended && m_damaged) {
        // What could not be parsed gives way to what is confirmed now (and
        // then to what the operator changes, as usual), never to the values
        // of the command line.
        m_damaged = false;
        m_file->clear();
    }
    if (m_options.keepSettings != before.keepSettings) {
        if (m_options.keepSettings)
            storeAll();
        else
            forgetAll();
    } else {
        if (m_options.moduleAddress != before.moduleAddress || mended)
            store(kModuleAddress, m_options.moduleAddress);
        if (m_options.logFolder != before.logFolder)
            store(kLogFolder, m_options.logFolder);
        if (m_options.historyFile != before.historyFile)
            store(kHistoryFile, m_options.historyFile);
        forEachKept([&](const SessionSetting &setting, auto member) {
            if (m_options.mqtt.*member != before.mqtt.*member)
                store(setting.storedKey, m_options.mqtt.*member);
        });
    }

    if (m_options.moduleAddress != before.moduleAddress)
        emit moduleAddressChanged(m_options.moduleAddress);
    if (m_options.logFolder != before.logFolder)
        emit logFolderChanged(m_options.logFolder);
    if (m_options != before)
        emit optionsChanged(m_options);
    if (mended) {
        m_addressProblem.clear();
        m_unusableAddress.clear();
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
    if (m_port)
        m_file->setValue(kPort, *m_port);
    if (m_interval)
        m_file->setValue(kInterval, *m_interval);
    writeWindow(Window::Console);
    writeWindow(Window::Traffic);
    if (m_hidePolling)
        m_file->setValue(kHidePolling, *m_hidePolling);
    m_file->setValue(kModuleAddress, m_options.moduleAddress);
    m_file->setValue(kLogFolder, m_options.logFolder);
    m_file->setValue(kHistoryFile, m_options.historyFile);
    forEachKept([this](const SessionSetting &setting, auto member) {
        m_file->setValue(setting.storedKey, m_options.mqtt.*member);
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
