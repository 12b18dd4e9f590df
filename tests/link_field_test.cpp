// The link as small embedded modules and real networks treat it: replies in
// pieces, a module that stops reading, descriptors that run out.
#include "DescriptorExhaustion.h"
#include "ModuleConnection.h"
#include "NamedCases.h"
#include "RawClient.h"
#include "RecordingSink.h"
#include "ReplyDecoder.h"
#include "WindowFixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>

namespace {

// The window's twelve output boxes as a mask.
class LinkFieldTest : public WindowFixture
{
protected:
    unsigned outputs() const
    {
        unsigned mask = 0;
        for (int n = 0; n < 12; ++n)
            mask |= box("cb_output", n)->isChecked() ? 1u << n : 0u;
        return mask;
    }
    unsigned inputs() const
    {
        unsigned mask = 0;
        for (int n = 0; n < 12; ++n)
            mask |= box("cb_input", n)->isChecked() ? 1u << n : 0u;
        return mask;
    }
    QStringList counters() const
    {
        QStringList texts;
        for (int n = 0; n < 12; ++n)
            texts << counter(n)->text();
        return texts;
    }
    // Everything the I/O group shows.
    QString shown() const { return describe(outputs(), inputs(), counters()); }

    // Bytes of the module's reads that the traffic record holds, all told.
    std::size_t bytesRead() const
    {
        std::size_t bytes = 0;
        for (const auto &line : session()->record().lines())
            if (line.kind == TrafficRecord::Kind::Received)
                bytes += line.bytes.size() + line.moreBytes;
        return bytes;
    }

    // Sends the bytes and waits until the console has read them all, so that
    // whatever is sent next comes in reads of its own.
    void sendAndWaitUntilRead(FakeModule &module, const QByteArray &bytes)
    {
        const std::size_t before = bytesRead();
        module.send(bytes);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bytesRead() >= before + std::size_t(bytes.size()); }, 5000))
            << bytesRead() - before << " of " << bytes.size() << " bytes read";
    }

    static QString describe(unsigned outputs, unsigned inputs, const QStringList &counters)
    {
        return QStringLiteral("%1 %2 %3").arg(outputs).arg(inputs).arg(counters.join(u','));
    }

    // What a fresh window shows once these bytes are decoded in one read.
    static QString shownAfterDecoding(const QByteArray &bytes)
    {
        RecordingSink sink;
        protocol::Decode(bytes.toStdString(), sink);
        QStringList texts;
        for (const auto &text : sink.counters)
            texts << QString::fromStdString(text.value_or("0"));
        const auto mask = [](const auto &boxes) {
            unsigned value = 0;
            for (int n = 0; n < 12; ++n)
                value |= boxes[n].value_or(false) ? 1u << n : 0u;
            return value;
        };
        return describe(mask(sink.outputs), mask(sink.inputs), texts);
    }
};

struct PiecesCase : cases::Named
{
    QByteArray before;            // a whole reply that sets the starting state
    std::vector<QByteArray> pieces; // one reply, as the module writes it
    int gapMs;
};

using RepliesInPiecesTest = cases::Test<PiecesCase, LinkFieldTest>;

// Until its terminator arrives, a reply in pieces changes nothing; then it
// shows exactly what it would have shown in one read.
TEST_P(RepliesInPiecesTest, ShowNothingUntilWholeThenTheWholeReply)
{
    const PiecesCase &c = GetParam();
    FakeModule module;
    connectModule(module);
    module.setLowDelay(); // each piece its own segment, as small stacks send them

    module.send(c.before);
    const QString before = shownAfterDecoding(c.before);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() == before; }, 5000));

    QByteArray whole;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        module.send(c.pieces[i]);
        whole += c.pieces[i];
        if (i + 1 == c.pieces.size())
            break;
        QTest::qWait(c.gapMs);
        EXPECT_EQ(shown(), before) << "after piece " << i;
    }

    // What the same bytes show when decoded in one piece.
    const QString expected = shownAfterDecoding(c.before + whole);
    ASSERT_NE(expected, before);
    QElapsedTimer lastPiece;
    lastPiece.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() != before; }, 5000));
    EXPECT_EQ(shown(), expected);
    if (c.gapMs > 1000)
        std::printf("%s: right state shown %lld ms after the late piece\n", c.name, lastPiece.elapsed());
    EXPECT_TRUE(boxes.empty());
}

