// Where each of the gateway's settings lands: every option, and the keys of
// a file of sections, put their value in the member of their concern's
// values that their row names, with where it was given.
#include "GatewayOptions.h"
#include "HistoryTime.h"
#include "NamedCases.h"
#include "QtPrinters.h"
#include "SessionSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <variant>

namespace {

// Rows and tests give only what a user would type after the program's name; the parser gets the
// list with that name in front, as a process gets its own arguments. Each parse in these tests
// goes through here.
QStringList withProgram(const QStringList &arguments)
{
    return QStringList{QStringLiteral("mirad-ascii-gateway")} + arguments;
}

// A file of the given lines, kept while the test runs.
struct SettingsFile
{
    // A constructor cannot use the ASSERT macros, which return from the function, so a file that
    // fails to open is reported with EXPECT and the test goes on. The flush matters: the parser
    // opens the file by its name, and lines still in this object's buffer would be missing from
    // what it reads.
    explicit SettingsFile(const QByteArray &contents)
    {
        EXPECT_TRUE(file.open());
        file.write(contents);
        file.flush();
    }
    // Also used to build expected texts, since the parser names a file's key by path and line.
    QString path() const { return file.fileName(); }
    // Deletes the file when it is destroyed, so the SettingsFile has to live until the parse is
    // done. It cannot be copied either, which is why helpers take a SettingsFile by reference.
    QTemporaryFile file;
};

// A CA file as the broker's setting takes it: this user's, written by no one
// else.
QString caFile()
{
    // Static, because the TlsCa row calls this twice, once for the option and once for the
    // expected text, and both must be the same path. The rows are also built before the tests run,
    // so the file has to outlast the building of the table.
    static QTemporaryFile file;
    // Only the first call creates and fills the file; later calls find it open and just return its
    // name.
    if (!file.isOpen()) {
        EXPECT_TRUE(file.open());
        // Only the opening line of a certificate, with no body. The TlsCa row expects the options
        // to be accepted with it, so that row is about where the path lands, not about loading a
        // certificate.
        file.write("-----BEGIN CERTIFICATE-----\n");
        file.flush();
    }
    return file.fileName();
}

// Every row can check its value and says where it lands; each the console
// takes an option for has its place in the run's values too, and where the
// console also keeps it, says what the run gave.
TEST(SettingRows, EachHasItsCheckAndItsLandings)
{
    // The rows are taken by reference because the lookup below is compared by address.
    for (const SessionSetting &setting : sessionSettings()) {
        SCOPED_TRACE(QString(setting.name).toStdString());
        // The lookup by name must return this very row, not an equal one. Two rows sharing a name
        // would fail here, since the lookup can return only one of them for that name.
        EXPECT_EQ(sessionSetting(setting.name), &setting);
        EXPECT_NE(setting.problem, nullptr);
        EXPECT_NE(setting.fieldTakes, nullptr);
        EXPECT_NE(setting.usable, nullptr);
        // The landing is a variant with one alternative for each kind of target. The generic
        // lambda checks whichever one the row holds, so a row that names an alternative but leaves
        // it null fails too.
        EXPECT_TRUE(std::visit([](auto lands) { return lands != nullptr; }, setting.lands));
        // The faces are bits in a mask, so a row may belong to the console and to others at once;
        // only the console's bit asks for a place in the run's values.
        if (setting.faces & SessionSetting::Console) {
            EXPECT_NE(setting.runLands, nullptr);
            // What the run gives wins over what the console keeps.
            if (!std::holds_alternative<std::monostate>(setting.kept)) {
                // A kept value of monostate means the console does not store the setting, and then
                // there is nothing the run's value could be weighed against. Otherwise this member
                // has to be set.
                EXPECT_NE(setting.runGiven, nullptr);
            }
        }
    }
}

// An aggregate whose first inner braces fill the base with the case's name, followed by the
// members in order: {"Port"}, {"--port", "8080"}, the reader, "8080". Numbers, switches and paths
// are all turned into text so that one table and one comparison serve them all.
struct LandingCase : cases::Named
{
    // Without the program's name; empty in the rows that check a default.
    QStringList arguments;
    // The value where the setting lands, as text.
    std::function<QString(const GatewayOptions &)> landed;
    // Must be written just as the row's reader formats it, such as "on" for a switch or "011" for
    // the polled groups.
    QString expected;
};

using LandingTest = cases::Test<LandingCase>;

// Parses the row's arguments and lets the row's own reader pick the value out of the result, so
// the body knows nothing of the single settings.
TEST_P(LandingTest, TheOptionsValueIsWhereItsRowSays)
{
    const LandingCase &row = GetParam();
    const GatewayOptions options = parseGatewayOptions(withProgram(row.arguments));
    // Fatal, with the parser's message: after a refusal the values would say nothing about where
    // the option landed.
    ASSERT_EQ(options.action, GatewayOptions::Action::Run) << options.text.toStdString();
    // Without a file of sections the options describe exactly one module, even when no argument is
    // given. The readers that call module() rely on this check, because they take the front
    // element.
    ASSERT_EQ(options.modules.size(), 1U);
    EXPECT_EQ(row.landed(options), row.expected);
}

// Takes an int, which is enough for ports, intervals, days and units. The history's size goes
// through QString::number directly, since 2T is 2199023255552 and does not fit in an int.
QString number(int value)
{
    return QString::number(value);
}

// One digit for each group in the fixed order outputs, inputs, counters, whatever order the option
// lists them in: "counters,inputs" gives "011", "outputs" alone gives "100", and no polling gives
// "000".
QString groups(const GatewayModuleOptions &module)
{
    return QStringLiteral("%1%2%3")
        .arg(int(module.pollOutputs))
        .arg(int(module.pollInputs))
        .arg(int(module.pollCounters));
}

QString flag(bool value)
{
    return value ? QStringLiteral("on") : QStringLiteral("off");
}

// The return type is spelled out because a lambda would otherwise deduce a value and copy the
// module. It stands at namespace scope so that the rows' lambdas can call it without a capture.
// There must be at least one module when it is called.
const auto module = [](const GatewayOptions &options) -> const GatewayModuleOptions & {
    return options.modules.front();
};

// Many settings have a row for the default beside one for a given value, so a changed default
// shows up here. Sizes count in powers of 1024: 512M is 512 * 1048576 = 536870912, and a number
// without a unit is bytes. Relative or untidy paths are expected absolute and cleaned. The names
// become test names, so they must be unique in the table and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    GatewayOptions, LandingTest,
    testing::Values(
        LandingCase{{"DefaultPort"}, {}, [](const GatewayOptions &o) { return number(module(o).port); }, "80"},
        LandingCase{{"Port"}, {"--port", "8080"}, [](const GatewayOptions &o) { return number(module(o).port); },
                    "8080"},
        LandingCase{{"DefaultInterval"}, {}, [](const GatewayOptions &o) { return number(module(o).interval); },
                    "250"},
        LandingCase{{"Interval"}, {"--interval", "0"},
                    [](const GatewayOptions &o) { return number(module(o).interval); }, "0"},
        LandingCase{{"NoPolling"}, {}, [](const GatewayOptions &o) { return groups(module(o)); }, "000"},
        LandingCase{{"Poll"}, {"--poll", "counters,inputs"},
                    [](const GatewayOptions &o) { return groups(module(o)); }, "011"},
        LandingCase{{"ModuleAddress"}, {"--module-address", "10.0.0.5"},
                    [](const GatewayOptions &o) { return module(o).moduleAddress; }, "10.0.0.5"},
        LandingCase{{"LogMadeAbsolute"}, {"--log", QDir::tempPath() + "/."},
                    [](const GatewayOptions &o) { return module(o).logFolder; }, QDir::cleanPath(QDir::tempPath())},
        LandingCase{{"PasswordFile"}, {"--password-file", "/run/module-password"},
                    [](const GatewayOptions &o) { return module(o).passwordFile; }, "/run/module-password"},
        LandingCase{{"PasswordFileNamedByItsOption"}, {"--password-file", "/run/module-password"},
                    [](const GatewayOptions &o) { return module(o).passwordFileOrigin; }, "--password-file"},
        LandingCase{{"Broker"}, {"--mqtt-broker", "broker.example:1884"},
                    [](const GatewayOptions &o) { return o.mqtt.broker; }, "broker.example:1884"},
        LandingCase{{"PrefixIsTheModules"}, {"--mqtt-prefix", "plant/hall-2"},
                    [](const GatewayOptions &o) { return module(o).mqttPrefix; }, "plant/hall-2"},
        LandingCase{{"User"}, {"--mqtt-user", "plant-bridge"},
                    [](const GatewayOptions &o) { return o.mqtt.user; }, "plant-bridge"},
        LandingCase{{"BrokerPasswordFile"}, {"--mqtt-user", "u", "--mqtt-password-file", "/run/broker"},
                    [](const GatewayOptions &o) { return o.mqtt.passwordFile + " " + o.mqtt.passwordFileOrigin; },
                    "/run/broker --mqtt-password-file"},
        LandingCase{{"TlsCa"}, {"--mqtt-tls-ca", caFile()}, [](const GatewayOptions &o) { return o.mqtt.tlsCa; },
                    caFile()},
        LandingCase{{"NoClientId"}, {}, [](const GatewayOptions &o) { return o.mqtt.clientId; }, ""},
        LandingCase{{"ClientId"}, {"--mqtt-client-id", "plant-gateway"},
                    [](const GatewayOptions &o) { return o.mqtt.clientId; }, "plant-gateway"},
        LandingCase{{"CommandsOffByDefault"}, {}, [](const GatewayOptions &o) { return flag(o.mqtt.commands); },
                    "off"},
        LandingCase{{"Commands"}, {"--mqtt-commands"}, [](const GatewayOptions &o) { return flag(o.mqtt.commands); },
                    "on"},
        LandingCase{{"Discovery"}, {"--mqtt-discovery"},
                    [](const GatewayOptions &o) { return flag(o.mqtt.discovery); }, "on"},
        LandingCase{{"ModbusOffByDefault"}, {}, [](const GatewayOptions &o) { return flag(o.modbus.listen); }, "off"},
        LandingCase{{"ModbusListen"}, {"--modbus-listen", "[::1]:1502"},
                    [](const GatewayOptions &o) {
                        // Switch, address and port in one text, because a single option sets all
                        // three: "[::1]:1502" turns listening on, loses its brackets and splits
                        // into "::1" and 1502.
                        return flag(o.modbus.listen) + " " + o.modbus.address + " " + number(o.modbus.port);
                    },
                    "on ::1 1502"},
        LandingCase{{"ModbusListenEverywhere"}, {"--modbus-listen", "*:502"},
                    [](const GatewayOptions &o) { return "[" + o.modbus.address + "]:" + number(o.modbus.port); },
                    "[]:502"},
        LandingCase{{"ModbusWrites"}, {"--modbus-writes"},
                    [](const GatewayOptions &o) { return flag(o.modbus.writes); }, "on"},
        LandingCase{{"ModbusClients"}, {"--modbus-clients", "10.0.0.5,::1"},
                    [](const GatewayOptions &o) { return o.modbus.clients.join(" "); }, "10.0.0.5 ::1"},
        LandingCase{{"NoModbusUnit"}, {}, [](const GatewayOptions &o) { return number(module(o).modbusUnit); }, "0"},
        LandingCase{{"ModbusUnitIsTheModules"}, {"--modbus-unit", "7"},
                    [](const GatewayOptions &o) { return number(module(o).modbusUnit); }, "7"},
        LandingCase{{"NoHistoryByDefault"}, {}, [](const GatewayOptions &o) { return o.history.file; }, ""},
        LandingCase{{"HistoryMadeAbsolute"}, {"--history", "./history.sqlite"},
                    [](const GatewayOptions &o) { return o.history.file; },
                    QDir::cleanPath(QDir::currentPath() + "/history.sqlite")},
        LandingCase{{"HistoryDaysDefault"}, {}, [](const GatewayOptions &o) { return number(o.history.days); }, "90"},
        LandingCase{{"HistoryDays"}, {"--history-days", "7"},
                    [](const GatewayOptions &o) { return number(o.history.days); }, "7"},
        LandingCase{{"HistorySizeDefault"}, {},
                    [](const GatewayOptions &o) { return QString::number(o.history.maxBytes); }, "1073741824"},
        LandingCase{{"HistorySizeInMebibytes"}, {"--history-size", "512M"},
                    [](const GatewayOptions &o) { return QString::number(o.history.maxBytes); }, "536870912"},
        LandingCase{{"HistorySizeInBytes"}, {"--history-size", "20000000"},
                    [](const GatewayOptions &o) { return QString::number(o.history.maxBytes); }, "20000000"},
        LandingCase{{"HistorySizeInTebibytes"}, {"--history-size", "2T"},
                    [](const GatewayOptions &o) { return QString::number(o.history.maxBytes); }, "2199023255552"}),
    cases::byName);

