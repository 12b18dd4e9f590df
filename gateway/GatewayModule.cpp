/*
 * Runs one module of the gateway: it takes a listening socket or opens a port, hands the link to a
 * session, and passes the session's failures and news on to standard error, the traffic record and
 * the optional watch feed. The constructor wires the session to these outlets; start() then
 * listens and, only once that works, brings up the MQTT bridge. A busy port may leave a timer
 * running, which listens later and starts the bridge itself. Texts returned to the caller are not
 * printed here, while failures that come up with no caller waiting are.
 */
#include "GatewayModule.h"

#include "GatewayOptions.h"
#include "HistoryRecorder.h"
#include "LinkErrors.h"
#include "LinkEventWords.h"
#include "ListenSockets.h"
#include "MqttBridge.h"
#include "OpenFiles.h"
#include "ProblemLines.h"
#include "TotalsFile.h"
#include "WatchFeed.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <utility>

namespace {

// How a sum of failures of a kind names them.
ProblemLines::Words failureWords(SessionFailure::Kind kind)
{
    switch (kind) {
    case SessionFailure::Kind::LinkFailed:
        return {"link failure", "link failures"};
    case SessionFailure::Kind::AcceptFailed:
        return {"connection not taken", "connections not taken"};
    case SessionFailure::Kind::Error:
        return {"error", "errors"};
    case SessionFailure::Kind::AuditLogStopped:
        return {"audit log failure", "audit log failures"};
    }
    // Any kind without a case above ends up here.
    return {"failure", "failures"};
}

} // namespace

// The session asks for the password through a callback that reads m_password at each call. That
// member is declared before the session, so it is built earlier and destroyed later.
GatewayModule::GatewayModule(const GatewayModuleOptions &options, std::string password, const MqttOptions &mqtt,
                             std::string mqttPassword, StreamWriter *watch, QObject *parent)
    : QObject(parent)
    , m_options(std::make_unique<const GatewayModuleOptions>(options))
    , m_name(options.name)
    , m_password(std::move(password))
    , m_session([this] { return m_password; })
    , m_port(options.port)
    , m_modbusUnit(options.modbusUnit)
    , m_logFolder(options.logFolder)
{
    // Each line summed up goes to standard error and into the record, so the
    // audit log's error lines are summed as the journal's are.
    m_problems = std::make_unique<ProblemLines>(
        [this](int kind, const std::string &line) {
            printProblem(tag() + line);
            // The int is the failure kind that report() gave to write(), cast back. A stopped
            // audit log is recorded as a Message, every other kind as an Error.
            m_session.record().event(SessionFailure::Kind(kind) == SessionFailure::Kind::AuditLogStopped
                                         ? TrafficRecord::Kind::Message
                                         : TrafficRecord::Kind::Error,
                                     QString::fromStdString(line));
        },
        this);
    // Nothing shows the record: its listeners (the audit log, the
    // statistics) have each line as it comes, so it keeps only a few.
    m_session.record().setCapacity(0);
    // Copied only when a broker is set, so a null m_mqtt means MQTT is off; start(),
    // retryListening() and runsAs() rely on that.
    if (mqtt.isOn()) {
        m_mqtt = std::make_unique<const MqttOptions>(mqtt);
        m_mqttPassword = std::move(mqttPassword);
    }
    connect(&m_session, &ModuleSession::failed, this, &GatewayModule::report);
    // The journal shows that the gateway is up, and where a module connects.
    connect(&m_session, &ModuleSession::linkEvent, this, [this](const LinkEvent &event) {
        if (event.kind == LinkEvent::Kind::Listening)
            printProblem(tag() + linkEventWords(event).toStdString());
    });
    // One try per start: retryListening() sets the timer again itself, with a longer delay, and
    // leaves it stopped once the port is open.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &GatewayModule::retryListening);
    if (watch) {
        m_watch = std::make_unique<WatchFeed>(m_session, watch);
        m_watch->setModuleName(m_name);
        connect(m_watch.get(), &WatchFeed::stopped, this, &GatewayModule::watchStopped);
    }
    m_session.setModuleAddress(options.moduleAddress.toStdString());
    // Modules of a file may share a folder, and so a day's file.
    m_session.setLogModuleName(m_name);
    m_session.setPolling(protocol::Group::Output, options.pollOutputs);
    m_session.setPolling(protocol::Group::Input, options.pollInputs);
    m_session.setPolling(protocol::Group::Counter, options.pollCounters);
    m_session.setPollingInterval(options.interval);
}

