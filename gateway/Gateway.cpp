#include "Gateway.h"

#include "GatewayModule.h"
#include "GatewayOptions.h"
#include "ListenSockets.h"
#include "MqttBrokerSettings.h"
#include "ModbusFace.h"
#include "MqttClient.h"
#include "StandardStreams.h"
#include "UnclaimedSocket.h"

#include <cstring>
#include <exception>
#include <optional>
#include <set>
#include <utility>

#include <unistd.h>

namespace {

// The broker's settings, checked with the options; none without a broker.
std::optional<MqttBrokerSettings> brokerOf(const GatewayMqttOptions &options, std::string password)
{
    if (options.broker.isEmpty())
        return std::nullopt;
    return brokerSettings(options.broker.toStdString(), options.user.toStdString(), std::move(password),
                          options.tlsCa.toStdString());
}

// ADDR:PORT as --modbus-listen gives it.
std::string listenText(const GatewayModbusOptions &options)
{
    const std::string address = options.address.toStdString();
    const std::string host = address.empty()                           ? "*"
                             : address.find(':') != std::string::npos ? "[" + address + "]"
                                                                      : address;
    return host + ":" + std::to_string(options.port);
}

} // namespace

Gateway::Gateway(const GatewayOptions &options, std::vector<std::string> passwords, std::string mqttPassword,
                 QObject *parent)
    : QObject(parent)
{
    const std::optional<MqttBrokerSettings> broker = brokerOf(options.mqtt, std::move(mqttPassword));
    for (std::size_t n = 0; n < options.modules.size(); ++n) {
        auto module = std::make_unique<GatewayModule>(options.modules[n], std::move(passwords.at(n)), broker,
                                                      options.mqtt.commands, options.mqtt.discovery,
                                                      options.watch ? StandardStreams::output() : nullptr);
        module->setOpenFilesShortage(&m_shortage);
        connect(module.get(), &GatewayModule::watchStopped, this, [this](int errorNumber) {
            // Serving goes on: the modules and their logs do not depend on a
            // reader. Said once, whichever module's line found it gone.
            if (std::exchange(m_watchStopped, true))
                return;
            printProblem(std::string("--watch: standard output cannot be written (") + std::strerror(errorNumber)
                         + "); no more watch lines, the modules are still served");
        });
        m_modules.push_back(std::move(module));
    }
    m_modbusOptions = options.modbus;
}

Gateway::~Gateway() = default;

std::string Gateway::openLogs()
{
    for (const std::unique_ptr<GatewayModule> &module : m_modules) {
        if (std::string problem = module->openLog(); !problem.empty())
            return problem;
    }
    return {};
}

std::string Gateway::start(const devicelink::ListenSockets &handed)
{
    // The Modbus socket is the face's: no module takes it, not even a
    // module that would take a single socket of any name.
    devicelink::ListenSockets forModules = handed;
    std::erase_if(forModules.sockets,
                  [](const devicelink::ListenSocket &socket) { return socket.name == kModbusSocketName; });
    // The sockets no module takes are no module's: their clients are let go.
    std::set<int> taken;
    if (handed.ok()) {
        for (const std::unique_ptr<GatewayModule> &module : m_modules) {
            if (const devicelink::ListenSocket *socket = module->socketAmong(forModules, kSocketName))
                taken.insert(socket->descriptor);
        }
        if (const devicelink::ListenSocket *socket = handed.named(kModbusSocketName))
            taken.insert(socket->descriptor);
    }
    for (const devicelink::ListenSocket &socket : handed.sockets) {
        if (taken.count(socket.descriptor))
            continue;
        if (!handed.ok()) {
            ::close(socket.descriptor);
            continue;
        }
        try {
            m_unclaimed.push_back(std::make_unique<UnclaimedSocket>(socket.descriptor, socket.name, this));
        } catch (const std::exception &error) {
            printProblem("socket '" + socket.name + "' is no module's and cannot be closed to its clients: "
                         + error.what());
        }
    }

    if (std::string problem = startModbus(handed); !problem.empty())
        return problem;

    std::string first;
    bool listening = false;
    const bool retryBusyPort = m_modules.size() > 1;
    for (const std::unique_ptr<GatewayModule> &module : m_modules) {
        const std::string problem = module->start(forModules, kSocketName, retryBusyPort);
        if (problem.empty() || module->isRetrying())
            listening = true;
        if (problem.empty())
            continue;
        if (first.empty())
            first = problem;
        // The others are still served. Modules short of descriptors are
        // summed up below.
        if (m_modules.size() > 1 && !module->listenWasShortOfDescriptors())
            printProblem(problem);
    }
    m_shortage.flush();
    if (listening)
        return {};
    // Each module of many has been told already.
    return m_modules.size() > 1 ? "no module can be served" : first;
}

std::string Gateway::startModbus(const devicelink::ListenSockets &handed)
{
    const devicelink::ListenSocket *socket = handed.ok() ? handed.named(kModbusSocketName) : nullptr;
    if (!socket && !m_modbusOptions->listen)
        return {};
    ModbusFace::Settings settings;
    settings.writes = m_modbusOptions->writes;
    for (const QString &client : m_modbusOptions->clients)
        settings.clients.emplace_back(client);
    // Refusals go where the module's refused clients go: the journal and
    // each module's record, so its audit log.
    m_modbus = std::make_unique<ModbusFace>(std::move(settings), [this](const std::string &line) {
        printProblem(line);
        for (const std::unique_ptr<GatewayModule> &module : m_modules)
            module->session().record().event(TrafficRecord::Kind::Link, QString::fromStdString(line));
    });
    // One module answers at the units a client names when it does not care.
    if (m_modules.size() == 1)
        m_modbus->serve(m_modules.front()->session(), {0, 1, 255});
    for (const std::unique_ptr<GatewayModule> &module : m_modules) {
        if (const int unit = module->modbusUnit(); unit != 0)
            m_modbus->serve(module->session(), {std::uint8_t(unit)});
    }
    try {
        if (socket)
            m_modbus->listenOn(socket->descriptor);
        else
            m_modbus->listen(m_modbusOptions->address.toStdString(), m_modbusOptions->port);
    } catch (const std::exception &error) {
        m_modbus.reset();
        return std::string("Modbus: ") + error.what()
               + (socket ? " (socket '" + socket->name + "')"
                         : " (--modbus-listen " + listenText(*m_modbusOptions) + ")");
    }
    printProblem("Modbus: listening on port " + std::to_string(m_modbus->listeningPort())
                 + (m_modbusOptions->writes ? ", writes taken" : ", read only"));
    return {};
}

void Gateway::stop()
{
    if (m_modbus)
        m_modbus->stop();
    const QDeadlineTimer deadline(MqttClient::kStopBound);
    for (const std::unique_ptr<GatewayModule> &module : m_modules)
        module->stop(deadline);
    m_unclaimed.clear();
    m_shortage.flush();
}