// A value the history cannot be kept with is refused in one line naming the
// option (or the file, its line and key), as any other setting's.
struct RefusalCase : cases::Named
{
    // Empty in the rows whose fault is in the settings file.
    QStringList arguments;
    // With "@config" for the settings file's name; none: no file.
    QByteArray settings;
    // The whole message. "@config" stands in it wherever the file's name belongs, because the
    // temporary file gets its name only when the test runs.
    QString expected;
};

using RefusalTest = cases::Test<RefusalCase>;

// Feeds the parser arguments it has to refuse and compares the complete text, so any change of
// wording or an additional line fails the row.
TEST_P(RefusalTest, SaysWhyInOneLine)
{
    const RefusalCase &row = GetParam();
    QTemporaryFile file;
    QStringList arguments = row.arguments;
    // Rows without settings neither create a file nor pass --config, so what they get refused for
    // can only come from the arguments.
    if (!row.settings.isEmpty()) {
        ASSERT_TRUE(file.open());
        file.write(row.settings);
        // The parser reads the file by name, so the lines have to leave this object's buffer
        // first.
        file.flush();
        arguments += {"--config", file.fileName()};
    }
    const GatewayOptions options = parseGatewayOptions(withProgram(arguments));
    // Not fatal, so that a wrongly accepted row still shows what text came back.
    EXPECT_EQ(options.action, GatewayOptions::Action::Fail);
    QString expected = row.expected;
    // Turns "@config:2: days" into the temporary file's name followed by ":2: days". Rows without
    // a file do not contain the mark and stay as they are.
    expected.replace("@config", file.fileName());
    EXPECT_EQ(options.text, expected);
}

