// The traffic record: its bound, password masking, how bytes are shown, and
// the order of what it holds.
#include "QtPrinters.h"
#include "Commands.h"
#include "TrafficRecord.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

using Kind = TrafficRecord::Kind;

// Sets the time zone for as long as it lives, then puts back what was there,
// however the test ends.
class TimeZoneSet
{
public:
    explicit TimeZoneSet(const char *zone) : m_saved(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZoneSet()
    {
        if (m_saved.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_saved);
        tzset();
    }
    TimeZoneSet(const TimeZoneSet &) = delete;
    TimeZoneSet &operator=(const TimeZoneSet &) = delete;

private:
    QByteArray m_saved;
};

QString onlyText(const TrafficRecord &record)
{
    return record.lines().empty() ? QString() : TrafficRecord::text(record.lines().back());
}

TEST(TrafficRecordTest, HoldsTheNewestTenThousandLines)
{
    TrafficRecord record;
    const std::size_t total = TrafficRecord::kCapacity + 2'500;
    for (std::size_t n = 1; n <= total; ++n)
        record.read(std::to_string(n));

    ASSERT_EQ(record.lines().size(), TrafficRecord::kCapacity);
    EXPECT_EQ(record.lastNumber(), total);
    EXPECT_EQ(record.lines().front().number, 2'501u);
    EXPECT_EQ(record.lines().front().bytes, "2501");
    EXPECT_EQ(record.lines().back().bytes, std::to_string(total));
    // Numbers run on without gaps: a number gives the line's place.
    for (std::size_t i = 1; i < record.lines().size(); ++i)
        ASSERT_EQ(record.lines()[i].number, record.lines()[i - 1].number + 1);
}

// A program without a window keeps only the newest few lines, and a command
// the link ended on is still marked for the listeners (the audit log).
TEST(TrafficRecordTest, ASmallCapacityKeepsTheNewestLinesAndStillMarksNotSent)
{
    TrafficRecord record;
    for (int n = 1; n <= 500; ++n)
        record.read(std::to_string(n));
    record.setCapacity(0);
    EXPECT_EQ(record.capacity(), TrafficRecord::kLeastCapacity);
    ASSERT_EQ(record.lines().size(), TrafficRecord::kLeastCapacity);
    EXPECT_EQ(record.lines().back().bytes, "500");

    std::vector<quint64> marked;
    record.addLineListener([&](const TrafficRecord::Line &line) {
        if (line.notSent)
            marked.push_back(line.number);
    });
    record.command("GET /output?PW=&", "", false);
    const quint64 command = record.lastNumber();
    for (int n = 1; n <= 1'000; ++n)
        record.read("x");
    record.command("GET /input?PW=&", "", true);
    record.markNotSent(1);
    EXPECT_EQ(record.lines().size(), TrafficRecord::kLeastCapacity);
    EXPECT_EQ(marked, std::vector<quint64>{record.lastNumber()});
    EXPECT_NE(record.lastNumber(), command);
}

// The audit log and the link statistics both follow the record, and the view
// wakes after them: each listener gets every line, in the order listeners came.
TEST(TrafficRecordTest, EveryLineListenerGetsEachLineUntilRemoved)
{
    TrafficRecord record;
    std::vector<std::string> heard;
    const auto first = record.addLineListener([&](const TrafficRecord::Line &line) { heard.push_back("1:" + line.bytes); });
    record.addLineListener([&](const TrafficRecord::Line &line) { heard.push_back("2:" + line.bytes); });
    record.setOnAdded([&] { heard.push_back("added"); });

    record.read("a");
    record.event(TrafficRecord::Kind::Link, "module left");
    record.removeLineListener(first);
    record.read("b");

    EXPECT_EQ(heard, (std::vector<std::string>{"1:a", "2:a", "added", "1:module left", "2:module left", "added", "2:b",
                                               "added"}));
}

// A mark made after the listeners had the line reaches them as the line
// given again, marked; a line already marked is not marked twice.
TEST(TrafficRecordTest, ListenersGetTheLinesMarkedNotSentAgain)
{
    TrafficRecord record;
    std::vector<std::pair<quint64, bool>> heard;
    record.addLineListener([&](const TrafficRecord::Line &line) { heard.emplace_back(line.number, line.notSent); });

    record.command("GET /output?PW=&", "", false);
    record.read("output;0000\r");
    record.command("GET /input?PW=&", "", false);
    record.command("GET /counter?PW=&", "", false);
    record.markNotSent(2);
    record.markNotSent(1);

    using Heard = std::vector<std::pair<quint64, bool>>;
    EXPECT_EQ(heard, (Heard{{1, false}, {2, false}, {3, false}, {4, false}, {4, true}, {3, true}, {1, true}}));
    EXPECT_TRUE(record.lines()[0].notSent);
    EXPECT_FALSE(record.lines()[1].notSent);
}

// Link events are kept as values beside their words: nobody reads the words back.
TEST(TrafficRecordTest, LinkEventsKeepTheirValueAndShowTheirWords)
{
    using Event = LinkEvent::Kind;
    const auto made = [](Event kind, std::string address = {}, std::uint64_t count = 0, bool summed = false) {
        LinkEvent event;
        event.kind = kind;
        event.address = std::move(address);
        event.count = count;
        event.summed = summed;
        return event;
    };
    const auto listening = [&](int port, std::string address) {
        LinkEvent event = made(Event::Listening, std::move(address));
        event.port = port;
        return event;
    };
    const auto failed = [&](int errorNumber) {
        LinkEvent event = made(Event::Failed);
        event.errorNumber = errorNumber;
        return event;
    };
    const struct
    {
        LinkEvent event;
        const char *words;
    } cases[] = {
        {listening(5020, ""), "listening on port 5020, a module may connect from any address"},
        {listening(502, "10.0.0.5"), "listening on port 502, only a module from 10.0.0.5 is served"},
        {made(Event::Connected, "127.0.0.1"), "module connected from 127.0.0.1"},
        {made(Event::TurnedAway, "127.0.0.1", 1), "extra client from 127.0.0.1 turned away"},
        {made(Event::TurnedAway, "127.0.0.1", 2, true), "2 extra clients from 127.0.0.1 turned away"},
        {made(Event::Refused, "10.0.0.9", 1), "client from 10.0.0.9 refused: not the module address"},
        {made(Event::Refused, "", 1, true), "1 client from other addresses refused: not the module address"},
        {made(Event::Disconnected), "module left"},
        {failed(104), "link failed: Connection reset by peer (104)"},
        {made(Event::CommandsNotSent, "", 3), "3 command(s) waiting for the module never went out: not sent"},
        {made(Event::UnfinishedReplyDropped, "", 5), "unfinished reply dropped (5 bytes without their terminator)"},
        {made(Event::StoppedListening), "stopped listening"},
    };
    for (const auto &c : cases) {
        TrafficRecord record;
        record.link(c.event);
        const TrafficRecord::Line &line = record.lines().back();
        EXPECT_EQ(line.kind, TrafficRecord::Kind::Link);
        ASSERT_TRUE(line.link.has_value());
        EXPECT_EQ(*line.link, c.event);
        EXPECT_EQ(TrafficRecord::text(line), QString::fromUtf8(c.words));
    }
}

// The sender says where the password stands: it is masked there, whatever it holds.
TEST(TrafficRecordTest, ACommandWithThePasswordsPlaceGivenIsMaskedThere)
{
    TrafficRecord record;
    record.command("GET /output?PW=?PW=x&", 15, 5, false);
    record.command("GET /output?PW=&", 15, 0, false);
    record.command("GET /x", 15, 3, false);
    EXPECT_EQ(TrafficRecord::text(record.lines()[0]), "GET /output?PW=********&");
    EXPECT_EQ(TrafficRecord::text(record.lines()[1]), "GET /output?PW=********&");
    EXPECT_EQ(TrafficRecord::text(record.lines()[2]), "********");
    EXPECT_EQ(record.lines()[0].bytes, "GET /output?PW=&");
}

TEST(TrafficRecordTest, ClearDropsEveryLineAndNumberingGoesOn)
{
    TrafficRecord record;
    record.read("a");
    record.read("b");
    record.clear();
    EXPECT_TRUE(record.lines().empty());
    EXPECT_EQ(record.lastNumber(), 2u);
    record.read("c");
    EXPECT_EQ(record.lines().front().number, 3u);
}

TEST(TrafficRecordTest, KeepsTheStartOfAHugeReadAndCountsTheRest)
{
    TrafficRecord record;
    record.read(std::string(TrafficRecord::kShownBytes + 44, 'x'));
    EXPECT_EQ(record.lines().back().bytes.size(), TrafficRecord::kShownBytes);
    EXPECT_EQ(onlyText(record), QString(int(TrafficRecord::kShownBytes), 'x') + " ... (44 more bytes)");
}

// ---- Password masking ------------------------------------------------------

struct MaskCase
{
    const char *name;
    std::function<std::string(std::string_view)> build;
    const char *shown; // with any password
};

const std::vector<MaskCase> kMaskCommands = {
    {"ReadAllOutputs", [](std::string_view pw) { return protocol::ReadAllOutputsCommand(pw); },
     "GET /output?PW=********&"},
    {"ReadCounter10", [](std::string_view pw) { return protocol::ReadCounterCommand(10, pw); },
     "GET /counter10?PW=********&"},
    {"SwitchOn5", [](std::string_view pw) { return protocol::SwitchOutputOnCommand(5, pw); },
     "GET /outputaccess?PW=********&Mask=0020&State=0020&"},
};

class PasswordMaskTest : public testing::TestWithParam<std::string>
{
};

TEST_P(PasswordMaskTest, StandsExactlyWhereThePasswordWasWhateverItHolds)
{
    const std::string &password = GetParam();
    for (const MaskCase &c : kMaskCommands) {
        TrafficRecord record;
        record.command(c.build(password), password, false);
        // The same mask for every password: nothing tells its length.
        EXPECT_EQ(onlyText(record), c.shown) << c.name;
        // What the record keeps is the command without a byte of the password.
        EXPECT_EQ(record.lines().back().bytes, c.build("")) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordMaskTest,
    testing::Values(std::string(), std::string("s3cret"), std::string("&"), std::string("a&b"), std::string("?"),
                    std::string("?PW="), std::string("PW="), std::string("x?PW=y&z"), std::string("&Mask=0020&"),
                    std::string(".*+?^$[](){}|\\"), std::string("********"), std::string("\r\n\x00\xB5", 4),
                    std::string(16 * 1024, 'p')),
    [](const testing::TestParamInfo<std::string> &info) { return "P" + std::to_string(info.index); });

TEST(PasswordMaskTest, TextNotHoldingThePasswordWhereItBelongsIsMaskedWhole)
{
    const struct
    {
        const char *text;
        const char *password;
    } cases[] = {
        {"GET /output?PW=other&", "secret"},    // another password in the field
        {"GET /output?PW=sec", "secret"},       // the text ends inside it
        {"GET /output&secret&", "secret"},      // no password field at all
        {"secret", "secret"},
        {"GET /output?PW=ab&", "abc"},          // a password that differs in its last byte
    };
    for (const auto &c : cases) {
        TrafficRecord record;
        record.command(c.text, c.password, false);
        EXPECT_EQ(onlyText(record), "********") << c.text;
        EXPECT_TRUE(record.lines().back().bytes.empty()) << c.text;
    }
}

// A module that echoes commands back: whatever stands in a password field of
// its reads is hidden, the password in the field now, an old one, a prefix
// typed so far or any other text, also where the echo is cut across reads.
// The field runs to the next "&" or control byte (a line's or a reply's end);
// the password in the field now is hidden whole, "&" and all.
TEST(PasswordMaskTest, EchoedPasswordFieldsInReadsAreMaskedWhateverTheyHold)
{
    const struct
    {
        const char *name;
        const char *password; // in the field now
        std::vector<std::string> reads;
        std::vector<QString> shown;
    } cases[] = {
        {"whole echo", "s3cret", {"GET /output?PW=s3cret&output;0001\r"}, {"GET /output?PW=********&output;0001\\r"}},
        {"two echoes in one read", "s3cret", {"?PW=s3cret&?PW=s3cret&"}, {"?PW=********&?PW=********&"}},
        {"password cut", "s3cret", {"GET /input?PW=s3", "cret&"}, {"GET /input?PW=********", "********&"}},
        {"field cut", "s3cret", {"GET /input?P", "W=s3cret&"}, {"GET /input?P", "W=********&"}},
        {"field and password cut", "s3cret", {"x?PW", "=s3c", "ret&"}, {"x?PW", "=********", "********&"}},
        {"no field, no mask", "s3cret", {"s3cret"}, {"s3cret"}},
        {"the old password once the field changed", "n3w", {"GET /output?PW=s3cret&"}, {"GET /output?PW=********&"}},
        {"the old password once the field is empty", "", {"GET /output?PW=s3cret&"}, {"GET /output?PW=********&"}},
        {"a prefix typed so far", "s3cret", {"GET /counter?PW=s3cre&"}, {"GET /counter?PW=********&"}},
        {"another value cut across reads", "s3cret", {"?PW=s3x", "cret&"}, {"?PW=********", "********&"}},
        {"an old password with the field cut", "n3w", {"GET /input?P", "W=s3", "cret&input;0001\r"},
         {"GET /input?P", "W=********", "********&input;0001\\r"}},
        {"an empty value", "s3cret", {"GET /output?PW=&"}, {"GET /output?PW=********&"}},
        {"the field ends at the line's end", "", {"?PW=s3cret\r\noutput;0001\r"}, {"?PW=********\\r\\noutput;0001\\r"}},
        {"the field ends at the reply's end", "", {"?PW=s3c", "ret\x03output;0001\r"},
         {"?PW=********", "********\\x03output;0001\\r"}},
        {"the password now holds the field's end", "a&b\r", {"?PW=a&b\r&Mask=0001&"}, {"?PW=********&Mask=0001&"}},
        {"a read that only carries the field on", "", {"?PW=s3", "cr", "et&"}, {"?PW=********", "********", "********&"}},
        {"a read that only ends the field", "", {"?PW=s3cret", "&output;0001\r"}, {"?PW=********", "&output;0001\\r"}},
    };
    for (const auto &c : cases) {
        TrafficRecord record;
        std::vector<QString> shown;
        for (const std::string &read : c.reads) {
            record.read(read, c.password);
            shown.push_back(onlyText(record));
        }
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

// Wherever the network cuts an echo, into two reads or three, not a byte of
// the field's value is kept, and every other byte is.
TEST(PasswordMaskTest, EchoCutAnywhereKeepsNoByteOfTheField)
{
    const std::string echo = "GET /output?PW=0ld-pw&Mask=0001&\routput;0001\r";
    const std::string kept = "GET /output?PW=&Mask=0001&\routput;0001\r";
    for (std::size_t first = 0; first <= echo.size(); ++first) {
        for (std::size_t second = first; second <= echo.size(); ++second) {
            TrafficRecord record;
            record.read(echo.substr(0, first), "n3w");
            record.read(echo.substr(first, second - first), "n3w");
            record.read(echo.substr(second), "n3w");
            std::string all;
            for (const auto &line : record.lines())
                all += line.bytes;
            ASSERT_EQ(all, kept) << "cut at " << first << " and " << second;
        }
    }
}

// ---- How bytes are shown ---------------------------------------------------

TEST(TrafficRecordTest, ControlBytesBackslashAndHighBytesShowEscaped)
{
    const struct
    {
        std::string bytes;
        QString shown;
    } cases[] = {
        {"output;0a5f\r", "output;0a5f\\r"},
        {"a\nb", "a\\nb"},
        {std::string("\0", 1), "\\x00"},
        {"\xB5", "\\xB5"},
        {"\xFF\x80", "\\xFF\\x80"},
        {"\x7F", "\\x7F"},
        {"\x1B[0m", "\\x1B[0m"},
        {"\t", "\\t"},
        {"a\\r", "a\\\\r"}, // a backslash the module sent is not an escape
        {" !~", " !~"},
        {"", ""},
    };
    for (const auto &c : cases) {
        TrafficRecord record;
        record.read(c.bytes);
        EXPECT_EQ(onlyText(record), c.shown) << testing::PrintToString(c.bytes);
    }
}

TEST(TrafficRecordTest, CommandBytesAroundTheMaskShowEscapedToo)
{
    TrafficRecord record;
    record.command(std::string("GET /x\r?PW=pw&\xB5", 15), "pw", true);
    EXPECT_EQ(onlyText(record), "GET /x\\r?PW=********&\\xB5");
    EXPECT_TRUE(record.lines().back().fromPolling());
}

// What the MQTT bridge records may hold what any client of the broker sent:
// its bytes are escaped and cut as a read's, under a kind of its own.
TEST(TrafficRecordTest, AnMqttLineIsEscapedAndCutAsARead)
{
    TrafficRecord record;
    record.mqtt("ignored plant/output/3/set O\nN\x01\xB5: the payload is neither ON nor OFF");
    record.mqtt(std::string(TrafficRecord::kShownBytes + 5, 'm'));
    ASSERT_EQ(record.lines().size(), 2u);
    EXPECT_EQ(record.lines().front().kind, Kind::Mqtt);
    EXPECT_EQ(TrafficRecord::text(record.lines().front()),
              "ignored plant/output/3/set O\\nN\\x01\\xB5: the payload is neither ON nor OFF");
    EXPECT_EQ(onlyText(record), QString(int(TrafficRecord::kShownBytes), 'm') + " ... (5 more bytes)");
    EXPECT_EQ(TrafficRecord::kindWord(Kind::Mqtt), "mqtt");
}

// A command given as it was built keeps where it came from and is masked
// where the builder put the password, whatever the password holds; the
// polling timer's commands are the ones the view can hide. The line's text
// is the same whatever the origin.
TEST(TrafficRecordTest, ACommandKeepsItsOriginAndIsMaskedWhereItWasBuilt)
{
    const CommandOrigin origins[] = {CommandOrigin::Window, CommandOrigin::Session, CommandOrigin::Polling,
                                     CommandOrigin::Mqtt, CommandOrigin::Modbus};
    TrafficRecord record;
    for (const CommandOrigin origin : origins) {
        // A password that a search for the field would take for the field's end.
        record.command(protocol::BuildCommand(protocol::Command::switchOutput(2, true), "&?PW=x"), origin);
        const TrafficRecord::Line &line = record.lines().back();
        EXPECT_EQ(line.kind, Kind::Sent);
        EXPECT_EQ(line.origin, origin) << originWord(origin);
        EXPECT_EQ(line.fromPolling(), origin == CommandOrigin::Polling) << originWord(origin);
        EXPECT_EQ(TrafficRecord::text(line), "GET /outputaccess?PW=********&Mask=0004&State=0004&")
            << originWord(origin);
    }
    // A text given with its password alone is the window's or polling's.
    record.command("GET /input?PW=pw&", "pw", true);
    EXPECT_EQ(record.lines().back().origin, CommandOrigin::Polling);
    record.command("GET /input?PW=pw&", "pw", false);
    EXPECT_EQ(record.lines().back().origin, CommandOrigin::Window);
}

TEST(TrafficRecordTest, LineShowsLocalTimeKindAndText)
{
    const qint64 at = QDateTime(QDate(2026, 12, 15), QTime(9, 5, 7, 42)).toMSecsSinceEpoch();
    TrafficRecord record([at] { return at; });
    record.command(protocol::ReadAllInputsCommand("pw"), "pw", false);
    record.read("input;0800\r");
    record.event(Kind::Link, "module left");
    record.event(Kind::Error, QString::fromUtf8("'A' ist kein g\u00fcltiger Integerwert."));
    record.event(Kind::Message, "No local port!");

    std::vector<QString> shown;
    for (const auto &line : record.lines())
        shown.push_back(TrafficRecord::format(line));
    EXPECT_EQ(shown, (std::vector<QString>{
                         "09:05:07.042  send   GET /input?PW=********&",
                         "09:05:07.042  recv   input;0800\\r",
                         "09:05:07.042  link   module left",
                         QString::fromUtf8("09:05:07.042  error  'A' ist kein g\u00fcltiger Integerwert."),
                         "09:05:07.042  note   No local port!",
                     }));
}

// The offset from UTC is looked up once per quarter hour: lines across a
// change to and from summer time must still show the local time.
TEST(TrafficRecordTest, TimeIsLocalTimeAcrossSummerTimeChanges)
{
    const TimeZoneSet berlin("Europe/Berlin");
    const QDateTime changes[] = {QDateTime(QDate(2026, 3, 29), QTime(0, 0), Qt::UTC),
                                 QDateTime(QDate(2026, 10, 25), QTime(0, 0), Qt::UTC)};
    for (const QDateTime &change : changes) {
        const qint64 start = change.toMSecsSinceEpoch();
        for (qint64 at = start; at < start + 2 * 3'600'000; at += 7 * 60'000 + 1'001) {
            TrafficRecord record([at] { return at; });
            record.read("x");
            const QString shown = TrafficRecord::format(record.lines().back()).left(12);
            ASSERT_EQ(shown, QDateTime::fromMSecsSinceEpoch(at).toString("hh:mm:ss.zzz"))
                << QDateTime::fromMSecsSinceEpoch(at, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
        }
    }
}

TEST(TrafficRecordTest, KeepsCommandsReadsAndEventsInTheOrderTheyCame)
{
    qint64 now = 1'000;
    TrafficRecord record([&now] { return now++; });
    record.event(Kind::Link, "listening on port 5020");
    record.event(Kind::Link, "module connected from 127.0.0.1");
    record.command("GET /output?PW=&", "", false);
    record.read("output;0001\r");
    record.command("GET /input?PW=&", "", true);
    record.event(Kind::Error, "Broken.");
    record.event(Kind::Link, "module left");

    const std::vector<std::pair<Kind, QString>> expected = {
        {Kind::Link, "listening on port 5020"},
        {Kind::Link, "module connected from 127.0.0.1"},
        {Kind::Sent, "GET /output?PW=********&"},
        {Kind::Received, "output;0001\\r"},
        {Kind::Sent, "GET /input?PW=********&"},
        {Kind::Error, "Broken."},
        {Kind::Link, "module left"},
    };
    std::vector<std::pair<Kind, QString>> actual;
    qint64 previous = 0;
    for (const auto &line : record.lines()) {
        actual.emplace_back(line.kind, TrafficRecord::text(line));
        EXPECT_GT(line.time, previous);
        previous = line.time;
        EXPECT_EQ(line.fromPolling(), line.number == 5) << line.number;
    }
    EXPECT_EQ(actual, expected);
}

} // namespace