std::vector<PiecesCase> piecesCases()
{
    const QByteArray start = "output;0FFF\rinput;0FFF\rcounter;a;b;c;d;e;f;g;h;i;j;k;l\r";
    const struct
    {
        const char *name;
        std::vector<QByteArray> pieces;
    } replies[] = {
        {"OutputWordThenValueThenTerminator", {"output;", "0A5F", "\r"}},
        {"OutputCutInTheWord", {"outp", "ut;0A5F\r"}},
        {"InputCutInTheValue", {"input;05", "A0\r"}},
        {"OneCounterCutBeforeItsIndex", {"counter", "7;1234\r"}},
        {"AllCountersCutInTwo", {"counter;1;2;3;4;5;6", ";7;8;9;10;11;12\r"}},
        {"AllCountersByteByByte", {"counter;1;2", ";3", ";", "4;5;6;7;8;9;10;11;12", "\r"}},
    };
    // The module has ended replies with a control byte before, so a piece
    // waits for its own however long it takes: every gap applies, even a
    // lost segment's late resend by a small stack (about three seconds).
    std::vector<PiecesCase> cases;
    for (const auto &reply : replies)
        for (int gap : {0, 40, 300})
            cases.push_back({reply.name, start, reply.pieces, gap});
    cases.push_back({"OutputValueThenLateTerminator", start, {"output;0A5F", "\r"}, 3500});
    cases.push_back({"OutputWordThenLateValue", start, {"output;", "0A5F\r"}, 3500});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cuts, RepliesInPiecesTest, testing::ValuesIn(piecesCases()), [](const auto &info) {
    return std::string(info.param.name) + "_Gap" + std::to_string(info.param.gapMs) + "ms";
});

// A module that has never ended a reply with a control byte may be one that
// never does: a piece that nothing completes is shown as it stands once the
// quiet time has passed, as decoding always took it (the last digit for the
// terminator).
TEST_F(LinkFieldTest, PieceWithoutTerminatorShowsAfterTheQuietTime)
{
    FakeModule module;
    connectModule(module);
    module.send("output;0A5F");
    QTest::qWait(100);
    EXPECT_EQ(outputs(), 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outputs() == 0x0A5u; }, 5000));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LinkFieldTest, WhatWaitsIsDroppedWhenTheModuleLeaves)
{
    FakeModule module;
    connectModule(module);
    module.send("input;0002\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return inputs() == 2u; }, 5000));
    module.send("output;0F"); // after a terminator: waits for its own
    QTest::qWait(50);
    module.leave();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == "Listening"; }, 5000));
    // Well past the quiet time: the piece never shows, and the traffic view
    // says it was dropped.
    QTest::qWait(int(devicelink::ModuleConnection::kQuietTime.count()) * 2);
    EXPECT_EQ(outputs(), 0u);
    EXPECT_TRUE(trafficShows("unfinished reply dropped (9 bytes without their terminator)"));

    // Nor does it join the next module's first reply.
    FakeModule next;
    ASSERT_TRUE(next.connectTo(server()->listeningPort()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ioEnabled(); }, 5000));
    next.send("FF\r");
    next.send("input;0001\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return inputs() == 1u; }, 5000));
    // The next module has named no output yet: its boxes show them not
    // known, not the piece's 0F.
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ(box("cb_output", n)->checkState(), Qt::PartiallyChecked) << "output " << n;
}

struct InterruptedCase : cases::Named
{
    QByteArray piece;    // what waits for a terminator that never comes
    QByteArray reply;    // the module's next whole reply
    unsigned outputs;    // what the boxes then show
    std::size_t dropped; // bytes of the piece dropped
};

using NewReplyAfterPieceTest = cases::Test<InterruptedCase, LinkFieldTest>;

