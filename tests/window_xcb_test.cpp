// The window on a real X server, as on an operator's desktop. What the
// offscreen platform cannot show: a new window's first paint takes
// descriptors of its own (the backing store's shared memory), and without
// one it waits for the X server for good.
#include "DescriptorExhaustion.h"
#include "ErrorReporter.h"
#include "RawClient.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>

#include <cerrno>
#include <cstring>

namespace {

class XcbWindowTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs on an X server with the xcb platform (xvfb-run), not on "
                         << QGuiApplication::platformName().toStdString();
        WindowFixture::SetUp();
        // Real boxes, painted by the X server: that is what froze.
        ErrorReporter::instance().setPresenter({});
        // Every box that opens is noted and closed, as an operator would.
        QObject::connect(&m_closer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shownTexts.push_back(box->text());
                box->accept();
            }
        });
        m_closer.start(50);
    }

    void TearDown() override
    {
        m_closer.stop();
        WindowFixture::TearDown();
    }

    QStringList shownTexts;

private:
    QTimer m_closer;
};

// Descriptors run out while a module connects: the console keeps handling
// events (here its own timer and the closing of a box), opens no box until
// descriptors are back, then says what happened once and serves the module.
TEST_F(XcbWindowTest, NoBoxOpensWhileDescriptorsAreOutAndTheWindowStaysAlive)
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
    int ticks = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(20);
    {
        DescriptorExhaustion exhaustion;
        ASSERT_TRUE(module.connectTo(port)); // completes in the backlog
        QTest::qWait(1500);
        EXPECT_GT(ticks, 20) << "the event loop stalled";
        EXPECT_TRUE(shownTexts.isEmpty());
        EXPECT_EQ(status(), "Listening");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shownTexts.isEmpty() && ioEnabled(); }, 10'000));
    EXPECT_EQ(shownTexts, QStringList{QStringLiteral("Windows-Socket-Fehler: %1 (%2), auf API 'accept'")
                                          .arg(QString::fromLocal8Bit(std::strerror(EMFILE)))
                                          .arg(EMFILE)});
    EXPECT_EQ(status(), "Connected to 127.0.0.1");
    QByteArray greeting;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (greeting += module.readAvailable()) == "GET /output?PW=&"; }, 5000));
}

} // namespace