// The folder is missing, not just the file, and the expected message names that folder. The path
// is shared by the argument and the expected text; the row holds only as long as no such folder
// exists in the temporary directory.
const QString kNoFolder = QDir::tempPath() + "/no-such-folder-for-a-history/history.sqlite";

INSTANTIATE_TEST_SUITE_P(
    History, RefusalTest,
    testing::Values(
        RefusalCase{{"HistoryInAFolderThatIsNot"}, {"--history", kNoFolder}, {},
                    "--history '" + kNoFolder + "': no such folder as " + QFileInfo(kNoFolder).absolutePath()},
        RefusalCase{{"HistoryThatIsAFolder"}, {"--history", QDir::tempPath()}, {},
                    "--history '" + QDir::tempPath() + "': not a regular file"},
        RefusalCase{{"HistoryEndingInASlash"}, {"--history", QDir::tempPath() + "/"}, {},
                    "--history '" + QDir::tempPath() + "/': a folder, not a file's name"},
        RefusalCase{{"NoDays"}, {"--history-days", "0"}, {}, "--history-days '0': not a number of days from 1 to 36500"},
        RefusalCase{{"TooManyDays"}, {"--history-days", "36501"}, {},
                    "--history-days '36501': not a number of days from 1 to 36500"},
        RefusalCase{{"DaysThatAreNoNumber"}, {"--history-days", "week"}, {}, "--history-days 'week': not an integer"},
        RefusalCase{{"SizeTooSmall"}, {"--history-size", "15M"}, {},
                    "--history-size '15M': less than 16M, too little for a history"},
        RefusalCase{{"SizeInUnitsNotTaken"}, {"--history-size", "2GB"}, {},
                    "--history-size '2GB': not a size such as 512M or 2G (digits, then K, M, G or T, or bytes "
                    "without)"},
        RefusalCase{{"SizeTooLargeForAnyFile"}, {"--history-size", "99999999999T"}, {},
                    "--history-size '99999999999T': not a size such as 512M or 2G (digits, then K, M, G or T, or "
                    "bytes without)"},
        RefusalCase{{"SizeNegative"}, {"--history-size", "-1G"}, {},
                    "--history-size '-1G': not a size such as 512M or 2G (digits, then K, M, G or T, or bytes "
                    "without)"},
        RefusalCase{{"DaysInTheFile"}, {}, "[history]\ndays = 0\n[module.a]\n",
                    "@config:2: days '0': not a number of days from 1 to 36500"},
        RefusalCase{{"UnknownKeyInTheSection"}, {}, "[history]\nhistory-days = 3\n[module.a]\n",
                    "@config:2: unknown key 'history-days' in [history] (the keys are file, days, size)"},
        RefusalCase{{"SectionTwice"}, {}, "[history]\n[module.a]\n[history]\n",
                    "@config:3: [history] given a second time"},
        RefusalCase{{"HistoryKeyInAModulesSection"}, {}, "[module.a]\nhistory = /tmp/h.sqlite\n",
                    "@config:2: unknown key 'history' in a module's section (the keys are port, interval, poll, "
                    "module-address, log, password-file, mqtt-prefix, modbus-unit)"},
        RefusalCase{{"ExportWithoutFrom"}, {"--export-history", "h.sqlite"}, {},
                    "--export-history: needs --from, where the history exported begins"},
        RefusalCase{{"FromWithoutExport"}, {"--from", "-1h"}, {}, "--from: only with --export-history"},
        RefusalCase{{"ModuleWithoutExport"}, {"--module", "hall"}, {}, "--module: only with --export-history"}),
    cases::byName);

