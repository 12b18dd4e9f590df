// Where the console keeps its module's history, as the program starts it:
// beside its audit log, else in its own data folder, or where Settings
// says; and a file it cannot keep, told in one box while the console goes on.

#include "ConsoleHistory.h"
#include "ConsoleSettings.h"
#include "FakeModule.h"
#include "HistoryButton.h"
#include "HistoryWindow.h"
#include "HistoryReader.h"
#include "HistoryStore.h"
#include "SettingsConsole.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class ConsoleHistoryTest : public SettingsConsole
{
protected:
    // Until the history's file is there and open.
    bool waitForHistory(const QString &file)
    {
        return waitUntil([&] { return console->history().store() && QFileInfo::exists(file); }, kTimeoutMs);
    }

    // The window's module comes: its first reply read, its inputs too.
    void serveAModule()
    {
        const QString port = freePort();
        edit("ed_port")->setText(port);
        control<QPushButton>("bt_listen")->click();
        ASSERT_TRUE(m_module.connectTo(port.toUShort()));
        ASSERT_TRUE(m_module.expect("GET /output?PW=&"));
        m_module.send("output;0001\r");
        m_module.send("input;0002\r");
    }

    FakeModule m_module;
    QString m_seen;
};

TEST_F(ConsoleHistoryTest, WithoutALogGoesIntoTheDataFolder)
{
    start();
    const QString file = QDir(ConsoleHistory::dataFolder()).filePath("history.sqlite");
    EXPECT_TRUE(file.startsWith(qEnvironmentVariable("XDG_DATA_HOME") + u'/')) << file.toStdString();
    ASSERT_TRUE(waitForHistory(file)) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(console->history().file(), file);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
}

// What the module says is in the file, the console's one module unnamed;
// read while the console writes.
TEST_F(ConsoleHistoryTest, BesideTheLogRecordsTheWindowsModule)
{
    QDir(folder()).mkdir("log");
    const QString log = QDir(folder()).filePath("log");
    start({"--log", log});
    const QString file = QDir(log).filePath("history.sqlite");
    ASSERT_TRUE(waitForHistory(file)) << boxes.join(u'\n').toStdString();
    serveAModule();
    ASSERT_TRUE(waitUntil(
        [&] {
            QString why;
            const auto reader = history::HistoryReader::open(file, &why);
            if (!reader || !reader->modules().contains(QString()))
                return false;
            int changes = 0;
            bool input1 = false;
            reader->forEachChange(QStringLiteral(""), 0, QDateTime::currentMSecsSinceEpoch() + 1000,
                                  [&](const history::HistoryReader::Change &change) {
                                      ++changes;
                                      input1 |= change.known && change.value == 1
                                                && change.slot == history::slot(protocol::Group::Input, 1);
                                      return true;
                                  });
            m_seen = QStringLiteral("%1 changes, modules %2").arg(changes).arg(reader->modules().join(u','));
            return input1 && changes >= 24;
        },
        kTimeoutMs))
        << m_seen.toStdString() << " " << boxes.join(u'\n').toStdString();
    // The counters' totals go on beside the log, across runs.
    m_module.send("counter3;17\r");
    QFile totals(QDir(log).filePath("counter-totals.json"));
    ASSERT_TRUE(waitUntil([&] { return totals.exists(); }, kTimeoutMs));
    close();
    ASSERT_TRUE(totals.open(QIODevice::ReadOnly));
    EXPECT_TRUE(totals.readAll().contains(R"({"channel":3,"last":"17","total":"17"})"));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
}

// The file Settings names wins; naming another moves the history there.
TEST_F(ConsoleHistoryTest, WhereSettingsSayAndThenElsewhere)
{
    const QString named = QDir(folder()).filePath("named.sqlite");
    write("[history]\nfile=" + named.toUtf8() + "\n");
    start();
    ASSERT_TRUE(waitForHistory(named)) << boxes.join(u'\n').toStdString();
    window().history().showHistoryWindow();
    ASSERT_NE(window().history().historyWindow(), nullptr);
    EXPECT_EQ(window().history().historyWindow()->historyFile(), named);

    const QString moved = QDir(folder()).filePath("moved.sqlite");
    ConsoleOptions options = console->settings().options();
    options.historyFile = moved;
    console->settings().setOptions(options);
    ASSERT_TRUE(waitForHistory(moved)) << boxes.join(u'\n').toStdString();
    EXPECT_EQ(console->history().file(), moved);
    // The History window shows the file written now.
    window().history().showHistoryWindow();
    ASSERT_NE(window().history().historyWindow(), nullptr);
    EXPECT_EQ(window().history().historyWindow()->historyFile(), moved);
    EXPECT_TRUE(written().contains("moved.sqlite")) << written().toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
}

// A file others may write is refused, in one box naming it; the console
// serves its module on without a history.
// A data folder that cannot be made (a user without a home; here a path
// through a file, which stops root too) is one box for the history and the
// totals both, and the console serves its module on.
TEST_F(ConsoleHistoryTest, ADataFolderItCannotMakeIsOneBoxAndTheConsoleGoesOn)
{
    const QString blocker = QDir(folder()).filePath("a-file");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + "/data"));
    start();
    ASSERT_TRUE(waitUntil([&] { return !boxes.isEmpty(); }, kTimeoutMs));
    serveAModule();
    EXPECT_TRUE(waitUntil([&] { return control<QWidget>("gb_io")->isEnabled(); }, kTimeoutMs));
    ASSERT_EQ(boxes.size(), 1) << boxes.join(u'\n').toStdString();
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Cannot make the folder \"%1/").arg(blocker)))
        << boxes[0].toStdString();
    EXPECT_EQ(console->history().store(), nullptr);
}

TEST_F(ConsoleHistoryTest, AFileItCannotKeepIsOneBoxAndTheConsoleGoesOn)
{
    const QString file = QDir(folder()).filePath("open.sqlite");
    {
        QFile open(file);
        ASSERT_TRUE(open.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
    write("[history]\nfile=" + file.toUtf8() + "\n");
    start();
    ASSERT_TRUE(waitUntil([&] { return !boxes.isEmpty(); }, kTimeoutMs));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Cannot keep the history in \"%1\": ").arg(file)))
        << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].endsWith(QStringLiteral(". The console goes on without it."))) << boxes[0].toStdString();
    EXPECT_EQ(console->history().store(), nullptr);
    serveAModule();
    EXPECT_TRUE(waitUntil([&] { return control<QWidget>("gb_io")->isEnabled(); }, kTimeoutMs));
    EXPECT_EQ(boxes.size(), 1) << boxes.join(u'\n').toStdString();
}

} // namespace
