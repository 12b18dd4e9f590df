#pragma once

#include "Channels.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <variant>

class StreamWriter;

// What the gateway's --watch shows: one JSON object a line, for a person
// watching or a program reading along (jq, a script), such as
//
//   {"time":"2026-12-15T20:51:03.123+01:00","kind":"input","channel":3,"value":true}
//   {"time":"2026-12-15T20:51:02.004+01:00","kind":"link","event":"listening","port":80}
//   {"time":"2026-12-15T20:51:04.500+01:00","kind":"link","event":"connected","address":"10.0.0.7"}
//   {"time":"2026-12-15T20:51:04.512+01:00","kind":"mqtt","event":"connected"}
//
// The time is local with its offset from UTC and milliseconds; "module"
// follows it when the module has a name. The words are made here, once, from
// the typed events below.
namespace gateway {

// A channel whose value changed: an output's or an input's state, or a
// counter's text as the module sent it (never read as a number).
struct ChannelChange
{
    protocol::Group kind = protocol::Group::Input;
    int channel = 0;
    std::variant<bool, QString> value;
};

enum class LinkEventKind { Listening, Connected, Disconnected, Refused, Error };

// Something that happened to the link: the module's address where one is
// concerned, for an error the text an error box would show, and on
// listening the port (0: none said), which a reader may not know otherwise
// when the service manager chose it.
struct LinkEvent
{
    LinkEventKind kind = LinkEventKind::Listening;
    QString address;
    QString error;
    int port = 0;
};

enum class MqttEventKind { Connected, Disconnected };

// The link to the MQTT broker came up or ended; on an end, why, as a person
// reads it ("connection lost: ...; trying again in 2 s").
struct MqttEvent
{
    MqttEventKind kind = MqttEventKind::Connected;
    QString why;
};

// Lines the gateway dropped because standard output's reader did not keep
// up (see StreamWriter): {"time":"...","kind":"dropped","lines":1234}.
struct DroppedLines
{
    std::uint64_t lines = 0;
};

class WatchLines
{
public:
    using Clock = std::function<QDateTime()>;

    // Writes to out, which stays the caller's (nullptr: lines are only
    // made). No clock: the local time now; another is for tests.
    explicit WatchLines(StreamWriter *out, Clock clock = {});

    // Empty: no "module" member.
    void setModuleName(const QString &name) { m_moduleName = name; }

    // The line, "\n" included, with the clock's time now.
    QByteArray line(const ChannelChange &change) const;
    QByteArray line(const LinkEvent &event) const;
    QByteArray line(const MqttEvent &event) const;
    QByteArray line(const DroppedLines &dropped) const;

    // Hands the line to the writer, which writes it at once (a reader at the
    // other end of a pipe sees each event when it happens) without the loop
    // waiting for the reader. False when writing failed; errno then says why.
    bool write(const ChannelChange &change);
    bool write(const LinkEvent &event);
    bool write(const MqttEvent &event);

private:
    QByteArray begin(const char *kind) const;
    bool put(const QByteArray &line);

    StreamWriter *m_out = nullptr;
    Clock m_clock;
    QString m_moduleName;
};

} // namespace gateway
