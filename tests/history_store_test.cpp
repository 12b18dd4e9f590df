// The history store against real SQLite files: changes recorded and read
// back, the minute and hour summaries and the level a range is read at, gaps,
// and a file read while it is written.
#include "HistoryFiles.h"

#include "NamedCases.h"
#include "Wait.h"

#include <QSignalSpy>
#include <QThread>

#include <variant>

namespace {

using namespace historytest;
using history::CounterView;
using history::Level;
using history::slot;
using history::Stretch;

const QString kModule = QStringLiteral("hall");

// One HistoryStore::record call of a case. A Step is either this or an Unknown, so a case can list
// its calls in the order they are made.
struct Record
{
    Group group;
    int channel;
    Millis at;
    double value;
    // Left out in the input rows below; the counter rows give it, and the Total and RatePerMinute
    // views are checked against it.
    double total = 0;
};
// One HistoryStore::markUnknown call. It carries no channel because the gap is marked for the
// whole module.
struct Unknown
{
    Millis at;
};
using Step = std::variant<Record, Unknown>;

// A stretch as expected: nullopt for unknown.
struct Expected
{
    // Stretches adjoin: where one ends the next begins, so a change at kT0 + 1000 is both the end
    // of the old value and the start of the new one.
    Millis from;
    Millis to;
    std::optional<double> value;
};

// The steps are written in order, the store is closed at closedAt, and from..to is read back in
// the given view. What comes back for readSlot has to match expected stretch by stretch.
struct ChangesCase
{
    const char *name;
    std::vector<Step> steps;
    // The last value recorded stays known up to here and no further; a range that reads beyond it
    // ends in an unknown stretch.
    Millis closedAt;
    Millis from;
    Millis to;
    int readSlot;
    CounterView view;
    // Has to cover from..to without holes, the unknown parts included, since the number of
    // stretches is compared as well.
    std::vector<Expected> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChangesCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ChangesCase &test, std::ostream *os)
{
    *os << test.name;
}

// Slots index the channels of a slice. These two are the ones the cases below write to.
constexpr int kInput3 = slot(Group::Input, 3);
constexpr int kCounter2 = slot(Group::Counter, 2);

// The counter rows share one set of steps. At the reset the value falls from 5 to 2 while the
// total goes on from 105 to 107, which is why the rate is taken from the total: 2 in 2000 ms is 60
// a minute, 6 in 1000 ms is 360. Times of one channel have to rise strictly: three records at kT0
// come back at kT0, kT0 + 1 and kT0 + 2, and one at kT0 + 500 after kT0 + 1000 comes back at kT0 +
// 1001.
const ChangesCase kChangesCases[] = {
    {"AnInputsChanges",
     {Record{Group::Input, 3, kT0, 1}, Record{Group::Input, 3, kT0 + 1000, 0}, Record{Group::Input, 3, kT0 + 2500, 1}},
     kT0 + 5000, kT0, kT0 + 5000, kInput3, CounterView::Value,
     {{kT0, kT0 + 1000, 1}, {kT0 + 1000, kT0 + 2500, 0}, {kT0 + 2500, kT0 + 5000, 1}}},
    {"TheSameValueAgainIsNoChange",
     {Record{Group::Input, 3, kT0, 1}, Record{Group::Input, 3, kT0 + 1000, 1}, Record{Group::Input, 3, kT0 + 2000, 0}},
     kT0 + 5000, kT0, kT0 + 5000, kInput3, CounterView::Value, {{kT0, kT0 + 2000, 1}, {kT0 + 2000, kT0 + 5000, 0}}},
    {"BeforeTheFirstChangeAndAfterTheCloseNothingIsKnown", {Record{Group::Input, 3, kT0, 1}}, kT0 + 5000,
     kT0 - 1000, kT0 + 8000, kInput3, CounterView::Value,
     {{kT0 - 1000, kT0, std::nullopt}, {kT0, kT0 + 5000, 1}, {kT0 + 5000, kT0 + 8000, std::nullopt}}},
    {"AGapIsAGapNotTheLastValueCarriedAcross",
     {Record{Group::Input, 3, kT0, 1}, Unknown{kT0 + 1000}, Record{Group::Input, 3, kT0 + 3000, 1}}, kT0 + 5000, kT0,
     kT0 + 5000, kInput3, CounterView::Value,
     {{kT0, kT0 + 1000, 1}, {kT0 + 1000, kT0 + 3000, std::nullopt}, {kT0 + 3000, kT0 + 5000, 1}}},
    {"ARangeInsideAStretch", {Record{Group::Input, 3, kT0, 1}}, kT0 + 5000, kT0 + 500, kT0 + 700, kInput3,
     CounterView::Value, {{kT0 + 500, kT0 + 700, 1}}},
    {"AnEarlierTimeIsTakenAsJustAfterTheChannelsLast",
     {Record{Group::Input, 3, kT0 + 1000, 1}, Record{Group::Input, 3, kT0 + 500, 0}}, kT0 + 5000, kT0 + 1000,
     kT0 + 5000, kInput3, CounterView::Value, {{kT0 + 1000, kT0 + 1001, 1}, {kT0 + 1001, kT0 + 5000, 0}}},
    {"ChangesWithinOneMillisecondAllStayInOrder",
     {Record{Group::Input, 3, kT0, 1}, Record{Group::Input, 3, kT0, 0}, Record{Group::Input, 3, kT0, 1}}, kT0 + 5000,
     kT0, kT0 + 5000, kInput3, CounterView::Value,
     {{kT0, kT0 + 1, 1}, {kT0 + 1, kT0 + 2, 0}, {kT0 + 2, kT0 + 5000, 1}}},
    {"ACountersValueAcrossAReset",
     {Record{Group::Counter, 2, kT0, 5, 105}, Record{Group::Counter, 2, kT0 + 2000, 2, 107},
      Record{Group::Counter, 2, kT0 + 3000, 8, 113}},
     kT0 + 5000, kT0, kT0 + 5000, kCounter2, CounterView::Value,
     {{kT0, kT0 + 2000, 5}, {kT0 + 2000, kT0 + 3000, 2}, {kT0 + 3000, kT0 + 5000, 8}}},
    {"ACountersTotal",
     {Record{Group::Counter, 2, kT0, 5, 105}, Record{Group::Counter, 2, kT0 + 2000, 2, 107},
      Record{Group::Counter, 2, kT0 + 3000, 8, 113}},
     kT0 + 5000, kT0, kT0 + 5000, kCounter2, CounterView::Total,
     {{kT0, kT0 + 2000, 105}, {kT0 + 2000, kT0 + 3000, 107}, {kT0 + 3000, kT0 + 5000, 113}}},
    // 2 in 2 s, then 6 in 1 s; nothing more until the close.
    {"ACountersRatePerMinuteFromItsTotal",
     {Record{Group::Counter, 2, kT0, 5, 105}, Record{Group::Counter, 2, kT0 + 2000, 2, 107},
      Record{Group::Counter, 2, kT0 + 3000, 8, 113}},
     kT0 + 5000, kT0, kT0 + 5000, kCounter2, CounterView::RatePerMinute,
     {{kT0, kT0 + 2000, 60}, {kT0 + 2000, kT0 + 3000, 360}, {kT0 + 3000, kT0 + 5000, 0}}},
};

// WithParamInterface and not TestWithParam, because HistoryFileTest already is a testing::Test and
// TestWithParam would bring in a second one.
class HistoryChangesTest : public HistoryFileTest, public testing::WithParamInterface<ChangesCase>
{
};

TEST_P(HistoryChangesTest, RecordedAndReadBack)
{
    const ChangesCase &test = GetParam();
    // The file is read after the run has ended, so the end of the last known stretch is fixed by
    // closedAt and not by how far the store had got.
    write(
        [&](history::HistoryStore &store) {
            for (const Step &step : test.steps) {
                // get_if gives null when the step holds the other alternative, so the std::get in
                // the else branch cannot throw.
                if (const auto *record = std::get_if<Record>(&step))
                    store.record(kModule, record->group, record->channel, record->at, record->value, record->total);
                else
                    store.markUnknown(kModule, std::get<Unknown>(step).at);
            }
        },
        test.closedAt);
    const auto read = reader();
    ASSERT_TRUE(read);
    // The level is named outright, which keeps the choice of a level by columns out of this test.
    const auto slice = read->read(kModule, test.from, test.to, Level::Changes, allViews(test.view));
    EXPECT_EQ(slice.level, Level::Changes);
    const auto &stretches = slice.channels[std::size_t(test.readSlot)];
    // Has to be an ASSERT: the loop below indexes expected with the positions of stretches.
    ASSERT_EQ(stretches.size(), test.expected.size());
    for (std::size_t n = 0; n < stretches.size(); ++n) {
        SCOPED_TRACE(n);
        const Stretch &got = stretches[n];
        const Expected &want = test.expected[n];
        // Both sides are taken relative to kT0 so that a failure shows a small offset such as 1000
        // instead of two long timestamps.
        EXPECT_EQ(got.from - kT0, want.from - kT0);
        EXPECT_EQ(got.to - kT0, want.to - kT0);
        EXPECT_EQ(got.unknown(), !want.value.has_value());
        if (want.value) {
            // The rate view divides, so its values are compared with a tolerance for rounding.
            EXPECT_DOUBLE_EQ(got.last, *want.value);
            // At the level of changes a known stretch is known from end to end. In the summaries
            // known can be less than the stretch's length.
            EXPECT_EQ(got.known, got.to - got.from);
        }
    }
    // Every other channel of the module: unknown throughout.
    for (int other = 0; other < history::kChannelCount; ++other) {
        // Both slots the cases use are left out, whichever of them is read. A new case that writes
        // to a further channel has to be left out here too, or the check below fails on it.
        if (other == test.readSlot || other == kInput3 || other == kCounter2)
            continue;
        // A channel without changes still gets one stretch over the range, not an empty list.
        ASSERT_EQ(slice.channels[std::size_t(other)].size(), 1u) << other;
        EXPECT_TRUE(slice.channels[std::size_t(other)][0].unknown());
    }
}

// GoogleTest takes only unique names of letters, digits and underscores from a name function,
// which the names in the table fit.
INSTANTIATE_TEST_SUITE_P(Cases, HistoryChangesTest, testing::ValuesIn(kChangesCases), cases::byName);

// Two hours: input 0 on for the first 20 s of every minute, counter 0 one
// up every second (its total alike).
class HistoryLevelsTest : public HistoryFileTest
{
protected:
    // Runs anew for each test of this fixture, so each one writes the full two hours: 7,200
    // records of the counter and 240 of the input.
    void SetUp() override
    {
        write(
            [](history::HistoryStore &store) {
                for (Millis at = kT0; at < kT0 + 2 * kHour; at += kSecond) {
                    const Millis inMinute = (at - kT0) % kMinute;
                    // The input is recorded twice a minute: 1 at second 0 and 0 at second 20.
                    if (inMinute == 0 || inMinute == 20 * kSecond)
                        store.record(kModule, Group::Input, 0, at, inMinute == 0 ? 1 : 0);
                    // The seconds since kT0, so the counter runs from 0 to 7199 and its value at
                    // any second can be worked out from the time.
                    const double count = double((at - kT0) / kSecond);
                    store.record(kModule, Group::Counter, 0, at, count, count);
                    // Records are made far faster than real time here, so the loop pauses while
                    // the store says it is backed up. The tests below count on every record being
                    // in the file.
                    while (store.backedUp())
                        QThread::msleep(1);
                }
            },
            kT0 + 2 * kHour);
    }
};

// The expected numbers follow from the counter being the seconds since kT0. Minute 1 covers
// seconds 60 to 119: it starts with 59 carried in, so its min is 59, and its max and last are both
// 119.
TEST_F(HistoryLevelsTest, MinutesAndHoursSumOnTimeAndCountersMinMaxLastAndRate)
{
    const auto read = reader();
    ASSERT_TRUE(read);
    constexpr int input = slot(Group::Input, 0);
    constexpr int counter = slot(Group::Counter, 0);

    const auto minutes = read->read(kModule, kT0, kT0 + 2 * kHour, Level::Minutes, kValues);
    // One stretch for each minute of the range. The loop indexes all 120, so this has to stop the
    // test when it fails.
    ASSERT_EQ(minutes.channels[input].size(), 120u);
    ASSERT_EQ(minutes.channels[counter].size(), 120u);
    for (int m = 0; m < 120; ++m) {
        SCOPED_TRACE(m);
        const Stretch &on = minutes.channels[input][std::size_t(m)];
        EXPECT_EQ(on.from, kT0 + m * kMinute);
        EXPECT_EQ(on.to, kT0 + (m + 1) * kMinute);
        EXPECT_EQ(on.known, kMinute);
        // The time within the bucket during which the input was 1, in milliseconds.
        EXPECT_EQ(on.on, 20 * kSecond);
        const Stretch &count = minutes.channels[counter][std::size_t(m)];
        // The value carried into the minute, then one up each second.
        EXPECT_EQ(count.min, m == 0 ? 0 : 60 * m - 1);
        EXPECT_EQ(count.max, 60 * m + 59);
        EXPECT_EQ(count.last, 60 * m + 59);
    }
    // The first minute is left out because nothing comes before its 0: the counter rises by 59
    // there. Each later minute rises by 60, for example from 59 to 119 in minute 1.
    const auto rates = read->read(kModule, kT0 + kMinute, kT0 + 2 * kHour, Level::Minutes,
                                  allViews(CounterView::RatePerMinute));
    for (const Stretch &rate : rates.channels[counter])
        EXPECT_DOUBLE_EQ(rate.last, 60);

    const auto hours = read->read(kModule, kT0, kT0 + 2 * kHour, Level::Hours, kValues);
    ASSERT_EQ(hours.channels[input].size(), 2u);
    for (int h = 0; h < 2; ++h) {
        const Stretch &on = hours.channels[input][std::size_t(h)];
        EXPECT_EQ(on.known, kHour);
        // 60 minutes of 20 s each are 1,200 s, a third of the hour.
        EXPECT_EQ(on.on, kHour / 3);
        const Stretch &count = hours.channels[counter][std::size_t(h)];
        // As with the minutes, the second hour starts with the value carried in: min 3599, last
        // 7199.
        EXPECT_EQ(count.min, h == 0 ? 0 : 3600 * h - 1);
        EXPECT_EQ(count.last, 3600 * h + 3599);
    }
    // Half an hour cut out of the first: the share of it that is kept.
    const auto cut = read->read(kModule, kT0 + kHour / 2, kT0 + kHour, Level::Hours, kValues);
    // An hour's summary does not tell when in the hour the input was on, so a cut bucket is
    // scaled: half of kHour / 3 is the kHour / 6 expected below. The stretch starts at the cut,
    // not at the start of the hour.
    ASSERT_EQ(cut.channels[input].size(), 1u);
    EXPECT_EQ(cut.channels[input][0].from, kT0 + kHour / 2);
    EXPECT_EQ(cut.channels[input][0].known, kHour / 2);
    EXPECT_EQ(cut.channels[input][0].on, kHour / 6);
}

// The limit is columns x 36 channels x 4 rows. At 60 columns that is 8,640, and the 7,440 changes
// fit. At 30 it is 4,320, which the 120 x 36 minute rows fill exactly, so a level that just
// reaches the limit is still taken. At 10 it is 1,440, too few for the minutes, and the hours are
// left. One column over ten minutes allows 144 rows against 360 minute rows, so hours again.
TEST_F(HistoryLevelsTest, TheLevelReadIsTheFinestWhoseRowsFitTheColumns)
{
    const auto read = reader();
    ASSERT_TRUE(read);
    // 7,200 changes of the counter and 240 of the input in the two hours;
    // about four rows a column and channel are read at most.
    const struct
    {
        Millis from;
        Millis to;
        int columns;
        Level level;
    } cases[] = {
        {kT0, kT0 + 2 * kHour, 60, Level::Changes},  // 8,640 rows may be read
        {kT0, kT0 + 2 * kHour, 30, Level::Minutes},  // 4,320: the 120 minutes of 36 channels
        {kT0, kT0 + 2 * kHour, 10, Level::Hours},
        {kT0, kT0 + 10 * kMinute, 10, Level::Changes},  // 640 rows
        {kT0, kT0 + 10 * kMinute, 3, Level::Minutes},  // 432: the 360 of 10 minutes
        {kT0, kT0 + 10 * kMinute, 1, Level::Hours},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::Message() << (test.to - test.from) / kMinute << " min at " << test.columns);
        // Asked both ways, because a caller that picks the level with levelFor has to get the one
        // that read picks from the same columns.
        EXPECT_EQ(read->levelFor(kModule, test.from, test.to, test.columns), test.level);
        EXPECT_EQ(read->read(kModule, test.from, test.to, test.columns, kValues).level, test.level);
    }
}

