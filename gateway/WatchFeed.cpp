/*
 * Turns a module session's signals into watch lines. Link events and failures become
 * gateway::LinkEvent lines, replies become one ChannelChange for each value, and all of them pass
 * through write() to m_lines. m_address carries the client's address from its connection to later
 * failures and its disconnection. m_watching gates the output: once a write fails or the stream
 * reports a failure, stop() clears it and says so once.
 */
#include "WatchFeed.h"

#include "LinkEvent.h"
#include "ModuleSession.h"
#include "ModuleState.h"
#include "SessionFailure.h"
#include "StreamWriter.h"

#include <cerrno>
#include <type_traits>
#include <utility>

using gateway::ChannelChange;
using gateway::LinkEventKind;

WatchFeed::WatchFeed(ModuleSession &session, StreamWriter *out, QObject *parent)
    : QObject(parent)
    , m_lines(out)
{
    connect(out, &StreamWriter::failed, this, &WatchFeed::stop);
    connect(&session, &ModuleSession::linkEvent, this, &WatchFeed::onLinkEvent);
    connect(&session, &ModuleSession::failed, this, &WatchFeed::onFailed);
    // The session tells replyDecoded for every reply that names a channel,
    // then stateChanged for the same reply when it changed one.
    connect(&session, &ModuleSession::replyDecoded, this, &WatchFeed::onReplyDecoded);
    connect(&session, &ModuleSession::stateChanged, this, &WatchFeed::onStateChanged);
}

void WatchFeed::onLinkEvent(const ::LinkEvent &event)
{
    using Kind = ::LinkEvent::Kind;
    gateway::LinkEvent line;
    switch (event.kind) {
    case Kind::Listening:
        line.kind = LinkEventKind::Listening;
        line.port = event.port;
        break;
    case Kind::Connected:
        line.kind = LinkEventKind::Connected;
        m_address = QString::fromStdString(event.address);
        line.address = m_address;
        // Set anew for each connection, so that its first reply is written in full even where no
        // channel has changed.
        m_firstReply = true;
        break;
    case Kind::TurnedAway:
    case Kind::Refused:
        // Summed up from other addresses, the address is empty.
        line.kind = LinkEventKind::Refused;
        line.address = QString::fromStdString(event.address);
        break;
    case Kind::Disconnected:
        line.kind = LinkEventKind::Disconnected;
        // Emptied with the disconnection: a failure told after it bears no address.
        line.address = std::exchange(m_address, {});
        break;
    case Kind::Failed:
        // Told as a failure too, with its text: one line, from onFailed.
    case Kind::CommandsNotSent:
    case Kind::UnfinishedReplyDropped:
    case Kind::StoppedListening:
        return;
    }
    write(line);
}

void WatchFeed::onFailed(const SessionFailure &failure)
{
    writeError(QString::fromStdString(failureText(failure)), m_address);
}

void WatchFeed::tellError(const QString &text)
{
    writeError(text, {});
}

void WatchFeed::writeError(const QString &text, const QString &address)
{
    gateway::LinkEvent line;
    line.kind = LinkEventKind::Error;
    line.address = address;
    line.error = text;
    write(line);
}

void WatchFeed::onReplyDecoded(const ModuleState &named)
{
    // For a connection's first reply this sets m_replyReported, so that a stateChanged for the
    // same reply does not write its channels twice. If none follows, the next reply puts the flag
    // back to false here, and its own changes are written.
    m_replyReported = std::exchange(m_firstReply, false);
    if (m_replyReported)
        writeChannels(named);
}

void WatchFeed::onStateChanged(const ModuleState &changed)
{
    if (!std::exchange(m_replyReported, false))
        writeChannels(changed);
}

void WatchFeed::writeChannels(const ModuleState &state)
{
    forEachValue(state, [this](protocol::Group group, int n, const auto &value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>)
            write(ChannelChange{group, n, value});
        else
            write(ChannelChange{group, n, QString::fromStdString(value)});
    });
}

void WatchFeed::tellMqtt(const gateway::MqttEvent &event)
{
    write(event);
}

template<typename Event>
void WatchFeed::write(const Event &event)
{
    if (!m_watching)
        return;
    // Cleared so that a failure that sets no errno is passed on as 0, not as an older call's
    // error.
    errno = 0;
    if (m_lines.write(event))
        return;
    stop(errno);
}

void WatchFeed::stop(int errorNumber)
{
    // Both a failed write and the stream's own failed signal can lead here; only the first of them
    // emits stopped.
    if (!std::exchange(m_watching, false))
        return;
    emit stopped(errorNumber);
}
