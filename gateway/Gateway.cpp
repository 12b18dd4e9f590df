#include "Gateway.h"

#include "GatewayModule.h"
#include "GatewayOptions.h"
#include "LinkErrors.h"
#include "ListenSockets.h"
#include "MqttBrokerSettings.h"
#include "MqttClient.h"
#include "SocketCalls.h"
#include "StandardStreams.h"
#include "UnclaimedSocket.h"

#include <algorithm>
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
    for (std::size_t n = 0; n < options.modules.size(); ++n)
        m_modules.push_back(make(options.modules[n], std::move(passwords.at(n)), broker, options));
}

Gateway::~Gateway()
{
    m_modules.clear();
    m_unclaimed.clear();
    for (const devicelink::ListenSocket &socket : m_handed.sockets)
        ::close(socket.descriptor);
}

std::unique_ptr<GatewayModule> Gateway::make(const GatewayModuleOptions &options, std::string password,
                                             const std::optional<MqttBrokerSettings> &broker,
                                             const GatewayOptions &gateway)
{
    auto module = std::make_unique<GatewayModule>(options, std::move(password), broker, gateway.mqtt.commands,
                                                  gateway.mqtt.discovery,
                                                  gateway.watch ? StandardStreams::output() : nullptr);
    module->setOpenFilesShortage(&m_shortage);
    connect(module.get(), &GatewayModule::watchStopped, this, [this](int errorNumber) {
        // Serving goes on: the modules and their logs do not depend on a
        // reader. Said once, whichever module's line found it gone.
        if (std::exchange(m_watchStopped, true))
            return;
        printProblem(std::string("--watch: standard output cannot be written (") + std::strerror(errorNumber)
                     + "); no more watch lines, the modules are still served");
    });
    return module;
}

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
    m_handed = handed;
    if (!m_handed.ok()) {
        for (const devicelink::ListenSocket &socket : m_handed.sockets)
            ::close(socket.descriptor);
        m_handed.sockets.clear();
    }
    closeUnclaimedClients();

    std::string first;
    bool listening = false;
    const bool retryBusyPort = m_modules.size() > 1;
    for (const std::unique_ptr<GatewayModule> &module : m_modules) {
        const std::string problem = module->start(handed.ok() ? m_handed : handed, kSocketName, retryBusyPort);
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

void Gateway::closeUnclaimedClients()
{
    // The sockets no module takes are no module's: their clients are let go.
    m_unclaimed.clear();
    std::set<const devicelink::ListenSocket *> taken;
    for (const std::unique_ptr<GatewayModule> &module : m_modules)
        taken.insert(module->socketAmong(m_handed, kSocketName));
    for (const devicelink::ListenSocket &socket : m_handed.sockets) {
        if (taken.count(&socket))
            continue;
        try {
            devicelink::sys::Result<devicelink::sys::Descriptor> own = devicelink::sys::duplicate(socket.descriptor);
            if (!own.ok())
                throw devicelink::SocketError(own.failure.errorNumber, own.failure.call);
            m_unclaimed.push_back(std::make_unique<UnclaimedSocket>(own.value.release(), socket.name, this));
        } catch (const std::exception &error) {
            printProblem("socket '" + socket.name + "' is no module's and cannot be closed to its clients: "
                         + error.what());
        }
    }
}

Gateway::Reload Gateway::reload(const GatewayOptions &options, std::vector<std::string> passwords,
                                std::string mqttPassword)
{
    Reload done;
    const std::optional<MqttBrokerSettings> broker = brokerOf(options.mqtt, std::move(mqttPassword));
    // For each module wanted, in the file's order: the one running that is
    // kept, or one made anew and not started yet. Nothing that runs is
    // touched until every new module's log is open.
    std::vector<bool> kept(m_modules.size(), false);
    std::vector<std::unique_ptr<GatewayModule>> next;
    // For each place of next that a module kept takes: which one.
    std::vector<std::size_t> keptFrom(options.modules.size(), 0);
    std::vector<GatewayModule *> made;
    for (std::size_t n = 0; n < options.modules.size(); ++n) {
        const GatewayModuleOptions &wanted = options.modules[n];
        std::size_t same = 0;
        while (same < m_modules.size()
               && (kept[same]
                   || !m_modules[same]->runsAs(wanted, passwords.at(n), broker, options.mqtt.commands,
                                               options.mqtt.discovery)))
            ++same;
        if (same < m_modules.size()) {
            kept[same] = true;
            keptFrom[n] = same;
            next.push_back(nullptr);
            continue;
        }
        next.push_back(make(wanted, std::move(passwords.at(n)), broker, options));
        made.push_back(next.back().get());
        if (std::string problem = made.back()->openLog(); !problem.empty()) {
            done.problem = std::move(problem);
            return done;
        }
    }

    // One deadline for every broker link that says goodbye, as at the end.
    const QDeadlineTimer deadline(MqttClient::kStopBound);
    for (std::size_t n = 0; n < m_modules.size(); ++n) {
        if (kept[n])
            continue;
        m_modules[n]->stop(deadline);
        // One made anew under its name is no module stopped.
        const QString &name = m_modules[n]->name();
        if (std::none_of(options.modules.begin(), options.modules.end(),
                         [&](const GatewayModuleOptions &wanted) { return wanted.name == name; }))
            ++done.stopped;
    }
    for (std::size_t n = 0; n < next.size(); ++n) {
        if (!next[n])
            next[n] = std::move(m_modules[keptFrom[n]]);
    }
    m_modules = std::move(next);
    closeUnclaimedClients();
    for (GatewayModule *module : made) {
        // A port the module before it held is free now; one another program
        // holds is tried again, whatever the number of modules.
        if (const std::string problem = module->start(m_handed, kSocketName, true); !problem.empty())
            printProblem(problem);
    }
    m_shortage.flush();
    done.madeAnew = int(made.size());
    done.kept = int(m_modules.size() - made.size());
    return done;
}

void Gateway::stop()
{
    const QDeadlineTimer deadline(MqttClient::kStopBound);
    for (const std::unique_ptr<GatewayModule> &module : m_modules)
        module->stop(deadline);
    m_unclaimed.clear();
    m_shortage.flush();
}