// Output 7 is on from 0 s to 90 s, unknown until 150 s, then on again until the close at 180 s.
// The gap must count neither as on nor as off, so known and on are the same in each minute.
TEST_F(HistoryFileTest, AGapShowsInTheSummariesAsTimeNotKnown)
{
    write(
        [](history::HistoryStore &store) {
            store.record(kModule, Group::Output, 7, kT0, 1);
            store.markUnknown(kModule, kT0 + 90 * kSecond);
            store.record(kModule, Group::Output, 7, kT0 + 150 * kSecond, 1);
        },
        kT0 + 3 * kMinute);
    const auto read = reader();
    ASSERT_TRUE(read);
    const auto slice = read->read(kModule, kT0, kT0 + 4 * kMinute, Level::Minutes, kValues);
    const auto &output = slice.channels[slot(Group::Output, 7)];
    ASSERT_EQ(output.size(), 4u);
    // Minute 0 is known in full, minute 1 from 60 s to 90 s, minute 2 from 150 s to 180 s.
    const Millis known[] = {kMinute, 30 * kSecond, 30 * kSecond};
    for (int m = 0; m < 3; ++m) {
        EXPECT_EQ(output[std::size_t(m)].known, known[m]) << m;
        EXPECT_EQ(output[std::size_t(m)].on, known[m]) << m;
    }
    // The fourth minute lies after the close. It still comes back as a stretch with its own start,
    // so the range is covered to its end.
    EXPECT_TRUE(output[3].unknown());
    EXPECT_EQ(output[3].from, kT0 + 3 * kMinute);
    const auto hours = read->read(kModule, kT0, kT0 + kHour, Level::Hours, kValues);
    ASSERT_FALSE(hours.channels[slot(Group::Output, 7)].empty());
    // The three minutes added up: 60 s + 30 s + 30 s.
    EXPECT_EQ(hours.channels[slot(Group::Output, 7)][0].known, 2 * kMinute);
}

