#include "Gateway.h"

#include "GatewayModule.h"
#include "GatewayOptions.h"
#include "ListenSockets.h"
#include "MqttBrokerSettings.h"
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
    // The sockets no module takes are no module's: their clients are let go.
    std::set<const devicelink::ListenSocket *> taken;
    if (handed.ok()) {
        for (const std::unique_ptr<GatewayModule> &module : m_modules)
            taken.insert(module->socketAmong(handed, kSocketName));
    }
    for (const devicelink::ListenSocket &socket : handed.sockets) {
        if (taken.count(&socket))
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

    std::string first;
    bool listening = false;
    const bool retryBusyPort = m_modules.size() > 1;
    for (const std::unique_ptr<GatewayModule> &module : m_modules) {
        const std::string problem = module->start(handed, kSocketName, retryBusyPort);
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

void Gateway::stop()
{
    const QDeadlineTimer deadline(MqttClient::kStopBound);
    for (const std::unique_ptr<GatewayModule> &module : m_modules)
        module->stop(deadline);
    m_unclaimed.clear();
    m_shortage.flush();
}
