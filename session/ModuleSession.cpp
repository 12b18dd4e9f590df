#include "ModuleSession.h"

#include "LinkErrors.h"
#include "ModuleConnection.h"
#include "ReplyDecoder.h"
#include "StateSink.h"
#include "TotalsFile.h"

#include <algorithm>
#include <exception>

namespace {

LinkEvent eventOf(LinkEvent::Kind kind)
{
    LinkEvent event;
    event.kind = kind;
    return event;
}

// A face that passes on what others ask: its switches and clearings are wishes.
bool passesOn(CommandOrigin origin)
{
    return origin == CommandOrigin::Mqtt || origin == CommandOrigin::Modbus;
}

} // namespace

ModuleSession::ModuleSession(PasswordSource password, QObject *parent)
    : QObject(parent)
    , m_password(std::move(password))
    , m_auditLog({},
                 [this](const QString &text) {
                     emit failed({SessionFailure::Kind::AuditLogStopped, 0, {}, text.toStdString()});
                 })
    , m_refused([this](const LinkEvent &event) { tell(event); })
    , m_server(this)
{
    setObjectName(QStringLiteral("ModuleSession"));
    m_server.setObjectName(QStringLiteral("ServerSocket1"));
    m_pollingTimer.setParent(this);
    m_pollingTimer.setObjectName(QStringLiteral("timer_polling"));

    m_record.addLineListener([this](const TrafficRecord::Line &line) { m_auditLog.append(line); });
    m_record.addLineListener([this](const TrafficRecord::Line &line) { m_statistics.add(line); });

    using devicelink::ModuleServer;
    connect(&m_server, &ModuleServer::listening, this, [this] {
        LinkEvent event = eventOf(LinkEvent::Kind::Listening);
        event.port = m_server.listeningPort();
        event.address = m_server.moduleAddress();
        tell(event);
        emit listening();
    });
    connect(&m_server, &ModuleServer::clientConnected, this, &ModuleSession::onClientConnected);
    connect(&m_server, &ModuleServer::accepted, this, [this](devicelink::ModuleConnection *connection) {
        emit moduleServed(connection->remoteAddress());
    });
    connect(&m_server, &ModuleServer::clientDisconnected, this, &ModuleSession::onClientDisconnected);
    connect(&m_server, &ModuleServer::clientRefused, this, [this](const std::string &address) {
        m_refused.refused(RefusedClients::Reason::NotTheModuleAddress, address);
    });
    // The server keeps listening and tries again shortly.
    connect(&m_server, &ModuleServer::acceptFailed, this, [this](int errorNumber, const char *call) {
        emit failed({SessionFailure::Kind::AcceptFailed, errorNumber, call, {}});
    });
    connect(&m_pollingTimer, &QTimer::timeout, this, [this] { guarded([this] { poll(); }); });
    m_wishTimer.setParent(this);
    m_wishTimer.setSingleShot(true);
    connect(&m_wishTimer, &QTimer::timeout, this, [this] { guarded([this] { sendWishes(); }); });
    m_totalsTimer.setParent(this);
    m_totalsTimer.setSingleShot(true);
    connect(&m_totalsTimer, &QTimer::timeout, this, &ModuleSession::saveTotals);

    // Polling runs from start-up; a tick without a module sends nothing.
    m_pollingTimer.start(kDefaultInterval);
}

ModuleSession::~ModuleSession()
{
    // Counts of refused clients not yet written go into the log as the
    // console closes.
    m_refused.flush();
    // The link ends here, while the record and the log still stand, so the
    // module's leaving is recorded; whoever listens outside may be gone
    // already, so nobody outside hears of it.
    blockSignals(true);
    m_server.close();
    m_module = nullptr;
    dropTotalsKeeper(std::chrono::steady_clock::now() + kTotalsEndBound);
}

// ---- The link -----------------------------------------------------------------

void ModuleSession::listen(int port)
{
    m_server.open(port);
}

void ModuleSession::listenOn(int descriptor)
{
    m_server.openOnDescriptor(descriptor);
}

void ModuleSession::stopListening()
{
    const bool served = hasModule();
    // Closing drops the connections without telling of them.
    m_server.close();
    m_module = nullptr;
    forgetModule();
    // Closed by this end, the module is gone all the same.
    if (served)
        emit moduleLeft();
    m_refused.flush();
    tell(eventOf(LinkEvent::Kind::StoppedListening));
}

void ModuleSession::setModuleAddress(const std::string &address)
{
    m_server.setModuleAddress(address);
}