// In a file of sections the history is the gateway's, not a module's: its
// [history] section gives it, and the command line may give it too, winning
// over the section's keys.
TEST(GatewaySettingsFile, HistoryIsTheGatewaysWholeInItsSection)
{
    // Cleaned beforehand because the parser cleans the history's path; a temporary directory
    // spelled with a trailing slash would otherwise make the comparison fail.
    const QString folder = QDir::cleanPath(QDir::tempPath());
    // Gives no size, so the first parse has to fill it in from the default.
    const SettingsFile file("[history]\n"
                            "file = " + (folder + "/plant.sqlite").toUtf8() + "\n"
                            "days = 30\n"
                            "[module.hall-1]\n"
                            "port = 8081\n"
                            "[module.hall-2]\n"
                            "port = 8082\n");
    const GatewayOptions options = parseGatewayOptions(withProgram({"--config", file.path()}));
    ASSERT_EQ(options.action, GatewayOptions::Action::Run) << options.text.toStdString();
    // Compared as a whole, in the order file, days, size. The size is the default of 2^30 =
    // 1073741824 bytes, the same as without a file.
    EXPECT_EQ(options.history, (GatewayHistoryOptions{folder + "/plant.sqlite", 30, qint64(1) << 30}));
    // The history's section must not count as a module.
    EXPECT_EQ(options.modules.size(), 2U);

    // The command line wins key by key, not section by section: it gives the file and the size,
    // while the days are left to the section.
    const GatewayOptions given = parseGatewayOptions(
        withProgram({"--config", file.path(), "--history", folder + "/other.sqlite", "--history-size", "64M"}));
    ASSERT_EQ(given.action, GatewayOptions::Action::Run) << given.text.toStdString();
    // The 30 days still come from the file; 64M is 64 * 2^20 = 67108864 bytes.
    EXPECT_EQ(given.history, (GatewayHistoryOptions{folder + "/other.sqlite", 30, qint64(64) << 20}));
}

