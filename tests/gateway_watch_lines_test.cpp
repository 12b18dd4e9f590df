// The --watch lines: each event one JSON object on one line, its words and
// members exactly as readers expect them, any text escaped so that the line
// stays valid JSON and one line; each line flushed as it is written.

#include "NamedCases.h"
#include "StreamWriter.h"
#include "Wait.h"
#include "WatchLines.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

namespace {

using gateway::ChannelChange;
using protocol::Group;
using gateway::LinkEvent;
using gateway::LinkEventKind;
using gateway::MqttEvent;
using gateway::MqttEventKind;
using gateway::WatchLines;

// 2026-12-15 20:51:03.123 at UTC+01:00.
QDateTime fixedTime(int offsetSeconds = 3600, QTime time = QTime(20, 51, 3, 123))
{
    // The offset is given outright, so the result is the same whatever time zone the machine runs
    // in. A new offset keeps the wall time and so names another instant: 20:51:03.123 at 3600 s
    // and at 0 s lie an hour apart.
    return QDateTime(QDate(2026, 12, 15), time, Qt::OffsetFromUTC, offsetSeconds);
}

// A clock that stands still: the time is captured by value, so each call gives the same instant
// and a line can be compared byte for byte, or built a second time with the same result.
WatchLines::Clock clockAt(QDateTime time)
{
    return [time] { return time; };
}

// What fixedTime() with its defaults must be written as, spelled out by hand rather than
// formatted, so that the test does not lean on the code it checks. Change it together with
// fixedTime().
constexpr const char *kTime = R"("time":"2026-12-15T20:51:03.123+01:00")";

// Takes the members without braces or time and puts the time first. The closing newline belongs to
// the expectation, so a line that lacks its end fails too.
std::string expectedLine(const std::string &members)
{
    return std::string("{") + kTime + "," + members + "}\n";
}

// A text of exactly these bytes, NULs and all.
template<std::size_t N>
QString latin1(const char (&bytes)[N])
{
    // N counts the NUL the compiler puts after a literal, hence N - 1: "a\0b" has N = 4 and gives
    // three characters. Passing the length keeps the inner NUL, where a search for the end would
    // stop after "a".
    return QString::fromLatin1(bytes, N - 1);
}

using Event = std::variant<ChannelChange, LinkEvent, MqttEvent>;

// One row of the tables below, filled as an aggregate: the first inner braces are the Named base
// with the test's name, then the members in the order declared here.
struct LineCase : cases::Named
{
    // A variant, so that channel changes, link events and MQTT events share one row type and one
    // test body.
    Event event;
    // Without the time, which every line begins with.
    std::string members;
    // Empty unless a row sets it; a line written under an empty name is expected to have no
    // "module" member at all.
    QString moduleName = {};
};

using WritesTheLine = cases::Test<LineCase>;

TEST_P(WritesTheLine, Case)
{
    const LineCase &row = GetParam();
    // No writer is needed, as line() only builds the text; write() is what hands it on, and the
    // tests at the end cover that.
    WatchLines lines(nullptr, clockAt(fixedTime()));
    lines.setModuleName(row.moduleName);
    // The generic lambda is compiled for each type in the variant, and the type held picks the
    // overload of line(). A type added to Event needs such an overload, or this does not compile.
    const QByteArray line = std::visit([&](const auto &event) { return lines.line(event); }, row.event);
    // Compared as text and not as parsed JSON, so the order of the members and the lack of spaces
    // count as well.
    EXPECT_EQ(line.toStdString(), expectedLine(row.members));
}

// The type of the change's value decides its JSON form: a bool is written bare, as in
// "value":true, and a string in quotes, even when it is all digits. An empty counter text still
// gives its "value" member, as "". The module's name, where there is one, stands between the time
// and the kind.
INSTANTIATE_TEST_SUITE_P(
    Channels, WritesTheLine,
    testing::Values(
        LineCase{{"OutputOn"}, ChannelChange{Group::Output, 0, true}, R"("kind":"output","channel":0,"value":true)"},
        LineCase{{"InputOff"}, ChannelChange{Group::Input, 3, false}, R"("kind":"input","channel":3,"value":false)"},
        LineCase{{"Counter"},
                 ChannelChange{Group::Counter, 11, QStringLiteral("1234")},
                 R"("kind":"counter","channel":11,"value":"1234")"},
        // Shown as the module sent it, never read as a number.
        LineCase{{"CounterAsSent"},
                 ChannelChange{Group::Counter, 2, QStringLiteral("0012A")},
                 R"("kind":"counter","channel":2,"value":"0012A")"},
        LineCase{{"CounterEmpty"}, ChannelChange{Group::Counter, 5, QString()}, R"("kind":"counter","channel":5,"value":"")"},
        LineCase{{"WithModuleName"},
                 ChannelChange{Group::Input, 7, true},
                 R"("module":"Hall 2","kind":"input","channel":7,"value":true)",
                 QStringLiteral("Hall 2")}),
    cases::byName);

// Address, port and error appear only when the event has them; an Error event is the exception and
// keeps an empty "error". A disconnection carries "error" just when a reason is given. The text
// ending in "(104)" needs the x delimiter: followed by the closing quote it holds )" and would end
// a plain raw string there.
INSTANTIATE_TEST_SUITE_P(
    Link, WritesTheLine,
    testing::Values(
        LineCase{{"Listening"}, LinkEvent{LinkEventKind::Listening, {}, {}}, R"("kind":"link","event":"listening")"},
        LineCase{{"ListeningOnItsPort"},
                 LinkEvent{LinkEventKind::Listening, {}, {}, 8080},
                 R"("kind":"link","event":"listening","port":8080)"},
        LineCase{{"Connected"},
                 LinkEvent{LinkEventKind::Connected, QStringLiteral("10.0.0.7"), {}},
                 R"("kind":"link","event":"connected","address":"10.0.0.7")"},
        LineCase{{"Disconnected"},
                 LinkEvent{LinkEventKind::Disconnected, QStringLiteral("10.0.0.7"), {}},
                 R"("kind":"link","event":"disconnected","address":"10.0.0.7")"},
        LineCase{{"Refused"},
                 LinkEvent{LinkEventKind::Refused, QStringLiteral("10.0.0.9"), {}},
                 R"("kind":"link","event":"refused","address":"10.0.0.9")"},
        LineCase{{"ErrorOfTheLink"},
                 LinkEvent{LinkEventKind::Error, QStringLiteral("10.0.0.7"),
                           QStringLiteral("Windows-Socket-Fehler: Broken pipe (32), auf API 'send'")},
                 R"x("kind":"link","event":"error","address":"10.0.0.7","error":"Windows-Socket-Fehler: Broken pipe (32), auf API 'send'")x"},
        LineCase{{"ErrorWithoutAddress"},
                 LinkEvent{LinkEventKind::Error, {}, QStringLiteral("Address already in use (98), auf API 'bind'")},
                 R"x("kind":"link","event":"error","error":"Address already in use (98), auf API 'bind'")x"},
        // An error always says what it was, even when nothing was said.
        LineCase{{"ErrorWithoutText"}, LinkEvent{LinkEventKind::Error, {}, {}}, R"("kind":"link","event":"error","error":"")"},
        LineCase{{"DisconnectedWithAReason"},
                 LinkEvent{LinkEventKind::Disconnected, QStringLiteral("10.0.0.7"),
                           QStringLiteral("Connection reset by peer (104)")},
                 R"x("kind":"link","event":"disconnected","address":"10.0.0.7","error":"Connection reset by peer (104)")x"},
        LineCase{{"LinkWithModuleName"},
                 LinkEvent{LinkEventKind::Connected, QStringLiteral("10.0.0.7"), {}},
                 R"("module":"yard","kind":"link","event":"connected","address":"10.0.0.7")",
                 QStringLiteral("yard")}),
    cases::byName);

// The expected text is a raw string, so each backslash in it is a byte of the line: the quotes
// around "gone" must come out as \" inside the JSON string. A connection without a text has no
// "error" member.
INSTANTIATE_TEST_SUITE_P(
    Mqtt, WritesTheLine,
    testing::Values(LineCase{{"Connected"}, MqttEvent{MqttEventKind::Connected, {}}, R"("kind":"mqtt","event":"connected")"},
                    LineCase{{"DisconnectedWithWhy"},
                             MqttEvent{MqttEventKind::Disconnected,
                                       QStringLiteral("connection lost: \"gone\"; trying again in 1 s")},
                             R"x("kind":"mqtt","event":"disconnected","error":"connection lost: \"gone\"; trying again in 1 s")x"}),
    cases::byName);

// --- The time -------------------------------------------------------------------

struct TimeCase : cases::Named
{
    // Handed to the clock as it is, with its own offset or time spec.
    QDateTime time;
    const char *text;
};

using WritesTheTime = cases::Test<TimeCase>;

// Reads the time back out of the JSON, so these rows depend on that one member and not on the rest
// of the line. A line that does not parse gives an empty object, hence an empty text, and fails
// the comparison.
TEST_P(WritesTheTime, Case)
{
    const WatchLines lines(nullptr, clockAt(GetParam().time));
    const QJsonObject object =
        QJsonDocument::fromJson(lines.line(LinkEvent{LinkEventKind::Listening, {}, {}})).object();
    EXPECT_EQ(object.value(QLatin1String("time")).toString().toStdString(), GetParam().text);
}

// The western offset is -(18000 + 1800) = -19800 s, written -05:30: the sign covers hours and
// minutes alike. UTC comes twice because Qt tells an offset of 0 from the UTC time spec, and its
// own ISO text ends the latter in "Z". The last row has 7 ms, which must be padded to .007.
INSTANTIATE_TEST_SUITE_P(
    Offsets, WritesTheTime,
    testing::Values(TimeCase{{"EastOfUtc"}, fixedTime(3600), "2026-12-15T20:51:03.123+01:00"},
                    TimeCase{{"WestOfUtcWithHalfHour"}, fixedTime(-(5 * 3600 + 30 * 60)), "2026-12-15T20:51:03.123-05:30"},
                    // Written out, not as "Z", which not every reader takes.
                    TimeCase{{"Utc"}, fixedTime(0), "2026-12-15T20:51:03.123+00:00"},
                    TimeCase{{"UtcTimeSpec"}, QDateTime(QDate(2026, 12, 15), QTime(20, 51, 3, 123), Qt::UTC),
                             "2026-12-15T20:51:03.123+00:00"},
                    TimeCase{{"MillisecondsPadded"}, fixedTime(3600, QTime(0, 0, 0, 7)), "2026-12-15T00:00:00.007+01:00"}),
    cases::byName);

// The default clock: local time, with the offset it has here now.
TEST(WritesTheTime, DefaultClockIsLocalTimeWithItsOffset)
{
    const WatchLines lines(nullptr);
    // Taken just before and just after the line is built, the two bracket its time, so the real
    // clock can be checked without knowing the exact instant.
    const QDateTime before = QDateTime::currentDateTime();
    const QJsonObject object =
        QJsonDocument::fromJson(lines.line(LinkEvent{LinkEventKind::Listening, {}, {}})).object();
    const QDateTime after = QDateTime::currentDateTime();

    const QString text = object.value(QLatin1String("time")).toString();
    // The milliseconds must survive the parsing: cut to whole seconds, a line written at .600
    // would seem older than a "before" taken at .500.
    const QDateTime written = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Stops here on a text that is no time, since the comparisons below would mean nothing.
    ASSERT_TRUE(written.isValid()) << text.toStdString();
    EXPECT_EQ(written.offsetFromUtc(), before.offsetFromUtc()) << text.toStdString();
    EXPECT_LE(before.toMSecsSinceEpoch(), written.toMSecsSinceEpoch());
    EXPECT_LE(written.toMSecsSinceEpoch(), after.toMSecsSinceEpoch());
}

// --- Texts ------------------------------------------------------------------------

struct TextCase : cases::Named
{
    // Differs from readBack only where the text cannot be written in UTF-8, as with a lone
    // surrogate.
    QString text;
    // What a JSON reader gets back.
    QString readBack;
};

using EscapesTheText = cases::Test<TextCase>;

// In every place a text goes: an error, an address, a counter's value and
// the module's name. The line stays one line of valid JSON in UTF-8.
TEST_P(EscapesTheText, Case)
{
    const TextCase &row = GetParam();
    WatchLines lines(nullptr, clockAt(fixedTime()));
    lines.setModuleName(row.text);
    // Two lines hold all four places: the link error has the text as address and as error, the
    // counter change has it as value, and both carry it as the module's name.
    for (const QByteArray &line : {lines.line(LinkEvent{LinkEventKind::Error, row.text, row.text}),
                                   lines.line(ChannelChange{Group::Counter, 1, row.text})}) {
        SCOPED_TRACE(line.toStdString());
        ASSERT_TRUE(line.endsWith('\n'));
        // A line end let through from the text would raise the count: "one\r\ntwo\n" written raw
        // in one place would give three instead of one.
        EXPECT_EQ(line.count('\n'), 1);
        EXPECT_FALSE(line.contains('\r'));
        // The cast matters where char is signed: the bytes of a UTF-8 sequence would be negative
        // there, hence below 0x20, and fail without cause.
        for (const char byte : line)
            EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 && byte != '\n') << int(byte);
        // Decoding turns bad bytes into U+FFFD, which encodes as other bytes than it came from, so
        // only valid UTF-8 survives the round trip unchanged.
        EXPECT_TRUE(QString::fromUtf8(line).toUtf8() == line) << "not valid UTF-8";
        // Nor what some readers take for a line end, or a terminal for a command.
        for (const QChar c : QString::fromUtf8(line))
            EXPECT_FALSE((c.unicode() >= 0x80 && c.unicode() <= 0x9F) || c.unicode() == 0x2028 || c.unicode() == 0x2029)
                << "U+" << std::hex << int(c.unicode());

        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        EXPECT_EQ(object.value(QLatin1String("module")).toString(), row.readBack);
        // The link error has "error" and no "value", the counter line the reverse, so the member
        // present tells which line this is.
        const char *member = object.contains(QLatin1String("error")) ? "error" : "value";
        EXPECT_EQ(object.value(QLatin1String(member)).toString(), row.readBack);
        // Only the link line has an address; the counter line passes by.
        if (object.contains(QLatin1String("address"))) {
            EXPECT_EQ(object.value(QLatin1String("address")).toString(), row.readBack);
        }
    }
}

// U+D800 alone has no UTF-8 form, so a reader gets U+FFFD in its place. In the row of bad bytes
// fromUtf8 has already put in the replacements, which is why both columns are alike. That literal
// is split before the "b" because \xfe would otherwise take it as a further hex digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapesTheText,
    testing::Values(
        TextCase{{"Quotes"}, QStringLiteral("say \"hi\""), QStringLiteral("say \"hi\"")},
        TextCase{{"Backslashes"}, QStringLiteral("C:\\path\\"), QStringLiteral("C:\\path\\")},
        TextCase{{"LineEnds"}, QStringLiteral("one\r\ntwo\n"), QStringLiteral("one\r\ntwo\n")},
        TextCase{{"ControlBytes"}, latin1("\x01\x02\x1b[0m\x1f\x7f\t\b\f"),
                 latin1("\x01\x02\x1b[0m\x1f\x7f\t\b\f")},
        TextCase{{"NulByte"}, latin1("a\0b"), latin1("a\0b")},
        TextCase{{"NonAscii"}, QString::fromUtf8("Z\xc3\xa4hler \xe2\x82\xac \xf0\x9f\x98\x80"),
                 QString::fromUtf8("Z\xc3\xa4hler \xe2\x82\xac \xf0\x9f\x98\x80")},
        // Bytes that are no UTF-8, as they reach a text from a module.
        TextCase{{"BytesThatAreNoUtf8"}, QString::fromUtf8("a\xff\xfe" "b\xc3"), QString::fromUtf8("a\xff\xfe" "b\xc3")},
        TextCase{{"LoneSurrogate"}, QString(QChar(0xD800)) + u'x', QString(QChar(QChar::ReplacementCharacter)) + u'x'},
        TextCase{{"LineSeparators"}, QString(QChar(0x2028)) + QChar(0x2029), QString(QChar(0x2028)) + QChar(0x2029)},
        // Next line (U+0085) and the 8-bit CSI (U+009B).
        TextCase{{"C1Controls"}, QString(QChar(0x85)) + QChar(0x9B), QString(QChar(0x85)) + QChar(0x9B)}),
    cases::byName);