// Defaulted here because the unique_ptr members need their types complete, and the header only
// declares them. Members go in reverse order, so the recorder, bridge, problem lines and watch
// feed are gone before the session they use.
GatewayModule::~GatewayModule() = default;

const devicelink::ListenSocket *GatewayModule::socketAmong(const devicelink::ListenSockets &handed,
                                                           const std::string &unnamedSocket) const
{
    // A named module takes no socket but its own, even when a single one of another name was
    // handed over.
    if (!m_name.isEmpty())
        return handed.named(m_name.toStdString());
    if (const devicelink::ListenSocket *socket = handed.named(unnamedSocket))
        return socket;
    // With two sockets "a" and "b" and neither named unnamedSocket, the choice would be a guess,
    // so none is taken.
    return handed.sockets.size() == 1 ? &handed.sockets.front() : nullptr;
}

void GatewayModule::recordHistory(history::HistoryStore *store)
{
    // The old recorder goes before a new one is made, so two never record the same session; with a
    // null store this alone ends the recording.
    m_recorder.reset();
    if (!store)
        return;
    // A gateway of one module has the empty name, which the file keeps as
    // text (a null QString would reach SQL as NULL).
    const QString name = m_name.isNull() ? QStringLiteral("") : m_name;
    m_recorder = std::make_unique<history::HistoryRecorder>(m_session, *store, name,
                                                            [this](int n) { return m_session.totals().total(n); });
}

void GatewayModule::keepTotalsIn(const QString &folder)
{
    if (folder.isEmpty())
        return;
    const QString path = folder + QLatin1Char('/') + TotalsFile::fileName(m_name);
    // A failure is only printed, so the module is still served.
    if (const QString problem = m_session.setTotalsFile(path); !problem.isEmpty())
        printProblem(tag() + "counter totals " + path.toStdString() + ": " + problem.toStdString()
                     + "; the totals go on for this run only");
}

bool GatewayModule::runsAs(const GatewayModuleOptions &options, const std::string &password, const MqttOptions &mqtt,
                           const std::string &mqttPassword) const
{
    if (!m_options->sameSettings(options) || password != m_password || mqtt.isOn() != bool(m_mqtt))
        return false;
    // Past the check above, both sides have MQTT on or both have it off; when off, there is
    // nothing more to compare.
    return !m_mqtt || (m_mqtt->sameSettings(mqtt) && m_mqttPassword == mqttPassword);
}

std::string GatewayModule::openLog()
{
    const QString problem = m_session.setLogFolder(m_logFolder);
    if (problem.isEmpty())
        return {};
    return tag() + problem.toStdString() + "; the gateway does not run without its audit log";
}

std::string GatewayModule::start(const devicelink::ListenSockets &handed, const std::string &unnamedSocket,
                                 bool retryBusyPort)
{
    if (!handed.ok())
        return fail("the sockets handed over cannot be used: " + handed.error);
    const devicelink::ListenSocket *socket = socketAmong(handed, unnamedSocket);
    // Sockets handed over without a match are an error, not a reason to fall back to the port.
    // Only an empty set leads to m_port.
    if (!handed.sockets.empty() && !socket)
        return fail(std::to_string(handed.sockets.size()) + " sockets handed over, none named '"
                    + (m_name.isEmpty() ? unnamedSocket : m_name.toStdString()) + "'");
    try {
        if (socket)
            m_session.listenOn(devicelink::ownCopy(*socket));
        else
            m_session.listen(m_port);
    } catch (const devicelink::SocketError &error) {
        // The shortage is told here, yet start() still returns its text below; m_listenShort lets
        // the caller know that it was already told.
        if (m_shortage && openfiles::isShortage(error.errorNumber())) {
            m_listenShort = true;
            m_shortage->met(OpenFilesShortage::Need::Listen, who(), error.what());
        }
        // A socket handed over is never tried again, whatever retryBusyPort says: the timer only
        // knows how to open m_port.
        if (socket)
            return fail(std::string(error.what()) + " (socket '" + socket->name + "')");
        if (!retryBusyPort || error.errorNumber() != EADDRINUSE)
            return fail(listenProblem(error));
        // The text returned is not empty although the module may still come up; isRetrying() tells
        // this case from a final failure.
        m_retryDelay = MqttClient::kFirstRetryDelay;
        m_retry.start(m_retryDelay);
        return fail(listenProblem(error) + "; tried again from time to time until it is free");
    } catch (const std::exception &error) {
        // Must stay after the SocketError handler, which would otherwise never be reached, as that
        // type is an exception too.
        return fail(error.what());
    }
    if (m_mqtt)
        startMqtt();
    return {};
}

