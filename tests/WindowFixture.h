#pragma once

#include "ErrorReporter.h"
#include "FakeModule.h"
#include "ModuleServer.h"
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

struct ShownBox
{
    ErrorReporter::Box box;
    QString title;
    QString text;
};

// The console's window, shown offscreen, with its boxes recorded instead of
// shown and helpers to reach its controls by name.
class WindowFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        ErrorReporter::instance().setPresenter([this](ErrorReporter::Box box, const QString &title, const QString &text) {
            boxes.push_back({box, title, text});
        });
        form = std::make_unique<Tmirad_ascii_server>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void TearDown() override
    {
        form.reset();
        ErrorReporter::instance().setPresenter({});
    }

    template<typename Widget>
    Widget *control(const QString &name) const
    {
        auto *widget = form->findChild<Widget *>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    QCheckBox *box(const char *table, int n) const { return control<QCheckBox>(QString(table) + QString::number(n)); }
    QLineEdit *edit(const QString &name) const { return control<QLineEdit>(name); }
    QPushButton *button(const QString &name) const { return control<QPushButton>(name); }
    QLineEdit *counter(int n) const { return edit(QStringLiteral("ed_counter%1").arg(n)); }
    devicelink::ModuleServer *server() const { return control<devicelink::ModuleServer>("ServerSocket1"); }
    QTimer *pollingTimer() const { return control<QTimer>("timer_polling"); }
    QString status() const { return form->statusBar()->currentMessage(); }
    bool ioEnabled() const { return control<QGroupBox>("gb_io")->isEnabled(); }

    // Listens on the port text given; returns the port actually listened on.
    quint16 listenOn(const QString &portText)
    {
        edit("ed_port")->setText(portText);
        QTest::mouseClick(button("bt_listen"), Qt::LeftButton);
        return server()->listeningPort();
    }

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

    // Waits for the error boxes queued by the handlers that have run.
    bool waitForBoxes(std::size_t count)
    {
        return QTest::qWaitFor([&] { return boxes.size() >= count; }, FakeModule::kTimeoutMs);
    }

    std::unique_ptr<Tmirad_ascii_server> form;
    std::vector<ShownBox> boxes;
};