// On a link whose module frames its replies, a piece waits for its
// terminator; the module's next whole reply comes instead. The boxes show
// that reply alone, never the two decoded as one, and the traffic view says
// the piece was dropped.
TEST_P(NewReplyAfterPieceTest, BoxesShowTheNewReplyAlone)
{
    const InterruptedCase &c = GetParam();
    FakeModule module;
    connectModule(module);
    sendAndWaitUntilRead(module, "output;0001\r");
    ASSERT_EQ(outputs(), 0x001u);

    sendAndWaitUntilRead(module, c.piece);
    sendAndWaitUntilRead(module, c.reply);
    EXPECT_EQ(outputs(), c.outputs) << std::hex << "0x" << outputs() << " shown";
    EXPECT_TRUE(trafficShows(QStringLiteral("unfinished reply dropped (%1 bytes without their terminator)")
                                 .arg(c.dropped)));
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
}

std::vector<InterruptedCase> interruptedCases()
{
    // Line noise, as the same every run: everything after its last control
    // byte waits as an unfinished reply.
    std::mt19937 random(2024);
    QByteArray noise(64 * 1024, '\0');
    for (char &byte : noise)
        byte = char(random() & 0xFF);
    noise.back() = 'x';
    std::size_t unfinished = 0;
    while (!protocol::IsControlByte(noise[noise.size() - 1 - unfinished]))
        ++unfinished;

    return {
        {"OutputAfterUnterminatedOutput", "output;0FFF", "output;0ABC\r", 0xABC, 11},
        {"AnotherOutputAfterUnterminatedOutput", "output;0FFF", "output;0123\r", 0x123, 11},
        {"OutputAfterLineNoise", noise, "output;0005\r", 0x005, unfinished},
    };
}

INSTANTIATE_TEST_SUITE_P(Pieces, NewReplyAfterPieceTest, testing::ValuesIn(interruptedCases()), cases::byName);

// Firmware hung with its TCP stack up: the module's window shuts and stays
// shut. The console lets it go within its user timeout and says why.
TEST_F(LinkFieldTest, ModuleWhoseWindowStaysShutIsLetGo)
{
    const quint16 port = listenOn("0");
    RawClient module;
    ASSERT_TRUE(module.isValid());
    ASSERT_TRUE(module.setReceiveBuffer(2048));
    ASSERT_TRUE(module.connectTo(port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ioEnabled(); }, 5000));
    edit("ed_interval")->setText("1");
    for (const char *name : {"cb_output_polling", "cb_input_polling", "cb_counter_polling"})
        control<QCheckBox>(name)->setChecked(true);

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == "Listening"; }, 30'000));
    std::printf("module that stopped reading let go %.1f s after polling began\n", clock.elapsed() / 1000.0);
    EXPECT_FALSE(ioEnabled());
    ASSERT_TRUE(waitForBoxes(1));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Asynchroner Socket-Fehler %1.").arg(ETIMEDOUT));
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// With no descriptor left, the module's connection cannot be taken. The
// console does not spin and opens no box while it could not paint one; once
// descriptors free up, the operator hears once and the module is served.
TEST_F(LinkFieldTest, AcceptFailureIsReportedOnceAndListeningGoesOn)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers open a pipe to check memory before reporting, and with no
    // descriptor left that check fails and they report a fault that is not
    // there. The normal build runs this test.
    GTEST_SKIP() << "descriptor exhaustion defeats the sanitizers' own checks";
#endif
    const quint16 port = listenOn("0");
    RawClient module; // made while descriptors remain
    ASSERT_TRUE(module.isValid());
    {
        DescriptorExhaustion exhaustion;
        ASSERT_TRUE(module.connectTo(port)); // completes in the backlog

        const double cpuBefore = cpuSeconds();
        QTest::qWait(1000);
        const double cpuUsed = cpuSeconds() - cpuBefore;
        std::printf("CPU while descriptors are exhausted: %.1f %%\n", cpuUsed * 100.0);
        EXPECT_LT(cpuUsed, 0.25) << "the failing accept is retried in a busy loop";
        EXPECT_TRUE(boxes.empty()) << "a box opened while descriptors were short";
        EXPECT_EQ(status(), "Listening");
    }
    ASSERT_TRUE(waitForBoxes(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ioEnabled(); }, 5000));
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
    QByteArray greeting;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (greeting += module.readAvailable()) == "GET /output?PW=&"; }, 5000));

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Windows-Socket-Fehler: %1 (%2), auf API 'accept'")
                                 .arg(QString::fromLocal8Bit(std::strerror(EMFILE)))
                                 .arg(EMFILE));
}

} // namespace
