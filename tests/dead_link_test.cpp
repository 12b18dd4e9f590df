// Modules that go away without a word: power lost or cable cut, so neither
// FIN nor RST arrives. The console must notice, free the one-module place,
// and serve the module when it returns. Played in a network namespace of the
// test's own, whose loopback drops the module's packets on request.
#include "IsolatedLoopback.h"
#include "NamedCases.h"
#include "SimulatedModule.h"
#include "WindowFixture.h"

#include <QElapsedTimer>

#include <cerrno>
#include <chrono>
#include <functional>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

// How the module was being used when it died. A click asks something of the
// dead module at the worst moment: just before the idle link's keepalive
// would have given up on it, so the system's own clock starts anew.
struct DeadLinkCase : cases::Named
{
    int pollingMs;    // 0: no polling
    int clickAfterMs; // a Read click this long after the module died; -1: none
};

// The operator must see a dead link within this long, whatever was going on.
constexpr int kNoticeWithinMs = 10'000;

class DeadLinkTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        const std::string whyNot = m_loopback.enter();
        if (!whyNot.empty())
            GTEST_SKIP() << whyNot;
        WindowFixture::SetUp();
    }

    void TearDown() override
    {
        module.reset();
        WindowFixture::TearDown();
    }

    // Listens, starts a simulated module and waits until it is served.
    quint16 serveModule(const std::function<void(SimulatedModule &)> &beforeStart = {})
    {
        const quint16 port = listenOn("0");
        EXPECT_NE(port, 0);
        SimulatedModuleOptions options;
        options.port = port;
        options.quiet = true;
        module = std::make_unique<SimulatedModule>(options);
        module->setRetryDelay(100ms);
        QObject::connect(module.get(), &SimulatedModule::commandHandled,
                         [this](const QByteArray &command, const QByteArray &) { commands.push_back(command); });
        if (beforeStart)
            beforeStart(*module);
        module->start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return ioEnabled() && !commands.empty(); }, 10'000));
        return port;
    }

    void poll(int intervalMs)
    {
        edit("ed_interval")->setText(QString::number(intervalMs));
        for (const char *name : {"cb_output_polling", "cb_input_polling", "cb_counter_polling"})
            control<QCheckBox>(name)->setChecked(true);
    }

    bool windowShowsModule() const
    {
        for (int n = 0; n < 12; ++n) {
            if (box("cb_output", n)->isChecked() != bool(module->outputs() & (1u << n))
                || box("cb_input", n)->isChecked() != bool(module->inputs() & (1u << n))
                || counter(n)->text() != QString::number(module->counter(n)))
                return false;
        }
        return true;
    }

    std::vector<QByteArray> commands;
    std::unique_ptr<SimulatedModule> module;
    IsolatedLoopback m_loopback;
};

using DeadModuleTest = cases::Test<DeadLinkCase, DeadLinkTest>;

TEST_P(DeadModuleTest, IsNoticedWithinTenSecondsAndTheReturningModuleIsServed)
{
    const DeadLinkCase &c = GetParam();
    const quint16 port = serveModule();
    if (c.pollingMs > 0) {
        poll(c.pollingMs);
        const std::size_t before = commands.size();
        ASSERT_TRUE(QTest::qWaitFor([&] { return commands.size() >= before + 6; }, 20'000));
    } else {
        // Long enough idle that the link's keepalive is already at work.
        QTest::qWait(3000);
    }

    ASSERT_TRUE(m_loopback.dropPort(port));
    QElapsedTimer clock;
    clock.start();
    if (c.clickAfterMs >= 0) {
        QTest::qWait(c.clickAfterMs);
        ASSERT_TRUE(ioEnabled()) << "noticed before the click: the case tries nothing";
        QTest::mouseClick(button("bt_outputs_read"), Qt::LeftButton);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == "Listening"; }, kNoticeWithinMs - int(clock.elapsed())))
        << "the dead link was not noticed within " << kNoticeWithinMs << " ms";
    std::printf("dead link (%s) noticed by the window after %.1f s\n", c.name, clock.elapsed() / 1000.0);
    EXPECT_FALSE(ioEnabled());
    ASSERT_TRUE(waitForBoxes(1));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Asynchroner Socket-Fehler %1.").arg(ETIMEDOUT));

    // Power back: the module boots and connects afresh, and is served at once.
    ASSERT_TRUE(m_loopback.restore());
    module->stop();
    const std::size_t handledBefore = commands.size();
    int connects = 0;
    QObject::connect(module.get(), &SimulatedModule::connected, [&] { ++connects; });
    module->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ioEnabled() && commands.size() > handledBefore; }, 10'000));
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
    EXPECT_EQ(boxes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Links, DeadModuleTest,
                         testing::Values(DeadLinkCase{{"Idle"}, 0, -1}, DeadLinkCase{{"Polled250ms"}, 250, -1},
                                         DeadLinkCase{{"Polled5000ms"}, 5000, -1},
                                         DeadLinkCase{{"ClickAfterDeath"}, 0, 4500}),
                         cases::byName);

