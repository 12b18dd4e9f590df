#pragma once

#include "CommandLine.h"
#include "ConsoleStart.h"
#include "ErrorReporter.h"
#include "Unit1.h"
#include "Wait.h"

#include <QFile>
#include <QLineEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

// The console started as the program starts it, its settings kept in a file
// of a scratch folder of the test's own, its data folder (where its history
// goes without a log) in another, its error boxes recorded instead of shown.
class SettingsConsole : public testing::Test
{
protected:
    static constexpr int kTimeoutMs = 5000;

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid() && m_data.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
        ErrorReporter::instance().setPresenter([this](ErrorReporter::Box box, const QString &, const QString &text) {
            boxes << text;
            boxKinds << box;
        });
    }

    void TearDown() override
    {
        console.reset();
        ErrorReporter::instance().setPresenter({});
    }

    // Starts the console with these options after the program's name, and
    // shows its window; the broker's password kept in this store, or none:
    // the desktop's keyring.
    void start(const QStringList &options = {}, std::unique_ptr<BrokerPasswordStore> passwords = {})
    {
        const CommandLine commandLine = parseCommandLine(QStringList{QStringLiteral("mirad-ascii-server")} + options);
        ASSERT_EQ(commandLine.action, CommandLine::Action::Run) << commandLine.text.toStdString();
        console = std::make_unique<ConsoleStart>(commandLine, settingsFile(), std::move(passwords));
        console->show();
        ASSERT_TRUE(waitUntil([this] { return window().windowHandle() && window().windowHandle()->isExposed(); },
                              kTimeoutMs));
    }

    // The operator closes the window and the program ends.
    void close()
    {
        window().close();
        console.reset();
    }

    // A port nothing listens on now, chosen by the system, as the command
    // line takes it (which refuses port 0).
    static QString freePort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return {};
        return QString::number(probe.serverPort());
    }

    Tmirad_ascii_server &window() const { return console->window(); }

    template<typename Widget>
    Widget *control(const QString &name) const
    {
        auto *widget = window().findChild<Widget *>(name);
        EXPECT_NE(widget, nullptr) << "the window has no " << name.toStdString();
        return widget;
    }

    QLineEdit *edit(const QString &name) const { return control<QLineEdit>(name); }

    QString settingsFile() const { return m_folder.filePath(QStringLiteral("console.conf")); }
    QString folder() const { return m_folder.path(); }

    QByteArray written() const
    {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void write(const QByteArray &contents) const
    {
        QFile file(settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

    std::unique_ptr<ConsoleStart> console;
    // The texts of the boxes shown, and beside them their kinds.
    QStringList boxes;
    QList<ErrorReporter::Box> boxKinds;

private:
    QTemporaryDir m_folder;
    QTemporaryDir m_data;
};