void ModuleSession::onClientConnected(devicelink::ModuleConnection *connection)
{
    if (m_server.activeConnections() < 2) {
        serve(*connection);
        guarded([this] { send(protocol::Command::readAll(protocol::Group::Output), CommandOrigin::Session); });
        return;
    }
    // One module at a time: a second one is turned away untouched.
    m_refused.refused(RefusedClients::Reason::ModuleServed, connection->remoteAddress());
    connection->close();
}

void ModuleSession::serve(devicelink::ModuleConnection &connection)
{
    using devicelink::ModuleConnection;
    LinkEvent served = eventOf(LinkEvent::Kind::Connected);
    served.address = connection.remoteAddress();
    m_module = &connection;
    tell(served);
    forgetModule();
    // Nothing the module before said is this one's: each channel is not
    // known until a reply of its own names it.
    m_state = {};

    // Reads as they came off the network, pieces and all, before the link
    // puts replies together.
    connect(&connection, &ModuleConnection::bytesReceived, this, [this](const std::string &bytes) {
        m_record.read(bytes, m_password());
        emit bytesReceived(bytes);
    });
    connect(&connection, &ModuleConnection::received, this, &ModuleSession::onReceived);
    connect(&connection, &ModuleConnection::failed, this, [this](int errorNumber) {
        // A dead link, noticed by the system (a reset, a timeout); the
        // connection is let go right after, as if the module left.
        LinkEvent event = eventOf(LinkEvent::Kind::Failed);
        event.errorNumber = errorNumber;
        tell(event);
        emit failed({SessionFailure::Kind::LinkFailed, errorNumber, {}, {}});
    });
    connect(&connection, &ModuleConnection::commandsNotSent, this, [this](int count) {
        m_record.markNotSent(count);
        LinkEvent event = eventOf(LinkEvent::Kind::CommandsNotSent);
        event.count = std::uint64_t(count);
        tell(event);
    });
    connect(&connection, &ModuleConnection::unfinishedReplyDropped, this, [this](std::size_t bytes) {
        LinkEvent event = eventOf(LinkEvent::Kind::UnfinishedReplyDropped);
        event.count = bytes;
        tell(event);
    });
    connect(&connection, &ModuleConnection::drained, this, [this] { guarded([this] { sendWishes(); }); });
    connect(&connection, &ModuleConnection::ended, this, [this] { tell(eventOf(LinkEvent::Kind::Disconnected)); });
}

void ModuleSession::onClientDisconnected(devicelink::ModuleConnection *connection)
{
    // A turned-away extra connection leaves the served module alone.
    if (connection != m_module)
        return;
    m_module = nullptr;
    forgetModule();
    emit moduleLeft();
}

void ModuleSession::forgetModule()
{
    // No rate is carried across the time nothing is read.
    m_totals.gap();
    m_awaited.clear();
    m_wishTimer.stop();
    m_wishes.dropAll();
}

void ModuleSession::onReceived(const std::string &text)
{
    StateSink sink;
    std::string error;
    try {
        protocol::Decode(text, sink);
    } catch (const std::exception &failure) {
        // The other replies of the text were decoded all the same.
        error = failure.what();
    }
    // Replies, not reads: one read may hold several, one reply come in several.
    m_statistics.repliesDecoded(sink.replies());
    m_awaited.answered(sink.replies());
    const ModuleState changed = sink.applyTo(m_state);
    // Every value read is a reading for the rates, changed or not.
    if (m_totals.read(sink.named(), CounterTotals::Clock::now()))
        totalsChanged();
    if (!sink.named().empty())
        emit replyDecoded(sink.named());
    if (!changed.empty())
        emit stateChanged(changed);
    if (!error.empty())
        emit failed({SessionFailure::Kind::Error, 0, {}, error});
    // A handler above may have ended the link; the wishes went with it.
    guarded([this] { sendWishes(); });
}

void ModuleSession::tell(const LinkEvent &event)
{
    m_record.link(event);
    emit linkEvent(event);
}

// ---- Counter totals -------------------------------------------------------------

QString ModuleSession::setTotalsFile(const QString &path)
{
    if (path.isEmpty())
        return setTotalsKeeper(nullptr);
    auto file = std::make_unique<TotalsFile>(path);
    connect(file.get(), &TotalsFile::failed, this,
            [this](const QString &why) { emit failed({SessionFailure::Kind::Error, 0, {}, why.toStdString()}); });
    return setTotalsKeeper(std::move(file));
}