// --export-history asks for no gateway: no setting is read, not even a file
// that would be refused, and the times are kept as given for the export.
TEST(ExportHistoryOptions, TakeTheFileTheRangeAndTheModuleAndNothingElse)
{
    // The settings file named here does not exist. Were it read, the parse would fail, so getting
    // the export's action shows that it was left alone.
    const GatewayOptions options = parseGatewayOptions(withProgram(
        {"--export-history", "plant.sqlite", "--from", "-24h", "--module", "hall", "--config", "/no/such/file"}));
    ASSERT_EQ(options.action, GatewayOptions::Action::ExportHistory) << options.text.toStdString();
    // Kept relative as typed, unlike the path of --history, which is made absolute.
    EXPECT_EQ(options.exportHistory.file, "plant.sqlite");
    EXPECT_EQ(options.exportHistory.from, "-24h");
    // Not given, so the range ends at the present. It stays a word here; turning such words into
    // times is the work of historyTime, tested below.
    EXPECT_EQ(options.exportHistory.to, "now");
    EXPECT_EQ(options.exportHistory.module, "hall");

    const GatewayOptions every = parseGatewayOptions(
        withProgram({"--export-history", "plant.sqlite", "--from", "2027-01-01", "--to", "2027-01-02"}));
    ASSERT_EQ(every.action, GatewayOptions::Action::ExportHistory) << every.text.toStdString();
    EXPECT_EQ(every.exportHistory.to, "2027-01-02");
    // An empty name is how a --module that was not given shows.
    EXPECT_EQ(every.exportHistory.module, "");
}

