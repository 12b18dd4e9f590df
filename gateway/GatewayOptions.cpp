#include "GatewayOptions.h"

#include "MqttTopics.h"
#include "SessionSettings.h"
#include "SettingOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace {

// The action keeps its default here; help, version and run each set theirs. The text is made one
// line because it may quote the file or the command line.
GatewayOptions refusal(const QString &text)
{
    GatewayOptions options;
    options.text = oneLine(text);
    return options;
}

// A setting's text and, when the settings file gave it, the file, line and
// key; empty when the command line did.
struct Given
{
    QString text;
    // For example "gw.conf:3: port". settle() puts it in front of the refused value, and an empty
    // one makes it word the refusal as an option's instead.
    QString fileAndKey;
};
using GivenSettings = std::map<const SessionSetting *, Given>;

// The keys of a [module.NAME] section are a module's settings, those of the
// [mqtt], [modbus] and [history] sections the broker's, the Modbus
// listener's and the history's, by their keys in a section.
constexpr QLatin1String kModuleSection("module.");
constexpr QLatin1String kMqttSection("mqtt");
constexpr QLatin1String kModbusSection("modbus");
constexpr QLatin1String kHistorySection("history");
// What a module's name may hold: it becomes a topic level and a socket's
// FileDescriptorName=.
constexpr qsizetype kLongestModuleName = 64;
// The longest line of the settings file, in bytes without its line end:
// room for any value that can be used (a prefix of MQTT's longest topic, a
// path), and a file of one huge line is refused while read.
constexpr qint64 kLongestLine = 65536;

bool isModuleName(const QString &name)
{
    // The ranges are plain ASCII on purpose: QChar's own letter test would take letters of any
    // script. They also leave out '/', '+' and '#', which have a meaning in MQTT topics, and ':',
    // which separates the names of sockets systemd hands over. As only ASCII passes, the size
    // counted in UTF-16 units is also the number of characters and bytes.
    if (name.isEmpty() || name.size() > kLongestModuleName)
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
               || c == u'_' || c == u'.';
    });
}

// Where a key may stand: outside any section (a file of one module), in a
// module's section, in [mqtt], in [modbus] or in [history].
enum class Place { Plain, Module, Mqtt, Modbus, History };

// The gateway's own sections, each the place of one concern's keys.
struct WholeSection
{
    Place place;
    QLatin1String name;
};
constexpr WholeSection kWholeSections[] = {
    {Place::Mqtt, kMqttSection},
    {Place::Modbus, kModbusSection},
    {Place::History, kHistorySection},
};

// The section a setting belongs to in a file of sections: its concern's.
Place placeOf(const SessionSetting &setting)
{
    switch (setting.concern()) {
    case SessionSetting::Concern::Module:
        return Place::Module;
    case SessionSetting::Concern::Broker:
        return Place::Mqtt;
    case SessionSetting::Concern::ModbusListener:
        return Place::Modbus;
    case SessionSetting::Concern::History:
        return Place::History;
    }
    return Place::Module;
}

// The key of a setting in its place: in a section, its concern's key.
QString keyIn(Place place, const SessionSetting &setting)
{
    return place == Place::Plain ? QString(setting.name) : setting.keyInSection();
}

bool belongs(Place place, const SessionSetting &setting)
{
    return place == Place::Plain || placeOf(setting) == place;
}

// The setting a key names in that place, or nullptr.
const SessionSetting *settingFor(Place place, const QString &key)
{
    for (const SessionSetting &setting : sessionSettings()) {
        if ((setting.faces & SessionSetting::Gateway) && belongs(place, setting) && keyIn(place, setting) == key)
            return &setting;
    }
    return nullptr;
}

QString keysOf(Place place)
{
    QStringList keys;
    for (const SessionSetting &setting : sessionSettings()) {
        if ((setting.faces & SessionSetting::Gateway) && belongs(place, setting))
            keys += keyIn(place, setting);
    }
    return keys.join(QStringLiteral(", "));
}