// A network that loses everything for two seconds and then recovers is no
// dead module: the link stays, and what was asked meanwhile arrives, in order.
TEST_F(DeadLinkTest, ShortOutageKeepsTheLinkAndTheCommandsInOrder)
{
    const quint16 port = serveModule();
    const auto clickCounter = [this](int n) {
        QTest::mouseClick(button(QStringLiteral("bt_counter_read%1").arg(n)), Qt::LeftButton);
    };
    clickCounter(0);
    ASSERT_TRUE(m_loopback.dropPort(port));
    for (int n = 1; n <= 10; ++n) {
        clickCounter(n);
        QTest::qWait(200);
    }
    ASSERT_TRUE(m_loopback.restore());
    clickCounter(11);

    // Well past the time a dead link is noticed in.
    QElapsedTimer clock;
    clock.start();
    // Nothing should end the wait: the link must stay all along.
    (void)QTest::qWaitFor([&] { return status() != "Connected to 127.0.0.1"; }, kNoticeWithinMs);
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
    EXPECT_TRUE(boxes.empty());

    // As the module saw them, the password field shown as the simulator shows it.
    std::vector<QByteArray> expected{"GET /output?PW=***&"};
    for (int n = 0; n < 12; ++n)
        expected.push_back("GET /counter" + QByteArray::number(n) + "?PW=***&");
    EXPECT_EQ(commands, expected);
}

// A small stack writes each reply in pieces, and a poor network loses some of
// them, to be sent again well after the reply's first piece has arrived.
// Polled while the link keeps losing everything for a second at a time, the
// window never shows anything but the module's state, not even for a moment.
TEST_F(DeadLinkTest, FlakyNetworkNeverShowsAWrongState)
{
    const quint16 port = serveModule([](SimulatedModule &m) {
        m.setOutputs(0x0A5);
        m.setInputs(0x50A);
        for (int n = 0; n < 12; ++n)
            m.setCounter(n, quint32(1000 + n));
        m.setSplit(6, 20ms);
    });
    poll(300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowShowsModule(); }, 10'000));

    int wrong = 0;
    int updates = 0;
    for (int n = 0; n < 12; ++n) {
        for (QCheckBox *checkBox : {box("cb_output", n), box("cb_input", n)})
            QObject::connect(checkBox, &QCheckBox::toggled, [&] { ++updates, wrong += !windowShowsModule(); });
        QObject::connect(counter(n), &QLineEdit::textChanged, [&] { ++updates, wrong += !windowShowsModule(); });
    }
    // Pieces are on the way all the time, so every loss catches replies
    // half-received; what it holds back comes a second or more later.
    for (int cycle = 0; cycle < 4; ++cycle) {
        ASSERT_TRUE(m_loopback.dropPort(port));
        QTest::qWait(1200);
        ASSERT_TRUE(m_loopback.restore());
        QTest::qWait(1500);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowShowsModule(); }, 10'000));

    EXPECT_EQ(wrong, 0) << "of " << updates << " changes";
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
    EXPECT_TRUE(boxes.empty());
}

} // namespace
