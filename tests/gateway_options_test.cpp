// Where each of the gateway's settings lands: every option, and the keys of
// a file of sections, put their value in the member of their concern's
// values that their row names, with where it was given.
#include "GatewayOptions.h"
#include "NamedCases.h"
#include "QtPrinters.h"
#include "SessionSettings.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <functional>
#include <variant>

namespace {

QStringList withProgram(const QStringList &arguments)
{
    return QStringList{QStringLiteral("mirad-ascii-gateway")} + arguments;
}

// A file of the given lines, kept while the test runs.
struct SettingsFile
{
    explicit SettingsFile(const QByteArray &contents)
    {
        EXPECT_TRUE(file.open());
        file.write(contents);
        file.flush();
    }
    QString path() const { return file.fileName(); }
    QTemporaryFile file;
};

// A CA file as the broker's setting takes it: this user's, written by no one
// else.
QString caFile()
{
    static QTemporaryFile file;
    if (!file.isOpen()) {
        EXPECT_TRUE(file.open());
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
    for (const SessionSetting &setting : sessionSettings()) {
        SCOPED_TRACE(QString(setting.name).toStdString());
        EXPECT_EQ(sessionSetting(setting.name), &setting);
        EXPECT_NE(setting.problem, nullptr);
        EXPECT_NE(setting.fieldTakes, nullptr);
        EXPECT_NE(setting.usable, nullptr);
        EXPECT_TRUE(std::visit([](auto lands) { return lands != nullptr; }, setting.lands));
        if (setting.faces & SessionSetting::Console) {
            EXPECT_NE(setting.runLands, nullptr);
            // What the run gives wins over what the console keeps.
            if (!std::holds_alternative<std::monostate>(setting.kept)) {
                EXPECT_NE(setting.runGiven, nullptr);
            }
        }
    }
}

struct LandingCase : cases::Named
{
    QStringList arguments;
    // The value where the setting lands, as text.
    std::function<QString(const GatewayOptions &)> landed;
    QString expected;
};

using LandingTest = cases::Test<LandingCase>;

TEST_P(LandingTest, TheOptionsValueIsWhereItsRowSays)
{
    const LandingCase &row = GetParam();
    const GatewayOptions options = parseGatewayOptions(withProgram(row.arguments));
    ASSERT_EQ(options.action, GatewayOptions::Action::Run) << options.text.toStdString();
    ASSERT_EQ(options.modules.size(), 1U);
    EXPECT_EQ(row.landed(options), row.expected);
}

QString number(int value)
{
    return QString::number(value);
}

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

const auto module = [](const GatewayOptions &options) -> const GatewayModuleOptions & {
    return options.modules.front();
};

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
                    [](const GatewayOptions &o) { return number(module(o).modbusUnit); }, "7"}),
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
    const GatewayOptions options = parseGatewayOptions(withProgram({"--config", file.path(), "--mqtt-commands"}));
    ASSERT_EQ(options.action, GatewayOptions::Action::Run) << options.text.toStdString();

    EXPECT_EQ(options.mqtt.broker, "broker.example");
    EXPECT_EQ(options.mqtt.user, "plant-bridge");
    EXPECT_EQ(options.mqtt.passwordFile, "/run/broker");
    EXPECT_EQ(options.mqtt.passwordFileOrigin, file.path() + ":4: password-file");
    EXPECT_TRUE(options.mqtt.discovery);
    EXPECT_TRUE(options.mqtt.commands);
    EXPECT_TRUE(options.modbus.listen);
    EXPECT_EQ(options.modbus.address, "127.0.0.1");
    EXPECT_EQ(options.modbus.port, 1502);
    EXPECT_EQ(options.modbus.clients, QStringList{"10.0.0.5"});
    EXPECT_FALSE(options.modbus.writes);

    ASSERT_EQ(options.modules.size(), 2U);
    const GatewayModuleOptions &first = options.modules[0];
    EXPECT_EQ(first.name, "hall-1");
    EXPECT_EQ(first.port, 8081);
    EXPECT_EQ(first.passwordFile, "/run/hall-1");
    EXPECT_EQ(first.passwordFileOrigin, file.path() + ":11: password-file");
    EXPECT_EQ(first.modbusUnit, 3);
    EXPECT_EQ(groups(first), "000");
    const GatewayModuleOptions &second = options.modules[1];
    EXPECT_EQ(second.port, 8082);
    EXPECT_EQ(groups(second), "100");
    EXPECT_EQ(second.mqttPrefix, "plant/hall-2");
    EXPECT_EQ(second.modbusUnit, 0);
    EXPECT_EQ(second.passwordFile, "");
    EXPECT_EQ(second.interval, 250);
}

// The same settings, named elsewhere in the file, are the same module: a
// reload keeps it.
TEST(GatewaySettingsFile, WhereAPasswordFileIsNamedIsNoSetting)
{
    const SettingsFile one("[module.a]\nport = 8081\npassword-file = /run/a\n");
    const SettingsFile other("[module.a]\n\npassword-file = /run/a\nport = 8081\n");
    const SettingsFile changed("[module.a]\nport = 8081\npassword-file = /run/b\n");
    const auto moduleOf = [](const SettingsFile &file) {
        const GatewayOptions options = parseGatewayOptions(withProgram({"--config", file.path()}));
        EXPECT_EQ(options.action, GatewayOptions::Action::Run) << options.text.toStdString();
        return options.modules.at(0);
    };
    const GatewayModuleOptions a = moduleOf(one);
    const GatewayModuleOptions moved = moduleOf(other);
    EXPECT_NE(a.passwordFileOrigin, moved.passwordFileOrigin);
    EXPECT_TRUE(a.sameSettings(moved));
    EXPECT_FALSE(a.sameSettings(moduleOf(changed)));
}

} // namespace