// The keys of a section as the --config help says them: "a, b and c", each
// with its default in a file of sections where that differs.
QString sectionKeysSaid(Place place)
{
    QStringList keys;
    for (const SessionSetting &setting : sessionSettings()) {
        if (!(setting.faces & SessionSetting::Gateway) || !belongs(place, setting))
            continue;
        keys += keyIn(place, setting);
        if (!setting.sectionFallback.isEmpty())
            keys.last() += QStringLiteral(" (default %1)").arg(setting.sectionFallback);
    }
    const QString last = keys.isEmpty() ? QString() : keys.takeLast();
    return keys.isEmpty() ? last : keys.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// A [module.NAME] section as read.
struct ModuleSection
{
    QString name;
    // "FILE:LINE" of its heading.
    QString at;
    GivenSettings given;
};

// The settings file as read: one module's keys, or sections.
struct SettingsFile
{
    GivenSettings plain;
    std::vector<ModuleSection> modules;
    // The keys of each of kWholeSections, by its place.
    std::map<Place, GivenSettings> whole;
    // Set by the first heading, [mqtt] included. It decides whether the command line may give a
    // module's settings and where a broker option given there is stored.
    bool hasSections = false;
};

// Reads the file; a refusal (the file and line named) when it cannot be
// read, or holds a line that is no key=value or [section], a key or section
// the gateway does not take, a key or section twice, keys both outside and
// in sections, or sections but no module's. Values are taken as written,
// blanks around them dropped, and checked later, once the command line has
// had its say.
//
// Read here rather than by QSettings, which takes a missing file for an
// empty one, drops lines it cannot read, cuts "; ..." off the end of a
// value and reads "a,b" as a list: each would make a mistake in the file
// pass unseen.
QString readSettingsFile(const QString &path, SettingsFile &read)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("--config '%1': %2").arg(path, file.errorString());

    Place place = Place::Plain;
    GivenSettings *section = &read.plain;
    std::set<Place> wholeSeen;
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        // At most one byte less than asked for: room for a line end.
        const QByteArray bytes = file.readLine(kLongestLine + 2);
        const QString at = QStringLiteral("%1:%2").arg(path).arg(number);
        if (bytes.size() > kLongestLine && !bytes.endsWith('\n'))
            return QStringLiteral("%1: a line longer than %2 bytes").arg(at).arg(kLongestLine);
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;

        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                return QStringLiteral("%1: '%2' is no [section] line").arg(at, oneLine(line));
            if (!read.plain.empty())
                return QStringLiteral("%1: %2 follows keys outside any section; in a file of sections every "
                                      "key belongs to one")
                    .arg(at, line);
            read.hasSections = true;
            const QString heading = line.mid(1, line.size() - 2).trimmed();
            const auto whole = std::find_if(std::begin(kWholeSections), std::end(kWholeSections),
                                            [&](const WholeSection &each) { return heading == each.name; });
            if (whole != std::end(kWholeSections)) {
                if (!wholeSeen.insert(whole->place).second)
                    return QStringLiteral("%1: [%2] given a second time").arg(at, whole->name);
                place = whole->place;
                section = &read.whole[place];
                continue;
            }
            if (!heading.startsWith(kModuleSection))
                return QStringLiteral("%1: unknown section [%2] (the sections are [module.NAME], [mqtt], [modbus] "
                                      "and [history])")
                    .arg(at, oneLine(heading));
            const QString name = heading.mid(kModuleSection.size());
            if (!isModuleName(name))
                return QStringLiteral("%1: [%2]: the module's name is not 1 to %3 letters, digits, '-', '_' "
                                      "or '.'")
                    .arg(at, oneLine(heading))
                    .arg(kLongestModuleName);
            for (const ModuleSection &other : read.modules) {
                if (other.name == name)
                    return QStringLiteral("%1: [%2] given a second time").arg(at, heading);
            }
            read.modules.push_back({name, at, {}});
            place = Place::Module;
            section = &read.modules.back().given;
            continue;
        }

        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            return QStringLiteral("%1: '%2' is no key=value line").arg(at, oneLine(line));
        const QString key = line.left(equals).trimmed();
        const SessionSetting *setting = settingFor(place, key);
        if (!setting) {
            QString where = place == Place::Module ? QStringLiteral(" in a module's section") : QString();
            for (const WholeSection &each : kWholeSections) {
                if (each.place == place)
                    where = QStringLiteral(" in [%1]").arg(each.name);
            }
            return QStringLiteral("%1: unknown key '%2'%3 (the keys are %4)").arg(at, key, where, keysOf(place));
        }
        if (section->count(setting))
            return QStringLiteral("%1: %2 given a second time").arg(at, key);
        (*section)[setting] = {line.mid(equals + 1).trimmed(), QStringLiteral("%1: %2").arg(at, key)};
    }
    if (read.hasSections && read.modules.empty())
        return QStringLiteral("%1: no [module.NAME] section").arg(path);
    return {};
}

