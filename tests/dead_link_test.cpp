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
#include <cstdio>

namespace {

using namespace std::chrono_literals;

struct DeadLinkCase : cases::Named
{
    bool polling;
};

class DeadLinkTest : public cases::Test<DeadLinkCase, WindowFixture>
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

    int commandsHandled = 0;
    std::unique_ptr<SimulatedModule> module;
    IsolatedLoopback m_loopback;
};

TEST_P(DeadLinkTest, IsNoticedAndTheReturningModuleIsServed)
{
    const quint16 port = listenOn("0");
    ASSERT_NE(port, 0);
    SimulatedModuleOptions options;
    options.port = port;
    options.quiet = true;
    module = std::make_unique<SimulatedModule>(options);
    module->setRetryDelay(100ms);
    QObject::connect(module.get(), &SimulatedModule::commandHandled, [this] { ++commandsHandled; });
    module->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ioEnabled() && commandsHandled >= 1; }, 10'000));

    if (GetParam().polling) {
        edit("ed_interval")->setText("250");
        for (const char *name : {"cb_output_polling", "cb_input_polling", "cb_counter_polling"})
            control<QCheckBox>(name)->setChecked(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return commandsHandled >= 10; }, 10'000));
    } else {
        // Long enough idle that the link's keepalive is already at work.
        QTest::qWait(3000);
    }

    ASSERT_TRUE(m_loopback.dropPort(port));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == "Listening"; }, 30'000)) << "the dead link stays 'connected'";
    std::printf("dead link (%s) noticed after %.1f s\n", GetParam().name, clock.elapsed() / 1000.0);
    EXPECT_FALSE(ioEnabled());
    ASSERT_TRUE(waitForBoxes(1));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Asynchroner Socket-Fehler %1.").arg(ETIMEDOUT));

    // Power back: the module boots and connects afresh, and is served at once.
    ASSERT_TRUE(m_loopback.restore());
    module->stop();
    const int handledBefore = commandsHandled;
    int connects = 0;
    QObject::connect(module.get(), &SimulatedModule::connected, [&] { ++connects; });
    module->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ioEnabled() && commandsHandled > handledBefore; }, 10'000));
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
    EXPECT_EQ(boxes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Links, DeadLinkTest,
                         testing::Values(DeadLinkCase{"Idle", false}, DeadLinkCase{"Polled", true}),
                         cases::byName);

} // namespace