void GatewayModule::retryListening()
{
    try {
        m_session.listen(m_port);
    } catch (const devicelink::SocketError &error) {
        if (error.errorNumber() == EADDRINUSE) {
            // Still busy: said once already.
            m_retryDelay = MqttClient::nextRetryDelay(m_retryDelay);
            // Each busy try lengthens the wait: a first delay of d is followed by 2d, then 4d, up
            // to the client's longest.
            m_retry.start(m_retryDelay);
            return;
        }
        // No caller waits for this text, so it is printed here. The timer is not set again, so any
        // failure but a busy port ends the tries.
        printProblem(fail(listenProblem(error)));
        return;
    } catch (const std::exception &error) {
        printProblem(fail(error.what()));
        return;
    }
    if (m_mqtt)
        startMqtt();
}

std::string GatewayModule::listenProblem(const std::exception &error) const
{
    // The port asked for: the socket error does not say which, and port 0
    // is the system's choice.
    return std::string(error.what()) + " (port " + std::to_string(m_port) + ")";
}

void GatewayModule::startMqtt()
{
    // Each module's own link: two that log in with one client id would
    // push each other off the broker.
    MqttOptions mqtt = *m_mqtt;
    // Client id "gw" and module "boiler" give "gw/boiler". An empty id stays empty, and an unnamed
    // module uses the id as it is.
    if (!mqtt.clientId.isEmpty() && !m_name.isEmpty())
        mqtt.clientId += u'/' + m_name;
    // A prefix that is no topic was refused with the options.
    m_bridge = MqttBridge::forSession(m_session, mqtt, m_options->mqttPrefix, m_mqttPassword);
    if (!m_bridge)
        return;
    // Connected before start(), so that the first news of the link is not missed.
    connect(m_bridge.get(), &MqttBridge::linkNews, this, &GatewayModule::onMqttNews);
    m_bridge->start();
}

void GatewayModule::onMqttNews(const MqttLinkState &state, const std::string &line)
{
    // A shortage goes to the shared teller alone: no line of the module's own and no watch event.
    if (m_shortage && state.reason == MqttLinkState::Reason::NotReached && openfiles::isShortage(state.errorNumber)) {
        m_shortage->met(OpenFilesShortage::Need::Broker, who(), line);
        return;
    }
    printProblem(tag() + line);
    if (m_watch) {
        if (state.kind == MqttLinkState::Kind::Connected)
            m_watch->tellMqtt({gateway::MqttEventKind::Connected, {}});
        else
            m_watch->tellMqtt({gateway::MqttEventKind::Disconnected, QString::fromStdString(mqttLinkStateWords(state))});
    }
}

// The order matters: the timer stops first, so a waiting try cannot open the port again; the
// problem lines are flushed after the session has closed, so sums still held back get written; the
// bridge leaves last. It is null when the module never listened or has no broker.
void GatewayModule::stop(QDeadlineTimer deadline)
{
    m_retry.stop();
    m_session.stopListening();
    m_problems->flush();
    if (m_bridge)
        m_bridge->stop(deadline);
}

void GatewayModule::report(const SessionFailure &failure)
{
    if (m_shortage && failure.kind == SessionFailure::Kind::AcceptFailed && openfiles::isShortage(failure.errorNumber)) {
        // Told for every module together, a line a minute at most.
        m_shortage->met(OpenFilesShortage::Need::Accept, who(), failureText(failure));
        return;
    }
    // The kind is both the key under which failures are summed and the choice of words for the
    // sum.
    m_problems->write(int(failure.kind), failureWords(failure.kind), failureText(failure));
}

// Puts the bare text into the record and the watch feed and returns it with the module's tag,
// without printing it.
std::string GatewayModule::fail(const std::string &text)
{
    m_session.record().event(TrafficRecord::Kind::Error, QString::fromStdString(text));
    if (m_watch)
        m_watch->tellError(QString::fromStdString(text));
    return tag() + text;
}

std::string GatewayModule::who() const
{
    return m_name.isEmpty() ? std::string() : "module " + m_name.toStdString();
}

// A module "boiler" gives "module boiler: "; an unnamed one gives nothing, so its lines start with
// the text itself.
std::string GatewayModule::tag() const
{
    return m_name.isEmpty() ? std::string() : who() + ": ";
}