QString ModuleSession::setTotalsKeeper(std::unique_ptr<TotalsKeeper> keeper)
{
    // The keeper before is not waited for: its last write goes on behind.
    dropTotalsKeeper(std::chrono::steady_clock::now());
    if (!keeper)
        return {};
    CounterTotals::KeptCounters kept;
    if (QString problem = keeper->load(kept); !problem.isEmpty())
        return problem;
    m_totalsKeeper = std::move(keeper);
    m_totals.restore(kept);
    // Values read before the keeper came are not among what it kept.
    if (m_totals.kept() != kept)
        totalsChanged();
    return {};
}

void ModuleSession::totalsChanged()
{
    if (!m_totalsKeeper)
        return;
    m_totalsChanged = true;
    if (!m_totalsTimer.isActive())
        m_totalsTimer.start(kTotalsSaveInterval);
}

void ModuleSession::saveTotals()
{
    if (!m_totalsKeeper || !m_totalsChanged)
        return;
    m_totalsChanged = false;
    m_totalsKeeper->save(m_totals.kept());
}

void ModuleSession::dropTotalsKeeper(std::chrono::steady_clock::time_point deadline)
{
    m_totalsTimer.stop();
    saveTotals();
    if (m_totalsKeeper)
        m_totalsKeeper->finish(deadline);
    m_totalsKeeper.reset();
    m_totalsChanged = false;
}

// ---- Commands -----------------------------------------------------------------

void ModuleSession::send(const protocol::Command &command, CommandOrigin origin, WishDone done)
{
    if (passesOn(origin) && CommandWishes::waits(command)) {
        if (!hasModule()) {
            if (done)
                done(WishOutcome::Dropped);
            return;
        }
        m_wishes.put({command, origin, std::move(done)});
        sendWishes();
        return;
    }
    if (!m_module)
        throw devicelink::ListIndexError(0);
    m_wishes.replace(command);
    if (done)
        done(WishOutcome::Sent);
    sendNow(command, origin);
}

void ModuleSession::sendWishes()
{
    while (!m_wishes.empty() && hasModule()) {
        // Bytes the network has not taken yet would put the wish behind
        // them; it goes once they are gone (drained()).
        if (m_module->bytesWaiting() > 0)
            return;
        const auto now = AwaitedReplies::Clock::now();
        if (m_awaited.awaited(now) >= kMostInFlight) {
            // A reply runs this again; so does giving up on the oldest.
            if (const auto forgetting = m_awaited.nextForgetting())
                m_wishTimer.start(std::max(std::chrono::milliseconds{0},
                                           std::chrono::ceil<std::chrono::milliseconds>(*forgetting - now)));
            return;
        }
        CommandWishes::Wish next = *m_wishes.takeOldest();
        if (next.done)
            next.done(WishOutcome::Sent);
        sendNow(next.command, next.origin);
    }
}

void ModuleSession::sendNow(const protocol::Command &command, CommandOrigin origin)
{
    if (!m_module)
        throw devicelink::ListIndexError(0);
    SentCommand sent{protocol::BuildCommand(command, m_password()), command, origin};
    // A command the link ended on instead of sending is not traffic: the
    // record shows the link's end alone.
    if (!m_module->sendText(sent.text))
        return;
    m_awaited.sent(AwaitedReplies::Clock::now());
    m_record.command(sent, sent.origin);
    emit commandSent(sent);
}

template<typename Step>
void ModuleSession::guarded(Step step)
{
    try {
        step();
    } catch (const std::exception &failure) {
        emit failed({SessionFailure::Kind::Error, 0, {}, failure.what()});
    } catch (...) {
        emit failed({SessionFailure::Kind::Error, 0, {}, "Unknown error"});
    }
}

// ---- Polling ------------------------------------------------------------------

void ModuleSession::setPolling(protocol::Group group, bool on)
{
    m_polling[std::size_t(group)] = on;
}

void ModuleSession::setPollingInterval(int ms)
{
    if (ms == m_intervalMs)
        return;
    m_intervalMs = ms;
    // 0 stops polling until another value is given; so does a negative one.
    if (ms <= 0) {
        m_pollingTimer.stop();
        return;
    }
    m_pollingTimer.start(std::chrono::milliseconds(ms));
}

void ModuleSession::poll()
{
    // The module is asked for before each send, not once: a send that fails
    // closes the link at once, and the next would then raise the list-index
    // error on top of the send's own.
    for (const protocol::Group group : protocol::kGroups) {
        if (hasModule() && isPolling(group))
            sendNow(protocol::Command::readAll(group), CommandOrigin::Polling);
    }
}
