/*
 * Records link traffic as a bounded queue of lines and turns a line into text when asked. Each
 * recording method goes the same way: add() drops the oldest line if the record is full and stamps
 * a new one, the method fills it in, and added() hands it to the listeners and then wakes the
 * view. Password bytes are cut out before a line keeps its bytes, so the line holds just the
 * positions where text() puts the mask. Escaping is done on the way out, not on the way in.
 */
#include "TrafficRecord.h"
#include "UtcOffsets.h"

#include "Commands.h"
#include "LinkEventWords.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

// Two-digit, two-digit, two-digit and three-digit fields of hh:mm:ss.mmm.
void appendNumber(QString &out, int value, int digits)
{
    // Leading zeros come from walking down from the highest place: 7 with three digits gives 0, 0,
    // 7. A value too wide for its digits loses its upper ones.
    for (int place = digits == 3 ? 100 : 10; place > 0; place /= 10)
        out += QLatin1Char(char('0' + value / place % 10));
}

// The local time of day in milliseconds. Lines are made on the thread of
// the view, each thread with its offsets.
qint64 localMsOfDay(qint64 msSinceEpoch)
{
    constexpr qint64 kDay = 24 * 60 * 60 * 1000;
    thread_local UtcOffsets offsets;
    const qint64 local = (msSinceEpoch + qint64(offsets.secondsAt(msSinceEpoch)) * 1000) % kDay;
    // The remainder keeps the sign of the sum, so a local time before 1970 can come out negative:
    // the epoch at an offset of -3600 seconds gives -3,600,000, and a day more makes it
    // 82,800,000, which is 23:00.
    return local < 0 ? local + kDay : local;
}

void appendEscaped(QString &out, std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char byte : bytes) {
        // char may be signed; as one, 0xB5 would be negative and its shifted value would index
        // before kHex.
        const auto code = static_cast<unsigned char>(byte);
        switch (code) {
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\\':
            // Doubled, so a backslash the module sent is never taken for an escape.
            out += QLatin1String("\\\\");
            break;
        default:
            if (code >= 0x20 && code <= 0x7E) {
                out += QLatin1Char(byte);
            } else {
                out += QLatin1String("\\x");
                out += QLatin1Char(kHex[code >> 4]);
                out += QLatin1Char(kHex[code & 0x0F]);
            }
        }
    }
}

} // namespace

TrafficRecord::TrafficRecord(Clock clock, Clock elapsedClock)
    : m_clock(clock ? std::move(clock) : Clock(&QDateTime::currentMSecsSinceEpoch))
    , m_elapsedClock(elapsedClock ? std::move(elapsedClock) : Clock([] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    }))
{
}

void TrafficRecord::setOnAdded(std::function<void()> onAdded)
{
    m_onAdded = std::move(onAdded);
}

TrafficRecord::ListenerId TrafficRecord::addLineListener(LineListener listener)
{
    m_lineListeners.emplace_back(++m_lastListenerId, std::move(listener));
    return m_lastListenerId;
}

void TrafficRecord::removeLineListener(ListenerId id)
{
    std::erase_if(m_lineListeners, [id](const auto &entry) { return entry.first == id; });
}

namespace {

CommandOrigin originOf(bool fromPolling)
{
    return fromPolling ? CommandOrigin::Polling : CommandOrigin::Window;
}

} // namespace

TrafficRecord::Line &TrafficRecord::addCommand(CommandOrigin origin)
{
    Line &line = add(Kind::Sent);
    line.origin = origin;
    return line;
}

void TrafficRecord::command(const protocol::CommandText &sent, CommandOrigin origin)
{
    Line &line = addCommand(origin);
    keepCommand(line, sent.text, sent.passwordOffset, sent.passwordLength);
}

void TrafficRecord::command(std::string_view text, std::string_view password, bool fromPolling)
{
    Line &line = addCommand(originOf(fromPolling));
    const std::size_t at = protocol::PasswordOffset(text);
    // npos is ruled out before the subtraction and the compare. An empty password matches at once,
    // and the line then keeps its text with a mask at that spot.
    const bool passwordThere = at != std::string_view::npos && text.size() - at >= password.size()
                               && text.compare(at, password.size(), password) == 0;
    if (!passwordThere) {
        // With no bytes kept and one mask at 0, text() shows the mask alone; moreBytes stays 0, so
        // not even the length of the text is told.
        line.masks = {0};
        added();
        return;
    }
    keepShown(line, text, {{at, at + password.size()}});
    added();
}

void TrafficRecord::command(std::string_view text, std::size_t passwordOffset, std::size_t passwordLength,
                            bool fromPolling)
{
    keepCommand(addCommand(originOf(fromPolling)), text, passwordOffset, passwordLength);
}

void TrafficRecord::keepCommand(Line &line, std::string_view text, std::size_t passwordOffset,
                                std::size_t passwordLength)
{
    // Compared by subtraction, since passwordOffset + passwordLength could wrap round and pass for
    // a small number.
    if (passwordOffset > text.size() || text.size() - passwordOffset < passwordLength) {
        line.masks = {0};
        added();
        return;
    }
    keepShown(line, text, {{passwordOffset, passwordOffset + passwordLength}});
    added();
}

void TrafficRecord::read(std::string_view bytes, std::string_view password)
{
    Line &line = add(Kind::Received);
    keepShown(line, bytes, m_echo.find(bytes, password));
    added();
}