TEST_F(HistoryFileTest, AReaderFollowsTheFileWhileTheStoreWritesIt)
{
    // A minute ahead of the record at kT0, so that the value has a known length when the store
    // commits.
    FakeClock clock(kT0 + kMinute);
    history::HistoryStore store(clock.clock());
    ASSERT_EQ(store.open(path()), QString());
    // Set up before the first record, so that no commit goes unseen.
    QSignalSpy committed(&store, &history::HistoryStore::committed);
    store.record(QStringLiteral("a"), Group::Input, 1, kT0, 1);
    // Opened within the wait and then kept for the rest of the test: one and the same reader has
    // to see what is committed after it was opened.
    std::unique_ptr<history::HistoryReader> read;
    history::HistorySlice slice;
    // Known as far as the store last wrote: its clock's time at a commit.
    const auto knownThrough = [&](Millis at) {
        if (!read)
            read = reader();
        slice = read->read(QStringLiteral("a"), kT0, kT0 + 2 * kMinute, Level::Changes, kValues);
        const auto &input = slice.channels[slot(Group::Input, 1)];
        // Two stretches: the value as far as the last commit reached, then unknown up to the end
        // of the range, which lies a minute beyond the clock.
        return input.size() == 2 && !input[0].unknown() && input[0].last == 1 && input[0].to >= at
               && input[1].unknown();
    };
    // The signal is checked first, so the reader is not opened before something has been
    // committed.
    ASSERT_TRUE(waitUntil([&] { return !committed.isEmpty() && knownThrough(kT0 + kMinute); }, 10'000));
    EXPECT_EQ(read->modules(), QStringList{QStringLiteral("a")});

    // Later changes, and another module, as the store commits them.
    clock.set(kT0 + 2 * kMinute);
    // Recorded before module b's change: the wait below looks for b alone, and the read after it
    // counts on this change being in the file by then.
    store.record(QStringLiteral("a"), Group::Input, 1, kT0 + 90 * kSecond, 0);
    store.record(QStringLiteral("b"), Group::Output, 0, kT0 + 90 * kSecond, 1);
    ASSERT_TRUE(waitUntil([&] { return read->modules().size() == 2; }, 10'000));
    EXPECT_EQ(read->modules(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    slice = read->read(QStringLiteral("a"), kT0, kT0 + 100 * kSecond, Level::Changes, kValues);
    const auto &input = slice.channels[slot(Group::Input, 1)];
    // At least two and not exactly two, because an unknown stretch may follow, depending on how
    // far the last commit reached.
    ASSERT_GE(input.size(), 2u);
    EXPECT_EQ(input[1].from, kT0 + 90 * kSecond);
    EXPECT_EQ(input[1].last, 0);
    const auto [first, last] = read->extent(QStringLiteral("a"));
    EXPECT_EQ(first, kT0);
    // A lower bound, since the end of the extent moves with the store's commits while it is open.
    EXPECT_GE(last, kT0 + 90 * kSecond);
}

// A gateway of one module names it with the null string: kept and found as
// the empty name, whichever of the two a writer or a reader gives.
TEST_F(HistoryFileTest, ANullModuleNameIsTheEmptyOne)
{
    struct Case
    {
        const char *name;
        QString written;
        QString read;
    };
    const Case cases[] = {
        {"WrittenNullReadNull", QString(), QString()},
        {"WrittenNullReadEmpty", QString(), QStringLiteral("")},
        {"WrittenEmptyReadNull", QStringLiteral(""), QString()},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // A file for each case, so that one case cannot find a module another has written.
        const QString file = path(QString::fromLatin1(test.name) + QStringLiteral(".db"));
        {
            // Declared before the store and so destroyed after it: the store can still ask for the
            // time while it closes.
            FakeClock clock;
            history::HistoryStore store(clock.clock());
            ASSERT_EQ(store.open(file), QString());
            store.record(test.written, Group::Input, 2, kT0, 1);
            store.record(test.written, Group::Input, 2, kT0 + kSecond, 0);
            // The time of the close, as the store is destroyed at the end of this block. The
            // extent and the last stretch below end here.
            clock.set(kT0 + 2 * kSecond);
        }
        QString why;
        const auto read = history::HistoryReader::open(file, &why);
        ASSERT_TRUE(read) << why.toStdString();
        // Qt's == treats a null and an empty string as equal, so this holds for either. What it
        // does check is that there is a single module.
        EXPECT_EQ(read->modules(), QStringList{QString()});
        const auto [first, last] = read->extent(test.read);
        EXPECT_EQ(first, kT0);
        EXPECT_EQ(last, kT0 + 2 * kSecond);
        const auto slice = read->read(test.read, kT0, kT0 + 2 * kSecond, Level::Changes, kValues);
        const auto &input = slice.channels[slot(Group::Input, 2)];
        ASSERT_EQ(input.size(), 2u);
        EXPECT_EQ(input[0].last, 1);
        EXPECT_EQ(input[1].from, kT0 + kSecond);
        EXPECT_EQ(input[1].last, 0);
        EXPECT_EQ(input[1].known, kSecond);
    }
}

TEST_F(HistoryFileTest, AModuleNeverRecordedHasNoExtentAndReadsUnknown)
{
    write([](history::HistoryStore &store) { store.record(kModule, Group::Input, 0, kT0, 1); }, kT0 + kSecond);
    const auto read = reader();
    ASSERT_TRUE(read);
    const auto [first, last] = read->extent(QStringLiteral("elsewhere"));
    // The first time lying after the last is how an empty extent is told; a caller has to check
    // for it before using the two as a range.
    EXPECT_GT(first, last);
    // Read by columns, so that choosing a level is also tried with a module that has no rows.
    const auto slice = read->read(QStringLiteral("elsewhere"), kT0, kT0 + kSecond, 100, kValues);
    for (const auto &stretches : slice.channels) {
        ASSERT_EQ(stretches.size(), 1u);
        EXPECT_TRUE(stretches[0].unknown());
    }
}

} // namespace

namespace {

// A program closed and started again within the same minute and hour: the
// summaries hold both runs' time, not the second run's alone.
TEST_F(HistoryFileTest, ASummaryAcrossARestartHoldsBothRuns)
{
    // First run: output 7 on from kT0 to 8:00:30; the second: on again
    // from 8:00:45 to 8:40.
    // Counter 0 reads 5, then 3.
    write(
        [](history::HistoryStore &store) {
            store.record(kModule, Group::Output, 7, kT0, 1);
            store.record(kModule, Group::Counter, 0, kT0, 5, 5);
        },
        kT0 + 30 * kSecond);
    {
        // Starts in the same minute as the first run's end, 15 s after it, and opens the same
        // file. Those 15 s belong to neither run.
        FakeClock clock(kT0 + 45 * kSecond);
        history::HistoryStore store(clock.clock());
        ASSERT_EQ(store.open(path()), QString());
        store.record(kModule, Group::Output, 7, kT0 + 45 * kSecond, 1);
        store.record(kModule, Group::Counter, 0, kT0 + 45 * kSecond, 3, 3);
        clock.set(kT0 + 40 * kMinute);
    }
    const auto read = reader();
    ASSERT_TRUE(read);
    constexpr int output = slot(Group::Output, 7);
    const auto minutes = read->read(kModule, kT0, kT0 + kMinute, Level::Minutes, kValues);
    ASSERT_EQ(minutes.channels[output].size(), 1u);
    // 30 s of the first run and 15 s of the second. A summary row replaced by the second run would
    // give 15 s.
    EXPECT_EQ(minutes.channels[output][0].known, 45 * kSecond);
    EXPECT_EQ(minutes.channels[output][0].on, 45 * kSecond);
    const auto hours = read->read(kModule, kT0, kT0 + kHour, Level::Hours, kValues);
    ASSERT_FALSE(hours.channels[output].empty());
    // The 40 minutes up to the second close, less the 15 s between the runs.
    EXPECT_EQ(hours.channels[output][0].known, 40 * kMinute - 15 * kSecond);
    EXPECT_EQ(hours.channels[output][0].on, 40 * kMinute - 15 * kSecond);
    const auto &counter = minutes.channels[slot(Group::Counter, 0)];
    ASSERT_EQ(counter.size(), 1u);
    // Min and max are taken over both runs, the 3 from the second and the 5 from the first, while
    // last is that of the later run.
    EXPECT_EQ(counter[0].min, 3);
    EXPECT_EQ(counter[0].max, 5);
    EXPECT_EQ(counter[0].last, 3);
}

} // namespace

namespace {

// The minute and the hour still open while the store writes (no summary row
// holds them yet) read as far as the store last wrote, and read the same once
// they closed.
TEST_F(HistoryFileTest, TheOpenMinuteAndHourReadAsFarAsTheStoreWrote)
{
    // Halfway through the second minute: the first minute is complete, the second and the hour are
    // still open.
    FakeClock clock(kT0 + 90 * kSecond);
    history::HistoryStore store(clock.clock());
    ASSERT_EQ(store.open(path()), QString());
    store.record(kModule, Group::Input, 1, kT0, 1);
    store.record(kModule, Group::Counter, 0, kT0, 5, 5);
    store.record(kModule, Group::Counter, 0, kT0 + 70 * kSecond, 8, 8);
    constexpr int input = slot(Group::Input, 1);
    constexpr int counter = slot(Group::Counter, 0);
    const auto read = reader();
    ASSERT_TRUE(read);
    // Kept outside the lambda so that the checks after a wait look at the very slice that ended
    // it.
    history::HistorySlice minutes;
    const auto secondMinuteKnown = [&](Millis known) {
        minutes = read->read(kModule, kT0, kT0 + 2 * kMinute, Level::Minutes, kValues);
        const auto &stretches = minutes.channels[input];
        return stretches.size() == 2 && stretches[1].known == known;
    };
    // The store writes in its own time, so the test polls until the file reaches the clock: from
    // 60 s to 90 s, 30 s of the second minute.
    ASSERT_TRUE(waitUntil([&] { return secondMinuteKnown(30 * kSecond); }, 10'000));
    EXPECT_EQ(minutes.channels[input][0].known, kMinute);
    EXPECT_EQ(minutes.channels[input][1].on, 30 * kSecond);
    const Stretch &count = minutes.channels[counter][1];
    // The 5 is carried in from the first minute and holds until the 8 at 70 s, so it counts for
    // this minute's min although it was not recorded in it.
    EXPECT_EQ(count.min, 5);
    EXPECT_EQ(count.max, 8);
    EXPECT_EQ(count.last, 8);
    const auto hours = read->read(kModule, kT0, kT0 + kHour, Level::Hours, kValues);
    // A summary's stretch is its whole bucket, as much of it known as was.
    ASSERT_EQ(hours.channels[input].size(), 1u);
    EXPECT_EQ(hours.channels[input][0].known, 90 * kSecond);
    EXPECT_EQ(hours.channels[input][0].on, 90 * kSecond);
    EXPECT_EQ(hours.channels[counter][0].min, 5);
    EXPECT_EQ(hours.channels[counter][0].last, 8);

    // Moves past the end of the second minute without a new record. Its known time grows from 30 s
    // to the full minute, and the counter's numbers must stay as they were.
    clock.set(kT0 + 3 * kMinute);
    ASSERT_TRUE(waitUntil([&] { return secondMinuteKnown(kMinute); }, 10'000));
    EXPECT_EQ(minutes.channels[counter][1].min, 5);
    EXPECT_EQ(minutes.channels[counter][1].last, 8);
}

// A run that ended left its last minute and hour open: the next run writes
// them when it takes the module, unless it goes on in them. A module the
// next run does not hear of reads its open buckets from the changes.
TEST_F(HistoryFileTest, TheBucketsARunLeftOpenAreWrittenByTheNextRun)
{
    const QString other = QStringLiteral("other");
    const struct
    {
        const char *name;
        Millis restart;
        // Known time in the first hour for kModule. The first run gives 20 s, from 10 s to 30 s;
        // the second adds its 10 minutes only when it starts within that hour.
        Millis hourKnown;
    } cases[] = {
        {"in the same hour", kT0 + 5 * kMinute, 20 * kSecond + 10 * kMinute},
        {"hours later", kT0 + 2 * kHour, 20 * kSecond},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so without this the second would add to the first one's rows.
        // That there is no file yet the first time does no harm.
        QFile::remove(path());
        write(
            [&](history::HistoryStore &store) {
                store.record(kModule, Group::Output, 7, kT0 + 10 * kSecond, 1);
                store.record(other, Group::Output, 0, kT0 + 10 * kSecond, 1);
            },
            kT0 + 30 * kSecond);
        {
            FakeClock clock(c.restart);
            history::HistoryStore store(clock.clock());
            ASSERT_EQ(store.open(path()), QString());
            // Only kModule is recorded in this run; the other module stays as the first run left
            // it.
            store.record(kModule, Group::Output, 7, c.restart, 1);
            clock.set(c.restart + 10 * kMinute);
        }
        const auto read = reader();
        ASSERT_TRUE(read);
        // Both modules have to give the same 20 s for the first minute, whichever way their
        // buckets are read. For the other module the hour stays at 20 s too, as the second run
        // adds nothing to it.
        for (const auto &[module, channel, hourKnown] :
             {std::tuple{kModule, slot(Group::Output, 7), c.hourKnown},
              std::tuple{other, slot(Group::Output, 0), 20 * kSecond}}) {
            SCOPED_TRACE(module.toStdString());
            const auto minute = read->read(module, kT0, kT0 + kMinute, Level::Minutes, kValues);
            ASSERT_EQ(minute.channels[channel].size(), 1u);
            EXPECT_EQ(minute.channels[channel][0].known, 20 * kSecond);
            EXPECT_EQ(minute.channels[channel][0].on, 20 * kSecond);
            const auto hour = read->read(module, kT0, kT0 + kHour, Level::Hours, kValues);
            // Summed over the stretches, so the check does not depend on how many of them the hour
            // comes back as.
            Millis known = 0;
            for (const Stretch &stretch : hour.channels[channel])
                known += stretch.known;
            EXPECT_EQ(known, hourKnown);
        }
    }
}

} // namespace
