// The recorder on a real session, with a module on 127.0.0.1: what the
// module's replies change goes into the history, counters at most once a
// second with their last value kept, and unknown while no module is there.
#include "HistoryFiles.h"
#include "HistoryRecorder.h"

#include "FakeModule.h"
#include "ModuleSession.h"
#include "Wait.h"

#include <QSignalSpy>

namespace {

using namespace historytest;
using history::Level;
using history::slot;

const QString kModule = QStringLiteral("bench");

class HistoryRecorderTest : public HistoryFileTest
{
protected:
    void SetUp() override
    {
        session.setPollingInterval(0);
        session.listen(0);
        store.emplace();
        ASSERT_EQ(store->open(path()), QString());
        recorder.emplace(session, *store, kModule, [this](int channel) -> std::optional<std::uint64_t> {
            if (channel == 1)
                return 1000 + totalsAsked++;
            return std::nullopt;
        });
        QObject::connect(&session, &ModuleSession::stateChanged, [this] { ++changes; });
    }

    void connectModule()
    {
        ASSERT_TRUE(module.connectTo(session.listeningPort()));
        ASSERT_TRUE(module.expect("GET /output?PW=pw&"));
    }

    // Sends the reply and waits for the session to have decoded it.
    void reply(const QByteArray &text)
    {
        const int before = changes;
        module.send(text);
        ASSERT_TRUE(waitUntil([&] { return changes > before; }, FakeModule::kTimeoutMs)) << text.toStdString();
    }

    // Closes the recorder and the store, and reads the file.
    std::unique_ptr<history::HistoryReader> closeAndRead()
    {
        recorder.reset();
        store.reset();
        return reader();
    }

    std::vector<history::HistoryReader::Change> changesOf(const history::HistoryReader &read, int wanted)
    {
        std::vector<history::HistoryReader::Change> found;
        read.forEachChange(kModule, 0, std::numeric_limits<Millis>::max(), [&](const auto &change) {
            if (change.slot == wanted)
                found.push_back(change);
            return true;
        });
        return found;
    }

    ModuleSession session{[] { return std::string("pw"); }};
    std::optional<history::HistoryStore> store;
    std::optional<history::HistoryRecorder> recorder;
    FakeModule module;
    int changes = 0;
    int totalsAsked = 0;
};

TEST_F(HistoryRecorderTest, RepliesChangesAreRecordedAndTheModuleLeavingIsAGap)
{
    connectModule();
    reply("output;0801\r");
    reply("input;0004\r");
    reply("output;0800\r");
    module.leave();
    ASSERT_TRUE(waitUntil([&] { return !session.hasModule(); }, FakeModule::kTimeoutMs));
    connectModule();
    reply("output;0001\r");

    const auto read = closeAndRead();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->modules(), QStringList{kModule});
    const auto output0 = changesOf(*read, slot(Group::Output, 0));
    // On, off, unknown when the module left, on again, unknown at the close.
    ASSERT_EQ(output0.size(), 5u);
    const bool known[] = {true, true, false, true, false};
    const double value[] = {1, 0, 0, 1, 0};
    for (std::size_t n = 0; n < output0.size(); ++n) {
        EXPECT_EQ(output0[n].known, known[n]) << n;
        if (known[n]) {
            EXPECT_EQ(output0[n].value, value[n]) << n;
        }
    }
    for (std::size_t n = 1; n < output0.size(); ++n)
        EXPECT_GE(output0[n].at, output0[n - 1].at);
    const auto output11 = changesOf(*read, slot(Group::Output, 11));
    ASSERT_GE(output11.size(), 2u);
    EXPECT_EQ(output11[0].value, 1);
    EXPECT_FALSE(output11[1].known) << "unknown from when the module left";
    const auto input2 = changesOf(*read, slot(Group::Input, 2));
    ASSERT_EQ(input2.size(), 2u);
    EXPECT_EQ(input2[0].value, 1);
    EXPECT_FALSE(input2[1].known);
    // Input 2 was not named after the module came back: unknown since it left.
    const auto slice = read->read(kModule, input2[1].at, output0[3].at + 1, Level::Changes, kValues);
    EXPECT_TRUE(slice.channels[slot(Group::Input, 2)].back().unknown());
}

TEST_F(HistoryRecorderTest, ACounterIsRecordedAtMostOnceASecondItsLastValueKept)
{
    connectModule();
    reply("counter0;1\r");
    // Faster than once a second: all but the first wait, the newest wins.
    for (int value = 2; value <= 6; ++value)
        reply(QByteArray("counter0;") + QByteArray::number(value) + "\r");
    // Counter 1 has a total of the session's; counter 2's text is no number.
    reply("counter1;40\r");
    reply("counter2;12a\r");
    reply("counter2;-3\r");
    // Counter 0's waiting value goes in a second after the first.
    QSignalSpy committed(&*store, &history::HistoryStore::committed);
    qsizetype looked = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (committed.size() == looked)
                return false;
            looked = committed.size();
            const auto read = reader();
            const auto counter0 = changesOf(*read, slot(Group::Counter, 0));
            return std::any_of(counter0.begin(), counter0.end(),
                               [](const auto &change) { return change.known && change.value == 6; });
        },
        10'000));
    const auto read = closeAndRead();
    ASSERT_TRUE(read);
    const auto counter0 = changesOf(*read, slot(Group::Counter, 0));
    std::vector<double> values;
    for (std::size_t n = 0; n < counter0.size(); ++n) {
        if (!counter0[n].known)
            continue;
        values.push_back(counter0[n].value);
        if (n > 0 && counter0[n - 1].known) {
            EXPECT_GE(counter0[n].at - counter0[n - 1].at, history::HistoryRecorder::kCounterIntervalMs);
        }
    }
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), 1);
    EXPECT_EQ(values.back(), 6) << "the last value is not lost";
    EXPECT_LE(values.size(), 2u);
    EXPECT_EQ(counter0[0].total, 1) << "without a total of the session's, the value";
    const auto counter1 = changesOf(*read, slot(Group::Counter, 1));
    ASSERT_FALSE(counter1.empty());
    EXPECT_EQ(counter1[0].value, 40);
    EXPECT_EQ(counter1[0].total, 1000);
    EXPECT_TRUE(changesOf(*read, slot(Group::Counter, 2)).empty());
}

} // namespace
