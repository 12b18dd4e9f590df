/*
 * Turns typed events into lines of JSON and hands them to a StreamWriter. Each line() overload
 * starts from begin(), which writes the time, the module name if there is one, and the kind, and
 * leaves the object open; the overload appends its own members and closes it. The write()
 * overloads make a line and pass it to put(), the one place that touches the writer. Free text
 * goes through appendString(), while member names and fixed words are written as they are, so they
 * must need no JSON escaping.
 */
#include "WatchLines.h"

#include "StreamWriter.h"

#include <cerrno>
#include <string_view>
#include <utility>

namespace gateway {

namespace {

// There is no default case, so a compiler that checks switches over enumerations can point here
// when a group is added. The return after the switch covers a value outside the enumerators.
const char *kindWord(protocol::Group kind)
{
    switch (kind) {
    case protocol::Group::Output:
        return "output";
    case protocol::Group::Input:
        return "input";
    case protocol::Group::Counter:
        return "counter";
    }
    return "unknown";
}

const char *eventWord(LinkEventKind kind)
{
    switch (kind) {
    case LinkEventKind::Listening:
        return "listening";
    case LinkEventKind::Connected:
        return "connected";
    case LinkEventKind::Disconnected:
        return "disconnected";
    case LinkEventKind::Refused:
        return "refused";
    case LinkEventKind::Error:
        return "error";
    }
    return "unknown";
}

// A JSON string in UTF-8. Control characters (C0 and C1), and the two line
// separators some JSON readers take for line ends, are escaped, so that an event is
// always one line; a lone surrogate, which UTF-8 cannot hold, becomes U+FFFD.
void appendString(QByteArray &out, const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += u'"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Each continue goes on with the for loop, not the switch, so a character escaped here
        // skips the tests below and is not appended twice.
        switch (c.unicode()) {
        case u'"':
            escaped += u"\\\"";
            continue;
        case u'\\':
            escaped += u"\\\\";
            continue;
        case u'\n':
            escaped += u"\\n";
            continue;
        case u'\r':
            escaped += u"\\r";
            continue;
        case u'\t':
            escaped += u"\\t";
            continue;
        default:
            break;
        }
        // The C1 controls (U+0085, next line, among them) and the two
        // separators end a line for some readers, or steer a terminal.
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F) || c.unicode() == 0x2028
            || c.unicode() == 0x2029) {
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // A valid pair is copied whole, and ++i steps over its low half, which the next round
            // would otherwise take for a lone surrogate.
            escaped += c;
            escaped += text[++i];
        } else if (c.isSurrogate()) {
            escaped += QChar(QChar::ReplacementCharacter);
        } else {
            escaped += c;
        }
    }
    escaped += u'"';
    out += escaped.toUtf8();
}

// The comma comes first, so this works only after an earlier member; begin() makes sure of that by
// writing "time" itself.
void appendMember(QByteArray &out, const char *name)
{
    out += ",\"";
    out += name;
    out += "\":";
}

// 2026-12-15T20:51:03.123+01:00: local time, milliseconds, and the offset
// written out even when it is zero, which not every reader takes as "Z".
QString timeText(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    // The sign is taken off before the division and put back as a character: -12600 seconds give
    // 210 minutes, written as -03:30.
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return time.toOffsetFromUtc(offset).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
           + (offset < 0 ? u'-' : u'+') + QStringLiteral("%1:%2")
                                                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                                                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// An empty clock is replaced here, so that begin() can call m_clock without testing it.
WatchLines::WatchLines(StreamWriter *out, Clock clock)
    : m_out(out)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
}

// Returns an unfinished object: the caller must add the closing brace and the line end.
QByteArray WatchLines::begin(const char *kind) const
{
    QByteArray out("{\"time\":");
    appendString(out, timeText(m_clock()));
    if (!m_moduleName.isEmpty()) {
        appendMember(out, "module");
        appendString(out, m_moduleName);
    }
    appendMember(out, "kind");
    out += '"';
    out += kind;
    out += '"';
    return out;
}

QByteArray WatchLines::line(const ChannelChange &change) const
{
    QByteArray out = begin(kindWord(change.kind));
    appendMember(out, "channel");
    out += QByteArray::number(change.channel);
    appendMember(out, "value");
    // A state becomes a bare JSON true or false, a text a quoted string, so a counter sent as 007
    // keeps its zeros.
    if (const bool *on = std::get_if<bool>(&change.value))
        out += *on ? "true" : "false";
    else
        appendString(out, std::get<QString>(change.value));
    out += "}\n";
    return out;
}

QByteArray WatchLines::line(const LinkEvent &event) const
{
    QByteArray out = begin("link");
    appendMember(out, "event");
    out += '"';
    out += eventWord(event.kind);
    out += '"';
    if (event.port != 0) {
        appendMember(out, "port");
        out += QByteArray::number(event.port);
    }
    if (!event.address.isEmpty()) {
        appendMember(out, "address");
        appendString(out, event.address);
    }
    // An error event has this member even when its text is empty, so a reader can count on it;
    // other events have it only when there is something to say.
    if (event.kind == LinkEventKind::Error || !event.error.isEmpty()) {
        appendMember(out, "error");
        appendString(out, event.error);
    }
    out += "}\n";
    return out;
}

QByteArray WatchLines::line(const MqttEvent &event) const
{
    QByteArray out = begin("mqtt");
    appendMember(out, "event");
    out += event.kind == MqttEventKind::Connected ? "\"connected\"" : "\"disconnected\"";
    if (!event.why.isEmpty()) {
        appendMember(out, "error");
        appendString(out, event.why);
    }
    out += "}\n";
    return out;
}

QByteArray WatchLines::line(const DroppedLines &dropped) const
{
    QByteArray out = begin("dropped");
    appendMember(out, "lines");
    out += QByteArray::number(quint64(dropped.lines));
    out += "}\n";
    return out;
}

bool WatchLines::write(const ChannelChange &change)
{
    return put(line(change));
}

bool WatchLines::write(const LinkEvent &event)
{
    return put(line(event));
}

bool WatchLines::write(const MqttEvent &event)
{
    return put(line(event));
}

// Needs a writer: an object made with nullptr may only use line(). The view handed over borrows
// the bytes of the line, which live until this call returns.
bool WatchLines::put(const QByteArray &line)
{
    if (m_out->write(std::string_view(line.constData(), std::size_t(line.size()))))
        return true;
    // The writer keeps its own error number; it is copied to errno because the callers of write()
    // look there, and they must read it before another call changes it.
    errno = m_out->error();
    return false;
}

} // namespace gateway