// The times --from and --to take, read against one "now".
struct TimeCase : cases::Named
{
    // As typed after --from or --to.
    QString text;
    // Nothing: refused.
    std::optional<QDateTime> expected;
};

using HistoryTimeTest = cases::Test<TimeCase>;

// A fixed moment, so that relative times have exact answers. The 250 milliseconds are there to be
// kept: a reading that dropped them would miss each of the relative rows.
const QDateTime kNow = QDateTime(QDate(2027, 1, 3), QTime(12, 30, 15, 250), Qt::UTC);

TEST_P(HistoryTimeTest, ReadsAsSaid)
{
    const TimeCase &row = GetParam();
    const std::optional<std::int64_t> read = historyTime(row.text, kNow);
    // Fatal, and it compares only whether there is a time at all. Past this line an expected time
    // means that one was read, which the dereference below needs.
    ASSERT_EQ(read.has_value(), row.expected.has_value()) << row.text.toStdString();
    if (row.expected) {
        // Some rows expect a local time and others one in UTC. Converting both sides to UTC
        // compares the moments themselves and prints a mismatch in one zone.
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(*read, Qt::UTC), row.expected->toUTC());
    }
}

// Relative times count back from kNow: -90m is 5400 seconds and -2w is 14 days. An offset is taken
// into account, so 18:00 at +01:00 is 17:00 UTC. Times without an offset are expected as local
// times of the machine running the test, so these rows do not depend on its zone. Refused are a
// number without a unit, an unknown unit, a time ahead, an empty text and a day the calendar
// lacks.
INSTANTIATE_TEST_SUITE_P(
    Times, HistoryTimeTest,
    testing::Values(
        TimeCase{{"Now"}, "now", kNow},
        TimeCase{{"HoursAgo"}, "-24h", kNow.addDays(-1)},
        TimeCase{{"MinutesAgo"}, "-90m", kNow.addSecs(-90 * 60)},
        TimeCase{{"SecondsAgo"}, "-5s", kNow.addSecs(-5)},
        TimeCase{{"WeeksAgo"}, "-2w", kNow.addDays(-14)},
        TimeCase{{"WithOffset"}, "2027-01-02T18:00:00+01:00", QDateTime(QDate(2027, 1, 2), QTime(17, 0), Qt::UTC)},
        TimeCase{{"InUtc"}, "2027-01-02T17:00:00.125Z", QDateTime(QDate(2027, 1, 2), QTime(17, 0, 0, 125), Qt::UTC)},
        TimeCase{{"WithoutOffsetIsLocal"}, "2027-01-02T18:00:00",
                 QDateTime(QDate(2027, 1, 2), QTime(18, 0), Qt::LocalTime)},
        TimeCase{{"WithoutSeconds"}, "2027-01-02T18:00", QDateTime(QDate(2027, 1, 2), QTime(18, 0), Qt::LocalTime)},
        TimeCase{{"DateAloneIsItsLocalMidnight"}, "2027-01-02",
                 QDateTime(QDate(2027, 1, 2), QTime(0, 0), Qt::LocalTime)},
        TimeCase{{"NoTime"}, "yesterday", std::nullopt},
        TimeCase{{"NoUnit"}, "-24", std::nullopt},
        TimeCase{{"UnknownUnit"}, "-3y", std::nullopt},
        TimeCase{{"Ahead"}, "+1h", std::nullopt},
        TimeCase{{"Empty"}, "", std::nullopt},
        TimeCase{{"NoSuchDay"}, "2027-02-30T10:00:00", std::nullopt}),
    cases::byName);

