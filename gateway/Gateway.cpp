#include "Gateway.h"

#include "GatewayModule.h"
#include "GatewayOptions.h"
#include "HistoryStore.h"
#include "ListenSockets.h"
#include "ModbusFace.h"
#include "MqttClient.h"
#include "ProblemLines.h"
#include "StandardStreams.h"
#include "UnclaimedSocket.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>
#include <utility>

#include <unistd.h>

namespace {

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
    , m_historyOptions(options.history)
    , m_historyProblems(std::make_unique<ProblemLines>(
          [](int, const std::string &line) { printProblem(line); }, this))
    , m_modbusOptions(options.modbus)
{
    for (std::size_t n = 0; n < options.modules.size(); ++n)
        m_modules.push_back(make(options.modules[n], std::move(passwords.at(n)), mqttPassword, options));
}

Gateway::~Gateway()
{
    // The face reads the modules' sessions: it goes first. The store goes
    // after the recorders that write into it.
    m_modbus.reset();
    m_modules.clear();
    m_history.reset();
    m_unclaimed.clear();
    for (const devicelink::ListenSocket &socket : m_handed.sockets)
        ::close(socket.descriptor);
}

std::unique_ptr<GatewayModule> Gateway::make(const GatewayModuleOptions &options, std::string password,
                                             const std::string &mqttPassword, const GatewayOptions &gateway)
{
    auto module = std::make_unique<GatewayModule>(options, std::move(password), gateway.mqtt, mqttPassword,
                                                  gateway.watch ? StandardStreams::output() : nullptr);
    module->setOpenFilesShortage(&m_shortage);
    module->keepTotalsIn(totalsFolder());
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
    openHistory();

    if (std::string problem = startModbus(); !problem.empty())
        return problem;

    std::string first;
    bool listening = false;
    const bool retryBusyPort = m_modules.size() > 1;
    const devicelink::ListenSockets forModules = modulesSockets();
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

devicelink::ListenSockets Gateway::modulesSockets() const
{
    // The Modbus socket is the face's: no module takes it, not even a
    // module that would take a single socket of any name.
    devicelink::ListenSockets forModules = m_handed;
    std::erase_if(forModules.sockets,
                  [](const devicelink::ListenSocket &socket) { return socket.name == kModbusSocketName; });
    return forModules;
}

void Gateway::closeUnclaimedClients()
{
    // The sockets no module takes are no module's: their clients are let go.
    m_unclaimed.clear();
    std::set<int> taken;
    const devicelink::ListenSockets forModules = modulesSockets();
    for (const std::unique_ptr<GatewayModule> &module : m_modules) {
        if (const devicelink::ListenSocket *socket = module->socketAmong(forModules, kSocketName))
            taken.insert(socket->descriptor);
    }
    if (const devicelink::ListenSocket *socket = m_handed.named(kModbusSocketName))
        taken.insert(socket->descriptor);
    for (const devicelink::ListenSocket &socket : m_handed.sockets) {
        if (taken.count(socket.descriptor))
            continue;
        try {
            m_unclaimed.push_back(std::make_unique<UnclaimedSocket>(devicelink::ownCopy(socket), socket.name, this));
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
                   || !m_modules[same]->runsAs(wanted, passwords.at(n), options.mqtt, mqttPassword)))
            ++same;
        if (same < m_modules.size()) {
            kept[same] = true;
            keptFrom[n] = same;
            next.push_back(nullptr);
            continue;
        }
        next.push_back(make(wanted, std::move(passwords.at(n)), mqttPassword, options));
        made.push_back(next.back().get());
        if (std::string problem = made.back()->openLog(); !problem.empty()) {
            done.problem = std::move(problem);
            return done;
        }
    }

    // The face reads no session that is about to go.
    if (m_modbus)
        m_modbus->serveNone();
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
    // A file that could not be opened before is tried again: its folder or
    // mode may have been mended since.
    if (options.history != m_historyOptions || (!m_history && !options.history.file.isEmpty())) {
        closeHistory();
        m_historyOptions = options.history;
        openHistory();
    } else {
        for (GatewayModule *module : made)
            module->recordHistory(m_history.get());
    }
    if (options.modbus != m_modbusOptions) {
        if (m_modbus)
            m_modbus->stop();
        m_modbus.reset();
        m_modbusOptions = options.modbus;
        if (const std::string problem = startModbus(); !problem.empty())
            printProblem(problem);
    } else if (m_modbus) {
        serveModbusUnits();
    }
    const devicelink::ListenSockets forModules = modulesSockets();
    for (GatewayModule *module : made) {
        // A port the module before it held is free now; one another program
        // holds is tried again, whatever the number of modules.
        if (const std::string problem = module->start(forModules, kSocketName, true); !problem.empty())
            printProblem(problem);
    }
    m_shortage.flush();
    done.madeAnew = int(made.size());
    done.kept = int(m_modules.size() - made.size());
    return done;
}

void Gateway::openHistory()
{
    if (m_historyOptions.file.isEmpty())
        return;
    const std::string file = m_historyOptions.file.toStdString();
    // The same failure, over and over, is one line and a count.
    static const ProblemLines::Words kWords{"history failure", "history failures"};
    auto store = std::make_unique<history::HistoryStore>();
    // Opening waits for the writer to have made its tables: once, at start
    // or on a reload, never while the modules' changes are written.
    if (const QString why = store->open(m_historyOptions.file, {m_historyOptions.days, m_historyOptions.maxBytes});
        !why.isEmpty()) {
        m_historyProblems->write(0, kWords,
                                 "history " + file + ": " + why.toStdString()
                                     + "; the modules are served without a history");
        return;
    }
    connect(store.get(), &history::HistoryStore::failed, this, [this, file](const QString &why) {
        m_historyProblems->write(0, kWords,
                                 "history " + file + ": " + why.toStdString() + "; the modules are served on");
    });
    m_history = std::move(store);
    for (const std::unique_ptr<GatewayModule> &module : m_modules)
        module->recordHistory(m_history.get());
}

QString Gateway::totalsFolder() const
{
    // The service manager gives several folders joined by ':' when the unit
    // names several; the first is the service's own.
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (!state.isEmpty())
        return state;
    if (m_historyOptions.file.isEmpty())
        return {};
    return QFileInfo(m_historyOptions.file).absolutePath();
}

void Gateway::closeHistory()
{
    for (const std::unique_ptr<GatewayModule> &module : m_modules)
        module->recordHistory(nullptr);
    m_history.reset();
}

std::string Gateway::startModbus()
{
    const devicelink::ListenSocket *socket = m_handed.named(kModbusSocketName);
    if (!socket && !m_modbusOptions.listen)
        return {};
    // Refusals go where the module's refused clients go: the journal and
    // each module's record, so its audit log.
    m_modbus = ModbusFace::forListener(m_modbusOptions, [this](const std::string &line) {
        printProblem(line);
        for (const std::unique_ptr<GatewayModule> &module : m_modules)
            module->session().record().event(TrafficRecord::Kind::Link, QString::fromStdString(line));
    });
    serveModbusUnits();
    try {
        if (socket)
            m_modbus->listenOn(devicelink::ownCopy(*socket));
        else
            m_modbus->listen(m_modbusOptions.address.toStdString(), m_modbusOptions.port);
    } catch (const std::exception &error) {
        m_modbus.reset();
        return std::string("Modbus: ") + error.what()
               + (socket ? " (socket '" + socket->name + "')"
                         : " (--modbus-listen " + listenText(m_modbusOptions) + ")");
    }
    printProblem("Modbus: listening on port " + std::to_string(m_modbus->listeningPort())
                 + (m_modbusOptions.writes ? ", writes taken" : ", read only"));
    return {};
}

void Gateway::serveModbusUnits()
{
    m_modbus->serveNone();
    // One module answers at the units a client names when it does not care.
    if (m_modules.size() == 1)
        m_modbus->serve(m_modules.front()->session(), {0, 1, 255});
    for (const std::unique_ptr<GatewayModule> &module : m_modules) {
        if (const int unit = module->modbusUnit(); unit != 0)
            m_modbus->serve(module->session(), {std::uint8_t(unit)});
    }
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
    m_historyProblems->flush();
}