TEST(EscapesTheText, EscapesAsJsonWritesThem)
{
    const WatchLines lines(nullptr, clockAt(fixedTime()));
    EXPECT_EQ(lines.line(LinkEvent{LinkEventKind::Error, {}, latin1("\"\\\n\r\t\x01\x7f")})
                  .toStdString(),
              expectedLine(R"("kind":"link","event":"error","error":"\"\\\n\r\t\u0001\u007f")"));
}

// --- Writing ------------------------------------------------------------------------

// What the pipe holds now, without waiting.
std::string readNow(int fd)
{
    char buffer[4096];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    // An empty pipe gives -1 on a non-blocking descriptor and a closed one 0; both come back as an
    // empty string, so a caller can go on polling.
    return count > 0 ? std::string(buffer, std::size_t(count)) : std::string();
}

// What the pipe holds once this much has come, or what came by the deadline.
std::string readSize(int fd, std::size_t size)
{
    std::string all;
    // The condition itself gathers: each poll appends what has come, so a line arriving in pieces
    // is put together. On a timeout the part received is returned, and the caller's comparison
    // shows how far it got.
    waitUntil([&] { return (all += readNow(fd)).size() >= size; }, 5000);
    return all;
}

// A reader at the other end of a pipe sees each line as soon as it is
// written, nothing held back for more.
TEST(WritesLines, EachLineReachesAPipeAtOnce)
{
    int ends[2];
    // Non-blocking, as readNow() must return at once when the pipe is empty; a blocking read would
    // hang there and the deadline would never be looked at.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const int reading = ends[0];
    {
        // The inner block destroys the lines and the writer before the descriptor is closed below,
        // so nothing writes to a closed number. The lines hold a pointer to the writer and so are
        // declared after it.
        StreamWriter writer(ends[1], [](std::uint64_t) { return std::string(); });
        WatchLines lines(&writer, clockAt(fixedTime()));
        const ChannelChange change{Group::Input, 3, true};
        const LinkEvent event{LinkEventKind::Connected, QStringLiteral("10.0.0.7"), {}};
        ASSERT_TRUE(lines.write(change));
        // With the clock standing still, building the line again gives the very bytes that write()
        // sent.
        const std::string first = lines.line(change).toStdString();
        // The first line must be read in full before the second is written: a writer that waited
        // for more to send would run into the deadline here.
        EXPECT_EQ(readSize(reading, first.size()), first);
        ASSERT_TRUE(lines.write(event));
        const std::string second = lines.line(event).toStdString();
        EXPECT_EQ(readSize(reading, second.size()), second);
    }
    ::close(ends[1]);
    ::close(reading);
}

// A write that fails is told: the next line is refused with its errno.
TEST(WritesLines, AFailedWriteIsReported)
{
    // Opened for reading only, so that a write to it fails with EBADF without a full disk or a
    // broken pipe being needed.
    const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    {
        StreamWriter writer(readOnly, [](std::uint64_t) { return std::string(); });
        WatchLines lines(&writer, clockAt(fixedTime()));
        const ChannelChange change{Group::Output, 1, true};
        // Cleared first, so that the EBADF below cannot be left over from an earlier call.
        errno = 0;
        // Tried again and again, because the first line may be accepted before its failure is
        // known; the loop ends at the first one refused.
        EXPECT_TRUE(waitUntil([&] { return !lines.write(change); }, 5000));
        EXPECT_EQ(errno, EBADF);
    }
    ::close(readOnly);
}

// The line that says how many lines were dropped is a JSON line like the others.
TEST(WritesLines, TheDroppedLinesLineIsJson)
{
    const WatchLines lines(nullptr, clockAt(fixedTime()));
    // Written out in full, and "lines" is a bare number. The newline stands in a literal of its
    // own, since a raw string would keep \n as two characters.
    EXPECT_EQ(lines.line(gateway::DroppedLines{1234}).toStdString(),
              R"({"time":"2026-12-15T20:51:03.123+01:00","kind":"dropped","lines":1234})" "\n");
}

} // namespace