// Checks each setting the place takes, given or not, and puts its value
// where it belongs; the refusal, or empty.
QString settle(const std::vector<SessionOption> &settings, Place place, const GivenSettings &given,
               const SettingTargets &targets)
{
    for (const SessionOption &option : settings) {
        const SessionSetting &setting = option.setting;
        if (!belongs(place, setting))
            continue;
        const auto found = given.find(&setting);
        // A default needs no check; a value given does, wherever from.
        QString text = setting.fallback;
        QString origin = QStringLiteral("--%1").arg(setting.name);
        if (found != given.end()) {
            text = found->second.text;
            const QString &fileAndKey = found->second.fileAndKey;
            if (fileAndKey.isEmpty()) {
                if (const QString refused = setting.refusal(text); !refused.isEmpty())
                    return refused;
            } else {
                if (const QString why = setting.problem(text); !why.isEmpty())
                    return QStringLiteral("%1 '%2': %3").arg(fileAndKey, oneLine(text), why);
                origin = fileAndKey;
            }
        }
        setting.land(targets, setting.usable(text), origin);
    }
    return {};
}

// Two modules cannot share what their rows say may not be shared: a port,
// a prefix, a Modbus unit. The ports compared are those used, the default
// for a module that names none; when the sockets are handed over, each
// module takes its own by name, and only ports given twice are told.
QString clashes(const std::vector<ModuleSection> &sections, const GatewayOptions &options, bool socketsHandedOver)
{
    for (std::size_t i = 0; i < sections.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            const GatewayModuleOptions &one = options.modules[j];
            const GatewayModuleOptions &other = options.modules[i];
            for (const SessionSetting &setting : sessionSettings()) {
                if (!setting.clash)
                    continue;
                const bool bothGiven = sections[i].given.count(&setting) && sections[j].given.count(&setting);
                if (setting.handedSocketsDecide && socketsHandedOver && !bothGiven)
                    continue;
                if (const QString shared = setting.clash(one, other); !shared.isEmpty())
                    return QStringLiteral("%1: [module.%2]: %3 is [module.%4]'s already")
                        .arg(sections[i].at, other.name, shared, one.name);
            }
        }
    }
    return {};
}

// A setting given without the one it means nothing without (a broker's
// password file without a user would be dropped unread) is refused.
QString givenAlone(const GivenSettings &given)
{
    for (const auto &[setting, what] : given) {
        if (setting->onlyWith.isEmpty() || given.count(sessionSetting(setting->onlyWith)))
            continue;
        const QString named = what.fileAndKey.isEmpty() ? QStringLiteral("--%1").arg(setting->name) : what.fileAndKey;
        return QStringLiteral("%1: %2, and none is given (--%3)").arg(named, setting->onlyWithWhy, setting->onlyWith);
    }
    return {};
}

} // namespace