// In a file of sections each key lands in the values of its section's
// concern, and a file's key is named by the file, its line and key.
TEST(GatewaySettingsFile, EachSectionsKeysLandInTheirConcernsValues)
{
    const SettingsFile file("[mqtt]\n"
                            "broker = broker.example\n"
                            "user = plant-bridge\n"
                            "password-file = /run/broker\n"
                            "discovery = yes\n"
                            "[modbus]\n"
                            "listen = 127.0.0.1:1502\n"
                            "clients = 10.0.0.5\n"
                            "[module.hall-1]\n"
                            "port = 8081\n"
                            "password-file = /run/hall-1\n"
                            "modbus-unit = 3\n"
                            "[module.hall-2]\n"
                            "port = 8082\n"
                            "poll = outputs\n"
                            "mqtt-prefix = plant/hall-2\n");
    // One setting of the broker comes from the command line, to show that it joins the section's
    // values instead of replacing them.
    const GatewayOptions options = parseGatewayOptions(withProgram({"--config", file.path(), "--mqtt-commands"}));
    ASSERT_EQ(options.action, GatewayOptions::Action::Run) << options.text.toStdString();

    EXPECT_EQ(options.mqtt.broker, "broker.example");
    EXPECT_EQ(options.mqtt.user, "plant-bridge");
    EXPECT_EQ(options.mqtt.passwordFile, "/run/broker");
    // From a file, the origin is path, line and key; from the command line it is just the option's
    // name, as the PasswordFileNamedByItsOption row expects.
    EXPECT_EQ(options.mqtt.passwordFileOrigin, file.path() + ":4: password-file");
    EXPECT_TRUE(options.mqtt.discovery);
    EXPECT_TRUE(options.mqtt.commands);
    EXPECT_TRUE(options.modbus.listen);
    EXPECT_EQ(options.modbus.address, "127.0.0.1");
    EXPECT_EQ(options.modbus.port, 1502);
    EXPECT_EQ(options.modbus.clients, QStringList{"10.0.0.5"});
    // Neither the section nor the command line gives it, so it stays off although listening is on.
    EXPECT_FALSE(options.modbus.writes);

    // Fatal, because both modules are indexed below. They come in the order of their sections.
    ASSERT_EQ(options.modules.size(), 2U);
    const GatewayModuleOptions &first = options.modules[0];
    EXPECT_EQ(first.name, "hall-1");
    EXPECT_EQ(first.port, 8081);
    EXPECT_EQ(first.passwordFile, "/run/hall-1");
    EXPECT_EQ(first.passwordFileOrigin, file.path() + ":11: password-file");
    EXPECT_EQ(first.modbusUnit, 3);
    // This section has no poll key, and the one in hall-2 must not reach it.
    EXPECT_EQ(groups(first), "000");
    const GatewayModuleOptions &second = options.modules[1];
    EXPECT_EQ(second.port, 8082);
    EXPECT_EQ(groups(second), "100");
    EXPECT_EQ(second.mqttPrefix, "plant/hall-2");
    // From here on, keys that hall-2 leaves out: they must have their defaults and not what the
    // section before it set, such as hall-1's unit 3.
    EXPECT_EQ(second.modbusUnit, 0);
    EXPECT_EQ(second.passwordFile, "");
    EXPECT_EQ(second.interval, 250);
}

// The same settings, named elsewhere in the file, are the same module: a
// reload keeps it.
TEST(GatewaySettingsFile, WhereAPasswordFileIsNamedIsNoSetting)
{
    // The second file has the same two keys in another order with an empty line between; the third
    // differs from the first only in the password file's path.
    const SettingsFile one("[module.a]\nport = 8081\npassword-file = /run/a\n");
    const SettingsFile other("[module.a]\n\npassword-file = /run/a\nport = 8081\n");
    const SettingsFile changed("[module.a]\nport = 8081\npassword-file = /run/b\n");
    // Returns the module by value, since the options it belongs to end with the call. The check
    // inside is an EXPECT because the ASSERT macros cannot be used in a function that returns a
    // value.
    const auto moduleOf = [](const SettingsFile &file) {
        const GatewayOptions options = parseGatewayOptions(withProgram({"--config", file.path()}));
        EXPECT_EQ(options.action, GatewayOptions::Action::Run) << options.text.toStdString();
        return options.modules.at(0);
    };
    const GatewayModuleOptions a = moduleOf(one);
    const GatewayModuleOptions moved = moduleOf(other);
    EXPECT_NE(a.passwordFileOrigin, moved.passwordFileOrigin);
    // The comparison has to leave the origin out; otherwise moving a key in the file would make
    // the module look changed.
    EXPECT_TRUE(a.sameSettings(moved));
    // The counterpart: with name and port equal, another password file alone is enough to make the
    // settings differ.
    EXPECT_FALSE(a.sameSettings(moduleOf(changed)));
}

} // namespace
