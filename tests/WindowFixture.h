#pragma once

#include "ConsoleDriver.h"
#include "ErrorReporter.h"
#include "FakeModule.h"
#include "ModuleServer.h"
#include "ModuleSession.h"
#include "TrafficRecord.h"
#include "Unit1.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The console's window, shown offscreen, through the driver the benchmarks
// use too: its boxes recorded instead of shown, a missing control failing the
// test with the control's name, and helpers to reach the controls.
class WindowFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        m_driver = std::make_unique<ConsoleDriver>(
            [](const QString &name) { ADD_FAILURE() << "the window has no " << name.toStdString(); });
        form = &m_driver->form();
        ASSERT_TRUE(m_driver->show());
    }

    void TearDown() override
    {
        form = nullptr;
        m_driver.reset();
    }

    // The window goes, as when the operator closes it.
    void closeWindow()
    {
        form = nullptr;
        m_driver->closeWindow();
    }

    template<typename Widget>
    Widget *control(const QString &name) const
    {
        return m_driver->control<Widget>(name);
    }

    QCheckBox *box(const char *table, int n) const { return control<QCheckBox>(QString(table) + QString::number(n)); }
    QLineEdit *edit(const QString &name) const { return control<QLineEdit>(name); }
    QPushButton *button(const QString &name) const { return control<QPushButton>(name); }
    QLineEdit *counter(int n) const { return edit(QStringLiteral("ed_counter%1").arg(n)); }
    devicelink::ModuleServer *server() const { return m_driver->server(); }
    ModuleSession *session() const { return m_driver->session(); }
    QTimer *pollingTimer() const { return control<QTimer>("timer_polling"); }
    QString status() const { return form->statusBar()->currentMessage(); }
    bool ioEnabled() const { return control<QGroupBox>("gb_io")->isEnabled(); }

    // Listens on the port text given; returns the port actually listened on.
    quint16 listenOn(const QString &portText) { return m_driver->listenOn(portText); }

    // Listens on a free port and connects a module, taking the Read all
    // outputs that greets it.
    void connectModule(FakeModule &module)
    {
        const quint16 port = listenOn(QStringLiteral("0"));
        ASSERT_NE(port, 0);
        ASSERT_TRUE(module.connectTo(port));
        ASSERT_TRUE(module.expect("GET /output?PW=" + edit("ed_password")->text().toUtf8() + "&"));
        ASSERT_TRUE(QTest::qWaitFor([this] { return ioEnabled(); }, FakeModule::kTimeoutMs));
    }

    // Whether the traffic record holds a line with exactly this text.
    bool trafficShows(const QString &text) const
    {
        for (const auto &line : session()->record().lines())
            if (TrafficRecord::text(line) == text)
                return true;
        return false;
    }

    // Waits for the error boxes queued by the handlers that have run.
    bool waitForBoxes(std::size_t count)
    {
        return QTest::qWaitFor([&] { return boxes.size() >= count; }, FakeModule::kTimeoutMs);
    }

    Tmirad_ascii_server *form = nullptr; // null once the window is closed
    std::vector<ShownBox> &boxes = ConsoleDriver::boxes();

private:
    std::unique_ptr<ConsoleDriver> m_driver;
};
