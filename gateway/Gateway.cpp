#include "Gateway.h"

#include "GatewayOptions.h"
#include "ListenSockets.h"
#include "WatchFeed.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include <unistd.h>

void printProblem(const std::string &text)
{
    std::fprintf(stderr, "%s: %s\n", Gateway::kProgram, text.c_str());
    std::fflush(stderr);
}

Gateway::Gateway(const GatewayOptions &options, std::string password, QObject *parent)
    : QObject(parent)
    , m_password(std::move(password))
    , m_session([this] { return m_password; })
    , m_port(options.port)
{
    connect(&m_session, &ModuleSession::failed, this, &Gateway::report);
    if (options.watch) {
        m_watch = std::make_unique<WatchFeed>(m_session, stdout);
        connect(m_watch.get(), &WatchFeed::stopped, this, [](int errorNumber) {
            // Serving goes on: the module and the log do not depend on a reader.
            printProblem(std::string("--watch: standard output cannot be written (") + std::strerror(errorNumber)
                         + "); no more watch lines, the module is still served");
        });
    }
    m_session.setModuleAddress(options.moduleAddress.toStdString());
    m_session.setLogFolder(options.logFolder);
    m_session.setPolling(ModuleSession::Group::Outputs, options.pollOutputs);
    m_session.setPolling(ModuleSession::Group::Inputs, options.pollInputs);
    m_session.setPolling(ModuleSession::Group::Counters, options.pollCounters);
    m_session.setPollingInterval(options.interval);
}

Gateway::~Gateway() = default;

std::string Gateway::start(const devicelink::ListenSockets &handed)
{
    if (!handed.ok())
        return fail("the sockets handed over cannot be used: " + handed.error);

    const devicelink::ListenSocket *socket = handed.named(kSocketName);
    if (!socket && handed.sockets.size() == 1)
        socket = &handed.sockets.front();
    // The others are of no use here; their ports are let go.
    for (const devicelink::ListenSocket &other : handed.sockets) {
        if (&other != socket)
            ::close(other.descriptor);
    }
    if (!handed.sockets.empty() && !socket)
        return fail(std::to_string(handed.sockets.size()) + " sockets handed over, none named '" + kSocketName + "'");

    try {
        if (socket)
            m_session.listenOn(socket->descriptor);
        else
            m_session.listen(m_port);
    } catch (const std::exception &error) {
        return fail(error.what());
    }
    return {};
}

void Gateway::stop()
{
    m_session.stopListening();
}

void Gateway::report(const SessionFailure &failure)
{
    const std::string text = failureText(failure);
    printProblem(text);
    // The window's record holds the text of each box it showed.
    m_session.record().event(failure.kind == SessionFailure::Kind::AuditLogStopped ? TrafficRecord::Kind::Message
                                                                                   : TrafficRecord::Kind::Error,
                             QString::fromStdString(text));
}

std::string Gateway::fail(const std::string &text)
{
    m_session.record().event(TrafficRecord::Kind::Error, QString::fromStdString(text));
    if (m_watch)
        m_watch->tellError(QString::fromStdString(text));
    return text;
}