GatewayOptions parseGatewayOptions(const QStringList &arguments, bool socketsHandedOver)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The module session of mirad-ascii-server without a window: listens on a TCP port, or on the\n"
        "socket the service manager hands over, serves the network digital I/O module that connects,\n"
        "polls it and keeps its audit log. Problems go to standard error, one line each, and it goes on\n"
        "serving; SIGTERM or SIGINT ends it. SIGHUP reads the settings file again, or without one ends it.\n"
        "\n"
        "Options win over the settings file's keys of the same name."));
    const StandardOptions standard = addStandardOptions(parser);
    const std::vector<SessionOption> settings = addSessionOptions(parser, SessionSetting::Gateway);
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("Read the settings from this file of key=value lines, the keys being the options "
                       "above without their dashes (port=8080), a flag's true, yes, false or no "
                       "(mqtt-commands=true); an option given here wins. Without it no file is read. "
                       "Many modules: a section [module.NAME] for each, with its %1, one section [mqtt] with "
                       "%2, one [modbus] with %3, and one [history] with %4; the command line may then give "
                       "only the broker's, the Modbus listener's and the history's options.")
            .arg(sectionKeysSaid(Place::Module), sectionKeysSaid(Place::Mqtt), sectionKeysSaid(Place::Modbus),
                 sectionKeysSaid(Place::History)),
        QStringLiteral("file"));
    const QCommandLineOption watch(QStringLiteral("watch"),
                                   QStringLiteral("Write one JSON object a line to standard output for every "
                                                  "change of a channel and every event of the link."));
    const QCommandLineOption noSettings(QStringLiteral("no-settings"),
                                        QStringLiteral("Read no settings file, not even the one --config "
                                                       "names: the options and the defaults alone count."));
    const QCommandLineOption exportHistory(
        QStringLiteral("export-history"),
        QStringLiteral("Write the history kept in this file (by --history) between --from and --to to standard "
                       "output as CSV, a header row then one row per change (time, module, channel, value), and "
                       "exit: no module is served. Exit status 1 with one line on standard error for a file "
                       "that is no history, a time that cannot be read or a module it does not hold."),
        QStringLiteral("file"));
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("With --export-history: from this time on. A time is ISO 8601, "
                                                 "2027-01-02T18:00:00+01:00, local time without an offset; "
                                                 "now; or some time ago, -24h (s, m, h, d or w)."),
                                  QStringLiteral("time"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("With --export-history: until this time, not included. Default: "
                                               "now."),
                                QStringLiteral("time"));
    const QCommandLineOption module(QStringLiteral("module"),
                                    QStringLiteral("With --export-history: only this module, named as its "
                                                   "[module.NAME] section names it. Default: every module."),
                                    QStringLiteral("name"));
    parser.addOptions({config, watch, noSettings, exportHistory, from, to, module});

    switch (FirstAnswer first = parseStandard(parser, arguments, standard); first.kind) {
    case FirstAnswer::Kind::Refused:
        return refusal(first.text);
    case FirstAnswer::Kind::ShowHelp:
    case FirstAnswer::Kind::ShowVersion: {
        GatewayOptions options;
        options.action = first.kind == FirstAnswer::Kind::ShowHelp ? GatewayOptions::Action::ShowHelp
                                                                    : GatewayOptions::Action::ShowVersion;
        options.text = std::move(first.text);
        return options;
    }
    case FirstAnswer::Kind::Run:
        break;
    }

    if (parser.isSet(exportHistory)) {
        if (!parser.isSet(from))
            return refusal(QStringLiteral("--export-history: needs --from, where the history exported begins"));
        GatewayOptions options;
        options.action = GatewayOptions::Action::ExportHistory;
        options.exportHistory = {parser.value(exportHistory), parser.value(from),
                                 parser.isSet(to) ? parser.value(to) : QStringLiteral("now"), parser.value(module)};
        return options;
    }
    for (const QCommandLineOption *alone : {&from, &to, &module}) {
        if (parser.isSet(*alone))
            return refusal(QStringLiteral("--%1: only with --export-history").arg(alone->names().constFirst()));
    }

    SettingsFile file;
    if (parser.isSet(config) && !parser.isSet(noSettings)) {
        if (const QString problem = readSettingsFile(parser.value(config), file); !problem.isEmpty())
            return refusal(problem);
    }
    // The command line's values replace the file's before any is checked.
    for (const SessionOption &option : settings) {
        if (!parser.isSet(option.option))
            continue;
        const SessionSetting &setting = option.setting;
        const Place place = placeOf(setting);
        if (file.hasSections && place == Place::Module)
            return refusal(QStringLiteral("--%1: not with a file of modules, whose sections give each module's "
                                          "own (%1= in [module.NAME] of %2)")
                               .arg(setting.name, parser.value(config)));
        GivenSettings &given = file.hasSections ? file.whole[place] : file.plain;
        given[&setting] = {setting.isFlag() ? QStringLiteral("true") : parser.value(option.option), {}};
    }

    GatewayOptions options;
    std::vector<const GivenSettings *> places = {&file.plain};
    for (const auto &[place, given] : file.whole)
        places.push_back(&given);
    for (const ModuleSection &section : file.modules)
        places.push_back(&section.given);
    for (const GivenSettings *given : places) {
        if (const QString problem = givenAlone(*given); !problem.isEmpty())
            return refusal(problem);
    }
    if (!file.hasSections) {
        GatewayModuleOptions &module = options.modules.emplace_back();
        const SettingTargets targets{&module, &options.mqtt, &options.modbus, &options.history};
        if (const QString problem = settle(settings, Place::Plain, file.plain, targets);
            !problem.isEmpty())
            return refusal(problem);
    } else {
        const std::pair<Place, SettingTargets> wholeTargets[] = {
            {Place::Mqtt, {.broker = &options.mqtt}},
            {Place::Modbus, {.modbusListener = &options.modbus}},
            {Place::History, {.history = &options.history}},
        };
        for (const auto &[place, targets] : wholeTargets) {
            if (const QString problem = settle(settings, place, file.whole[place], targets); !problem.isEmpty())
                return refusal(problem);
        }
        for (const ModuleSection &section : file.modules) {
            GatewayModuleOptions &module = options.modules.emplace_back();
            module.name = section.name;
            if (const QString problem = settle(settings, Place::Module, section.given, {.module = &module});
                !problem.isEmpty())
                return refusal(problem);
            if (module.mqttPrefix.isEmpty())
                module.mqttPrefix = QString::fromStdString(mqtt::defaultPrefix(module.name.toStdString()));
        }
        if (const QString problem = clashes(file.modules, options, socketsHandedOver); !problem.isEmpty())
            return refusal(problem);
    }
    options.watch = parser.isSet(watch);
    if (parser.isSet(config) && !parser.isSet(noSettings))
        options.settingsFile = parser.value(config);
    options.action = GatewayOptions::Action::Run;
    return options;
}
