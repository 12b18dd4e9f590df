// The history as CSV: a range written and parsed back, row for row, with
// its times, names quoted where they must be, and gaps.
#include "HistoryCsv.h"
#include "HistoryFiles.h"

#include <QBuffer>
#include <QDateTime>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <ctime>

namespace {

using namespace historytest;

// RFC 4180 fields of one CSV text, line by line.
std::vector<QStringList> parseCsv(const QByteArray &bytes)
{
    // A small state machine: field gathers characters, row the finished fields, and quoted says
    // whether commas and newlines are data. A field is handed over at a comma, a row at a newline.
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    const QString text = QString::fromUtf8(bytes);
    for (qsizetype n = 0; n < text.size(); ++n) {
        const QChar c = text[n];
        // Inside quotes a doubled quote stands for one and the second is skipped; a single one
        // closes. So "hall 2, ""north""" ends with three quotes: the first two give the quote
        // after north, the third ends the field. The size check keeps a quote at the very end from
        // looking past the text.
        if (quoted) {
            if (c == u'"' && n + 1 < text.size() && text[n + 1] == u'"')
                field += u'"', ++n;
            else if (c == u'"')
                quoted = false;
            else
                field += c;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            // exchange hands the field over and leaves it empty for the next; two commas in a row
            // thus give an empty field, as an input's missing total does.
            row << std::exchange(field, {});
        } else if (c == u'\n') {
            // Only \n ends a row. A \r would stay in the last field and fail the comparisons, so
            // the rows are expected to end in a bare newline.
            row << std::exchange(field, {});
            rows.push_back(std::exchange(row, {}));
        } else {
            field += c;
        }
    }
    EXPECT_TRUE(field.isEmpty() && row.isEmpty()) << "the last line ends with a newline";
    return rows;
}

// An expected row, its time as an instant and not as text, because the text depends on the zone of
// the machine running the test.
struct Row
{
    Millis at;
    QString module;
    QString channel;
    QString value;
    QString total;
};

TEST_F(HistoryFileTest, ARangeAsCsvParsesBackRowForRow)
{
    // Holds a comma and quotes, the two things that force a name into quotes and test the
    // doubling.
    const QString odd = QStringLiteral("hall 2, \"north\"");
    write(
        [&](history::HistoryStore &store) {
            // Expected as a row at kT0, not at its own minute before: the value in force is moved
            // to the start of the range.
            store.record(odd, Group::Output, 3, kT0 - kMinute, 1); // before the range: its value at the start
            store.record(odd, Group::Input, 0, kT0 + 5, 1);
            store.record(odd, Group::Counter, 11, kT0 + 1'123, 1234, 5678);
            store.record(QStringLiteral("plain"), Group::Input, 11, kT0 + 2'000, 0);
            // Expected to give one row for each of the three channels this module has recorded.
            // "plain" gets none, as the mark is for one module.
            store.markUnknown(odd, kT0 + 3'000);
            store.record(odd, Group::Input, 0, kT0 + 4'000, 0);
            store.record(odd, Group::Input, 0, kT0 + 9'000, 1); // past the range
        },
        kT0 + 10'000);
    const auto read = reader();
    ASSERT_TRUE(read);

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QString why;
    // An empty module name asks for all modules; the rows of both are expected.
    ASSERT_TRUE(history::writeCsv(*read, QString(), kT0, kT0 + 5'000, out, &why)) << why.toStdString();
    const std::vector<QStringList> rows = parseCsv(out.data());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (QStringList{"time", "module", "channel", "value", "total"}));

    // Modules in name order, each in time order.
    const Row expected[] = {
        {kT0, odd, "output3", "1", ""},
        {kT0 + 5, odd, "input0", "1", ""},
        {kT0 + 1'123, odd, "counter11", "1234", "5678"},
        {kT0 + 3'000, odd, "output3", "unknown", ""},
        {kT0 + 3'000, odd, "input0", "unknown", ""},
        {kT0 + 3'000, odd, "counter11", "unknown", ""},
        {kT0 + 4'000, odd, "input0", "0", ""},
        {kT0 + 2'000, "plain", "input11", "0", ""},
    };
    // Stops on a wrong count before rows[n + 1] is used below; the extra one is the header. The
    // row recorded at kT0 + 9'000 would show up here as one too many.
    ASSERT_EQ(rows.size(), std::size(expected) + 1) << out.data().toStdString();
    // Checks the form on its own, as the parsing further down is laxer: it would take a "Z" for
    // the offset, which the pattern refuses.
    const QRegularExpression stamp(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"));
    for (std::size_t n = 0; n < std::size(expected); ++n) {
        SCOPED_TRACE(n);
        const QStringList &row = rows[n + 1];
        ASSERT_EQ(row.size(), 5);
        EXPECT_TRUE(stamp.match(row[0]).hasMatch()) << row[0].toStdString();
        const QDateTime time = QDateTime::fromString(row[0], Qt::ISODateWithMs);
        ASSERT_TRUE(time.isValid());
        // kT0 is taken off both sides so that a failure prints small numbers, such as 1123,
        // instead of two long ones.
        EXPECT_EQ(time.toMSecsSinceEpoch() - kT0, expected[n].at - kT0);
        // The local time as written: the offset is the local one then.
        EXPECT_EQ(time.offsetFromUtc(), QDateTime::fromMSecsSinceEpoch(expected[n].at).offsetFromUtc());
        EXPECT_EQ(row[1], expected[n].module);
        EXPECT_EQ(row[2], expected[n].channel);
        EXPECT_EQ(row[3], expected[n].value);
        EXPECT_EQ(row[4], expected[n].total);
    }
    // The odd name, quoted as it must be.
    EXPECT_TRUE(out.data().contains(",\"hall 2, \"\"north\"\"\",output3,1,\n"));

    // One module asked for: that one only.
    QBuffer one;
    one.open(QIODevice::WriteOnly);
    ASSERT_TRUE(history::writeCsv(*read, QStringLiteral("plain"), kT0, kT0 + 5'000, one, &why));
    // The header and the single row of "plain"; the rows of the other module must be gone.
    EXPECT_EQ(parseCsv(one.data()).size(), 2u);
    QBuffer none;
    none.open(QIODevice::WriteOnly);
    // A module the file does not know is an error that names it, not a CSV with a header alone.
    EXPECT_FALSE(history::writeCsv(*read, QStringLiteral("nowhere"), kT0, kT0 + 5'000, none, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("nowhere")));
}

// slot() folds group and number into one index, and channelName() must find both again.
// kChannelCount is the first index past the last channel and gets an empty name.
TEST(HistoryCsvTest, ChannelsAreNamedByGroupAndTheModulesNumber)
{
    EXPECT_EQ(history::channelName(history::slot(Group::Output, 0)), QStringLiteral("output0"));
    EXPECT_EQ(history::channelName(history::slot(Group::Input, 11)), QStringLiteral("input11"));
    EXPECT_EQ(history::channelName(history::slot(Group::Counter, 3)), QStringLiteral("counter3"));
    EXPECT_EQ(history::channelName(history::kChannelCount), QString());
}

} // namespace

namespace {

// A file as a program killed after a commit leaves it: its last rows known,
// the module seen up to that commit and no row saying what came after.
class KilledWriterCsvTest : public HistoryFileTest
{
protected:
    // Later than the last recorded row, at kT0 + 1'000, and earlier than the end at kT0 + 10'000,
    // so the tests can tell the commit's time from both.
    static constexpr Millis kSeen = kT0 + 5'000;

    // Lets a store write and close the file as usual, then edits it with SQL into what a killed
    // program would leave: the rows without a value go, and the time last seen moves back to
    // kSeen.
    void SetUp() override
    {
        write(
            [](history::HistoryStore &store) {
                store.record(QStringLiteral("hall"), Group::Input, 0, kT0, 1);
                store.record(QStringLiteral("hall"), Group::Counter, 2, kT0 + 1'000, 7, 70);
            },
            kT0 + 10'000);
        // Has a name of its own, so that it does not replace the default connection and can be
        // removed by that name below.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("killed"));
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("DELETE FROM changes WHERE value IS NULL")));
        ASSERT_TRUE(query.exec(QStringLiteral("UPDATE modules SET seen = %1").arg(kSeen)));
        // Query and database handle must both be let go before removeDatabase(), or Qt finds the
        // connection still in use.
        query = QSqlQuery();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("killed"));
    }

    // Checks with EXPECT, because ASSERT cannot be used in a function that returns a value. The
    // "read &&" keeps a missing reader from being dereferenced, and the result is then empty.
    std::vector<QStringList> csv(Millis from, Millis to)
    {
        const auto read = reader();
        EXPECT_TRUE(read);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QString why;
        EXPECT_TRUE(read && history::writeCsv(*read, QString(), from, to, out, &why)) << why.toStdString();
        return parseCsv(out.data());
    }
};

TEST_F(KilledWriterCsvTest, NothingIsKnownPastWhatTheWriterLastKnew)
{
    // A range over the last commit: the values, then unknown from it.
    const std::vector<QStringList> over = csv(kT0, kT0 + 8'000);
    // The header, the two values, and one unknown row for each of the two channels.
    ASSERT_EQ(over.size(), 5u);
    // mid(2, 2) takes channel and value; the counter's row below takes three fields, to check its
    // total as well.
    EXPECT_EQ(over[1].mid(2, 2), (QStringList{"input0", "1"}));
    EXPECT_EQ(over[2].mid(2, 3), (QStringList{"counter2", "7", "70"}));
    EXPECT_EQ(over[3].mid(2, 2), (QStringList{"input0", "unknown"}));
    EXPECT_EQ(over[4].mid(2, 2), (QStringList{"counter2", "unknown"}));
    // A range after it, or starting at it: no value is known at its start.
    for (const Millis from : {kSeen, kSeen + 1'000}) {
        SCOPED_TRACE(from - kT0);
        EXPECT_EQ(csv(from, kT0 + 8'000).size(), 1u) << "the header alone";
        // Asks the reader directly for the same range, so that CSV and plot cannot differ on what
        // is known.
        const auto slice = reader()->read(QStringLiteral("hall"), from, kT0 + 8'000, history::Level::Changes, kValues);
        EXPECT_TRUE(slice.channels[history::slot(Group::Input, 0)].front().unknown()) << "as the plot reads it";
    }
}

} // namespace

namespace {

// Rows either side of a change of the local offset (summer time begins and
// ends) carry the offset in force at their instant.
TEST_F(HistoryFileTest, TimesAcrossASummerTimeChangeCarryTheirOwnOffset)
{
    // qgetenv() gives an empty text both for an empty TZ and for none, so whether it was set is
    // kept apart.
    const QByteArray zone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    // Runs on every way out, a failed ASSERT included; otherwise the tests after this one in the
    // same process would go on in this zone.
    const auto restore = qScopeGuard([&] {
        if (hadZone)
            qputenv("TZ", zone);
        else
            qunsetenv("TZ");
        ::tzset();
    });
    // 2027-03-28T01:00:00Z and 2027-10-31T01:00:00Z.
    constexpr Millis kSpring = 1'806'195'600'000;
    constexpr Millis kAutumn = 1'824'944'400'000;
    // Where the zone's data is not installed, the offset would not be 7200 s and every row below
    // would fail for that reason, so this stops first.
    ASSERT_EQ(QDateTime::fromMSecsSinceEpoch(kSpring).offsetFromUtc(), 7200) << "the zone is not in force";
    // Each change is taken 1 ms before and at its instant. In spring the clock jumps from
    // 01:59:59.999 to 03:00. In autumn it goes from 02:59:59.999 back to 02:00, so the later row
    // looks earlier and only the offset puts the two in order.
    const struct
    {
        Millis at;
        const char *time;
    } rows[] = {
        {kSpring - 1, "2027-03-28T01:59:59.999+01:00"},
        {kSpring, "2027-03-28T03:00:00.000+02:00"},
        {kAutumn - 1, "2027-10-31T02:59:59.999+02:00"},
        {kAutumn, "2027-10-31T02:00:00.000+01:00"},
    };
    write(
        [&](history::HistoryStore &store) {
            // The values go 1, 0, 1, 0, so that each record is a real change and has a row of its
            // own.
            for (std::size_t n = 0; n < std::size(rows); ++n)
                store.record(QStringLiteral("hall"), Group::Input, 0, rows[n].at, double(n % 2 == 0));
        },
        kAutumn + 1'000, history::HistoryLimits{.days = 0});
    // With days = 0 the spring rows must still be there, though they are 217 days older than the
    // autumn ones.
    const auto read = reader();
    ASSERT_TRUE(read);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QString why;
    // Starts at the first row's own instant and ends 1 ms after the last, so that all four lie
    // inside.
    ASSERT_TRUE(history::writeCsv(*read, QString(), kSpring - 1, kAutumn + 1, out, &why)) << why.toStdString();
    const std::vector<QStringList> parsed = parseCsv(out.data());
    ASSERT_EQ(parsed.size(), std::size(rows) + 1) << out.data().toStdString();
    for (std::size_t n = 0; n < std::size(rows); ++n) {
        SCOPED_TRACE(n);
        // The text shows the offset in force at that instant; the line after it checks that the
        // same text parses back to the instant recorded, which a wrong offset would move by an
        // hour.
        EXPECT_EQ(parsed[n + 1][0], QLatin1String(rows[n].time));
        EXPECT_EQ(QDateTime::fromString(parsed[n + 1][0], Qt::ISODateWithMs).toMSecsSinceEpoch(), rows[n].at);
    }
}

} // namespace