void TrafficRecord::keepShown(Line &line, std::string_view bytes,
                              const std::vector<std::pair<std::size_t, std::size_t>> &hidden)
{
    // The ranges must be ascending, apart and inside bytes, or the subtraction wraps and substr()
    // throws. For "?PW=abc&x" with 4 to 7 hidden, total is 9 - 3 = 6, the line's bytes become
    // "?PW=&x" and its masks {4}.
    std::size_t total = bytes.size();
    for (const auto &[from, to] : hidden)
        total -= to - from;
    line.bytes.reserve(std::min(kShownBytes, total));
    std::size_t from = 0;
    for (const auto &[hideFrom, hideTo] : hidden) {
        line.bytes.append(bytes.substr(from, hideFrom - from).substr(0, kShownBytes - line.bytes.size()));
        // A mask past the bytes shown stands where they end, once.
        if (line.masks.empty() || line.masks.back() != line.bytes.size() || line.bytes.size() < kShownBytes)
            line.masks.push_back(line.bytes.size());
        from = hideTo;
    }
    line.bytes.append(bytes.substr(from).substr(0, kShownBytes - line.bytes.size()));
    // Hidden bytes are not in total, so the count gives no hint of the password's length: 300
    // bytes with 10 hidden and 256 shown leave 34.
    line.moreBytes = total - line.bytes.size();
}

void TrafficRecord::markNotSent(int count)
{
    // Walks from the newest line back and passes over lines already marked, so a second call marks
    // older commands. A listener called here must not add or clear lines, as that would invalidate
    // the iterator.
    for (auto line = m_lines.rbegin(); line != m_lines.rend() && count > 0; ++line) {
        if (line->kind == Kind::Sent && !line->notSent) {
            line->notSent = true;
            --count;
            for (const auto &[id, listener] : m_lineListeners)
                listener(*line);
        }
    }
}

void TrafficRecord::link(const LinkEvent &event)
{
    Line &line = add(Kind::Link);
    line.bytes = linkEventWords(event).toStdString();
    line.link = event;
    added();
}

void TrafficRecord::event(Kind kind, const QString &text)
{
    Line &line = add(kind);
    line.bytes = text.toStdString();
    added();
}

void TrafficRecord::mqtt(std::string_view text)
{
    Line &line = add(Kind::Mqtt);
    keepShown(line, text, {});
    added();
}

void TrafficRecord::clear()
{
    m_lines.clear();
}

void TrafficRecord::setCapacity(std::size_t capacity)
{
    m_capacity = std::max(capacity, kLeastCapacity);
    while (m_lines.size() > m_capacity)
        m_lines.pop_front();
    m_lines.shrink_to_fit();
}

QString TrafficRecord::format(const Line &line)
{
    const auto ms = int(localMsOfDay(line.time));
    QString out;
    out.reserve(int(line.bytes.size()) + 32);
    appendNumber(out, ms / 3'600'000, 2);
    out += QLatin1Char(':');
    appendNumber(out, ms / 60'000 % 60, 2);
    out += QLatin1Char(':');
    appendNumber(out, ms / 1000 % 60, 2);
    out += QLatin1Char('.');
    appendNumber(out, ms % 1000, 3);
    out += QLatin1String("  ");
    const QString word = kindWord(line.kind);
    out += word;
    // Texts start in one column whatever the word.
    out += QString(std::max<qsizetype>(1, kKindColumn - word.size()), QLatin1Char(' '));
    out += text(line);
    return out;
}

QString TrafficRecord::text(const Line &line)
{
    if (line.kind != Kind::Sent && line.kind != Kind::Received && line.kind != Kind::Mqtt)
        return QString::fromStdString(line.bytes);

    QString out;
    out.reserve(int(line.bytes.size()) + 16);
    const std::string_view bytes = line.bytes;
    std::size_t from = 0;
    // Masks are positions in the bytes with the password already gone, so nothing is skipped after
    // one: "?PW=&x" with masks {4} gives "?PW=********&x".
    for (const std::size_t mask : line.masks) {
        appendEscaped(out, bytes.substr(from, mask - from));
        out += QLatin1String(kPasswordMask.data(), qsizetype(kPasswordMask.size()));
        from = mask;
    }
    appendEscaped(out, bytes.substr(from));
    if (line.moreBytes > 0)
        out += QStringLiteral(" ... (%1 more bytes)").arg(line.moreBytes);
    if (line.notSent)
        out += QStringLiteral("  (not sent)");
    return out;
}

QString TrafficRecord::kindWord(Kind kind)
{
    switch (kind) {
    case Kind::Sent:
        return QStringLiteral("send");
    case Kind::Received:
        return QStringLiteral("recv");
    case Kind::Link:
        return QStringLiteral("link");
    case Kind::Error:
        return QStringLiteral("error");
    case Kind::Message:
        return QStringLiteral("note");
    case Kind::Mqtt:
        return QStringLiteral("mqtt");
    }
    return {};
}

void TrafficRecord::added()
{
    // To be called once the line is complete, as listeners get the newest line as it stands. They
    // must not add or remove listeners meanwhile, since the loop runs over the vector itself.
    for (const auto &[id, listener] : m_lineListeners)
        listener(m_lines.back());
    if (m_onAdded)
        m_onAdded();
}

TrafficRecord::Line &TrafficRecord::add(Kind kind)
{
    // Making room first keeps the size within m_capacity, and as that is at least kLeastCapacity,
    // the line dropped is not the one returned. Fill the line before the queue is changed again.
    if (m_lines.size() >= m_capacity)
        m_lines.pop_front();
    Line &line = m_lines.emplace_back();
    line.number = ++m_lastNumber;
    line.time = m_clock();
    line.elapsed = m_elapsedClock();
    line.kind = kind;
    return line;
}
