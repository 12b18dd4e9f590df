// The console's command line: what each option does to the run, and that a
// bad one ends the program with status 2 and one line naming it, before any
// window opens. The exit statuses come from the real program.
#include "CommandLine.h"
#include "FakeModule.h"
#include "QtPrinters.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Puts a program name in front, since parseCommandLine takes the whole argument list with the
// program first; without it the first option would stand in the name's place.
CommandLine parse(const QStringList &options)
{
    return parseCommandLine(QStringList{QStringLiteral("mirad-ascii-server")} + options);
}

TEST(CommandLineTest, WithoutOptionsTheRunIsAsAlways)
{
    const CommandLine commandLine = parse({});
    ASSERT_EQ(commandLine.action, CommandLine::Action::Run) << commandLine.text.toStdString();
    // Tests whether a value was given at all. An option given as empty text would count as given
    // here, and EachOtherOptionTakesEffect relies on that difference for --module-address and
    // --log.
    EXPECT_FALSE(commandLine.port || commandLine.interval || commandLine.moduleAddress || commandLine.logFolder);
    EXPECT_FALSE(commandLine.pollOutputs || commandLine.pollInputs || commandLine.pollCounters);
    EXPECT_FALSE(commandLine.listen || commandLine.noSettings);
}

// The accepted text is kept as typed, not turned into a number: "0x50" comes back as "0x50" and "
// 80" keeps its leading spaces.
TEST(CommandLineTest, PortAndIntervalTakeWhatTheirFieldsTakeWithinWhatWorks)
{
    // A row names the options and the text each field should then hold; an empty port or interval
    // means that option was not given.
    struct Taken
    {
        QStringList options;
        QString port;
        QString interval;
    };
    // The rows include the ends of each range: 1 and 65535 for a port, 0 and 2147483647, the
    // largest 32-bit signed integer, for an interval. Zero is taken as an interval but refused as
    // a port in the refusal table below. "--port=8080" covers name and value joined in one
    // argument.
    const std::vector<Taken> cases = {
        {{"--port", "5020"}, "5020", {}},
        {{"--port", "0x50"}, "0x50", {}},
        {{"--port", "$50"}, "$50", {}},
        {{"--port", "  80"}, "  80", {}},
        {{"--port", "+80"}, "+80", {}},
        {{"--port", "1"}, "1", {}},
        {{"--port", "65535"}, "65535", {}},
        {{"--port=8080"}, "8080", {}},
        {{"--interval", "0"}, {}, "0"},
        {{"--interval", "0x50"}, {}, "0x50"},
        {{"--interval", "2147483647"}, {}, "2147483647"},
    };
    for (const auto &[options, port, interval] : cases) {
        SCOPED_TRACE(options.join(' ').toStdString());
        const CommandLine commandLine = parse(options);
        ASSERT_EQ(commandLine.action, CommandLine::Action::Run) << commandLine.text.toStdString();
        // An option that was not given reads as an empty string here, which matches the empty
        // entry in its row.
        EXPECT_EQ(commandLine.port.value_or(QString()), port);
        EXPECT_EQ(commandLine.interval.value_or(QString()), interval);
    }
}

TEST(CommandLineTest, EachOtherOptionTakesEffect)
{
    // The folder has to exist while parsing, because --log refuses a path where there is no
    // folder.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    CommandLine all = parse({"--listen", "--poll", "outputs,inputs,counters", "--module-address", "192.168.0.10",
                             "--log", folder.path() + "/", "--no-settings"});
    ASSERT_EQ(all.action, CommandLine::Action::Run) << all.text.toStdString();
    EXPECT_TRUE(all.listen && all.noSettings && all.pollOutputs && all.pollInputs && all.pollCounters);
    EXPECT_EQ(all.moduleAddress, "192.168.0.10");
    // The option was given with a slash at the end; the folder is kept without it.
    EXPECT_EQ(all.logFolder, QDir::cleanPath(folder.path()));

    // The groups may come in any order, and one that is not named stays off.
    const CommandLine some = parse({"--poll", "counters,inputs"});
    EXPECT_TRUE(!some.pollOutputs && some.pollInputs && some.pollCounters);

    // Empty: any address, no log, for this run.
    const CommandLine empty = parse({"--module-address", "", "--log", ""});
    ASSERT_EQ(empty.action, CommandLine::Action::Run) << empty.text.toStdString();
    // An unset value does not equal "", so this also proves that the empty address was recorded as
    // given rather than dropped.
    EXPECT_EQ(empty.moduleAddress, "");
    EXPECT_EQ(empty.logFolder, "");

    // A relative folder is taken from where the console starts.
    const QString here = QDir::currentPath();
    // The current folder belongs to the whole test process, so it is put back straight after
    // parsing, before the result is checked. The result must therefore already be an absolute
    // path.
    QDir::setCurrent(folder.path());
    const CommandLine relative = parse({"--log", "."});
    QDir::setCurrent(here);
    EXPECT_EQ(relative.logFolder, QDir::cleanPath(folder.path()));
}

// The real program, run with a configuration folder of its own.
class ConsoleProgramTest : public testing::Test
{
protected:
    // The limit for each single wait, not for a whole test.
    static constexpr int kTimeoutMs = 10000;

    void SetUp() override { ASSERT_TRUE(m_config.isValid() && m_runtime.isValid()); }

    void TearDown() override
    {
        // Tests may return with the program still running, either by design or after a failed
        // assertion. It is ended here, before the folders it uses are removed.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kTimeoutMs);
        }
    }

    // A failed assertion in here returns only from this function, so the caller carries on and
    // fails at its own next wait.
    void startProgram(const QStringList &options, bool display = true)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed first so that a run without a display really has none, even when the tests are
        // started from a desktop session.
        for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(variable);
        // Settings and data share one scratch folder, so a single look at it shows whether the
        // program stored anything, and the user's own settings stay out of the test.
        environment.insert("XDG_CONFIG_HOME", m_config.path());
        // Its history, without a log, goes into its data folder.
        environment.insert("XDG_DATA_HOME", m_config.path());
        // As a desktop session has it; Qt warns on standard error without it.
        environment.insert("XDG_RUNTIME_DIR", m_runtime.path());
        if (display)
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        m_process.setProcessEnvironment(environment);
        m_process.start(CONSOLE_PROGRAM, options);
        ASSERT_TRUE(m_process.waitForStarted(kTimeoutMs));
    }

    // Runs the program to its end: exit status, standard output, standard error.
    std::tuple<int, QByteArray, QByteArray> run(const QStringList &options, bool display = true)
    {
        startProgram(options, display);
        if (!m_process.waitForFinished(kTimeoutMs)) {
            ADD_FAILURE() << "still running";
            return {-1, {}, {}};
        }
        // The exit code means something only after a normal exit; a crash is reported here instead
        // of passing as some status.
        EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
        return {m_process.exitCode(), m_process.readAllStandardOutput(), m_process.readAllStandardError()};
    }

    // The program's settings path below XDG_CONFIG_HOME. The "mirad" folder is not there in a
    // fresh scratch folder, so a test that writes the file creates it first.
    QString settingsFile() const { return m_config.filePath("mirad/mirad-ascii-server.conf"); }

    // Members are destroyed in reverse order, so the process goes before the two folders it works
    // in.
    QTemporaryDir m_config;
    QTemporaryDir m_runtime;
    QProcess m_process;
};

struct Refusal
{
    QStringList options;
    // Given without the leading program name and the final newline, which the comparison adds.
    QString line; // all the program says, on standard error
};

TEST_F(ConsoleProgramTest, ABadOptionEndsTheProgramWithStatusTwoAndOneLineNamingIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("a-file");
    // Opening for writing creates the file, and the temporary object closes it again at the end of
    // the statement. What matters is that the path exists and is not a folder.
    QFile(file).open(QIODevice::WriteOnly);

    // Numbers fail in two ways: 65536 fits an integer but is no port, while 2147483648 does not
    // fit a 32-bit signed integer and is called too large. So is 0x100000000, whose low 32 bits
    // are all zero, rather than being cut down to 0. Spaces are refused after a number though
    // taken before it. The newline inside "1\n2" is shown escaped, so the message stays on one
    // line.
    const std::vector<Refusal> cases = {
        {{"--port", "abc"}, "--port 'abc': not an integer"},
        {{"--port", ""}, "--port '': not an integer"},
        {{"--port", "2147483648"}, "--port '2147483648': too large for a port from 1 to 65535"},
        {{"--port", "0x100000000"}, "--port '0x100000000': too large for a port from 1 to 65535"},
        {{"--port", "80 "}, "--port '80 ': not an integer"},
        {{"--port", "0"}, "--port '0': not a port from 1 to 65535"},
        {{"--port", "-1"}, "--port '-1': not a port from 1 to 65535"},
        {{"--port", "65536"}, "--port '65536': not a port from 1 to 65535"},
        {{"--port", "99999"}, "--port '99999': not a port from 1 to 65535"},
        {{"--interval", "1.5"}, "--interval '1.5': not an integer"},
        {{"--interval", "-5"}, "--interval '-5': not a number of milliseconds from 0 up"},
        {{"--interval", "9999999999"}, "--interval '9999999999': too large for a number of milliseconds from 0 up"},
        {{"--interval", "1\n2"}, "--interval '1\\n2': not an integer"},
        {{"--poll", "outputs,relays"}, "--poll 'outputs,relays': 'relays' is none of outputs, inputs, counters"},
        {{"--poll", ""}, "--poll '': '' is none of outputs, inputs, counters"},
        {{"--poll", "Outputs"}, "--poll 'Outputs': 'Outputs' is none of outputs, inputs, counters"},
        {{"--module-address", "192.168.0"}, "--module-address '192.168.0': not an IPv4 address such as 192.168.0.10 (four numbers from 0 to 255, no leading zeros), nor empty for any address"},
        {{"--module-address", "192.168.000.1"},
         "--module-address '192.168.000.1': not an IPv4 address such as 192.168.0.10 (four numbers from 0 to 255, no leading zeros), nor empty for any address"},
        {{"--module-address", "module.local"},
         "--module-address 'module.local': not an IPv4 address such as 192.168.0.10 (four numbers from 0 to 255, no leading zeros), nor empty for any address"},
        {{"--log", "/no/such/folder"}, "--log '/no/such/folder': no such folder"},
        {{"--log", file}, "--log '" + file + "': not a folder"},
        {{"--frobnicate"}, "--frobnicate: unknown option (try --help)"},
        {{"-q"}, "-q: unknown option (try --help)"},
        {{"--port"}, "--port: needs a value (try --help)"},
        {{"--listen=yes"}, "--listen: takes no value (try --help)"},
        {{"stray"}, "unexpected argument 'stray' (try --help)"},
    };
    for (const auto &[options, line] : cases) {
        // In a terminal with no display as well.
        for (const bool display : {true, false}) {
            SCOPED_TRACE(options.join(' ').toStdString() + (display ? "" : ", no display"));
            // Without a display a Qt window program cannot start, so the same status and line in
            // both runs show that options are judged before the window system is needed.
            const auto [status, out, err] = run(options, display);
            EXPECT_EQ(status, 2);
            // Compared whole, so one extra line, such as a Qt warning, fails the case.
            EXPECT_EQ(err.toStdString(), "mirad-ascii-server: " + line.toStdString() + "\n");
            EXPECT_EQ(out.toStdString(), "");
        }
    }
    // Nothing started far enough to store anything.
    EXPECT_TRUE(QDir(m_config.path()).isEmpty());
}

TEST_F(ConsoleProgramTest, HelpListsEveryOptionAndVersionNamesTheProgram)
{
    // Asked from a terminal with no display: no window is needed for either.
    const auto [helpStatus, help, helpErr] = run({"--help"}, false);
    EXPECT_EQ(helpStatus, 0);
    EXPECT_EQ(helpErr.toStdString(), "");
    // Looks only for each option with its value's name, so the descriptions in the help can change
    // without breaking the test.
    for (const char *option : {"--port <port>", "--interval <ms>", "--listen", "--poll <groups>",
                               "--module-address <address>", "--log <folder>", "--no-settings", "--help",
                               "--version"})
        EXPECT_TRUE(help.contains(option)) << option << "\n" << help.toStdString();

    const auto [versionStatus, version, versionErr] = run({"--version"}, false);
    EXPECT_EQ(versionStatus, 0);
    EXPECT_EQ(version.toStdString(), "mirad-ascii-server " MIRAD_VERSION "\n");
    EXPECT_EQ(versionErr.toStdString(), "");
}

// Whether some socket of this machine listens on the TCP port, as the
// system lists them.
bool listeningOn(quint16 port)
{
    // This table lists IPv4 sockets only. Reading it makes no connection, so the program sees none
    // before the test's module connects.
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // The table writes a port as four upper-case hex digits after a colon: 5020 becomes ":139C"
    // and 80 becomes ":0050".
    const QByteArray local = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    table.readLine(); // the heading
    while (!table.atEnd()) {
        // Rows are padded with spaces, so they are simplified first to keep the columns in place:
        // 1 is the local address with its port, 3 the socket's state.
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // 0A: listening.
        if (fields.size() > 3 && fields[1].endsWith(local) && fields[3] == "0A")
            return true;
    }
    return false;
}

// A port nothing listens on now, chosen by the system.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    // The number is read while the probe still listens; the probe then closes as it goes out of
    // scope, which leaves the port for the program to take.
    return probe.serverPort();
}

TEST_F(ConsoleProgramTest, KeptPortListenAndPollTakeEffectAndTheOptionsAreNotStored)
{
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    // Kept where Qt keeps this program's settings: the XDG configuration folder.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFile()).path()));
    // Only the port is kept and the run below gives no --port, so a listener on this port proves
    // that the file was read.
    const QByteArray kept = "[connection]\nport=" + QByteArray::number(port) + "\n";
    {
        // The inner block closes the file, so its contents are on disk before the program starts.
        QFile file(settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kept);
    }

    startProgram({"--listen", "--poll", "inputs", "--interval", "20", "--module-address", "127.0.0.1"});
    FakeModule module;
    // Listening begins once the window shows.
    ASSERT_TRUE(waitUntil([&] { return listeningOn(port); }, kTimeoutMs));
    ASSERT_TRUE(module.connectTo(port));
    // Reading the outputs greets each new module and is not polling, so this request is expected
    // although only inputs are polled.
    ASSERT_TRUE(module.expect("GET /output?PW=&"));
    ASSERT_TRUE(module.expect("GET /input?PW=&"));
    // A second read shows that polling goes on; the 20 ms interval keeps the wait short.
    ASSERT_TRUE(module.expect("GET /input?PW=&"));
    EXPECT_FALSE(module.received().contains("/counter")) << module.received().toStdString();

    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Byte for byte what was written, so neither the options nor a default value was added by the
    // running program.
    EXPECT_EQ(file.readAll(), kept);
}

// The box tells of a kept module address the console cannot use, and the
// log records every box the console shows: the real program's box is read
// there.
TEST_F(ConsoleProgramTest, AKeptModuleAddressThatCannotBeUsedKeepsListenShutUnlessTheRunGivesOne)
{
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFile()).path()));
    // The second file lacks the closing bracket of its section. Its address would be usable, but a
    // file that cannot be parsed must not be taken as leaving the address open to any module.
    const std::pair<const char *, QByteArray> cases[] = {
        {"a host name", "[connection]\nmoduleAddress=module.local\n"},
        {"a file that cannot be parsed", "[connection\nmoduleAddress=127.0.0.1\n"},
    };
    for (const auto &[what, kept] : cases) {
        SCOPED_TRACE(what);
        {
            QFile file(settingsFile());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(kept);
        }
        // A new log folder for each case, so that lines logged in the first cannot satisfy the
        // waits of the second.
        QTemporaryDir log;
        ASSERT_TRUE(log.isValid());
        // Joins all files in the folder, so the test need not know the log's file name; each call
        // reads them afresh, as the program is still writing.
        const auto logged = [&log] {
            QByteArray all;
            for (const QFileInfo &entry : QDir(log.path()).entryInfoList(QDir::Files)) {
                QFile file(entry.filePath());
                if (file.open(QIODevice::ReadOnly))
                    all += file.readAll();
            }
            return all;
        };

        startProgram({"--listen", "--port", QString::number(port), "--log", log.path()});
        // Listen was pressed, and said no.
        ASSERT_TRUE(waitUntil([&] { return logged().contains("No module is served"); }, kTimeoutMs))
            << logged().toStdString();
        EXPECT_TRUE(logged().contains(("note   The settings file \"" + settingsFile() + "\"").toUtf8()))
            << logged().toStdString();
        // Meaningful only after the wait above: before the refusal is logged, a closed port could
        // just mean the program had not got that far.
        EXPECT_FALSE(listeningOn(port));
        m_process.kill();
        // The process object must have finished before it can start the second run.
        ASSERT_TRUE(m_process.waitForFinished(kTimeoutMs));

        // The same unusable file is still in place; the address given for this run takes its part,
        // and the module connects from that address.
        startProgram({"--listen", "--port", QString::number(port), "--module-address", "127.0.0.1"});
        FakeModule module;
        ASSERT_TRUE(waitUntil([&] { return listeningOn(port); }, kTimeoutMs));
        ASSERT_TRUE(module.connectTo(port));
        EXPECT_TRUE(module.expect("GET /output?PW=&"));
        m_process.kill();
        ASSERT_TRUE(m_process.waitForFinished(kTimeoutMs));

        QFile file(settingsFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Neither run repaired or rewrote the file, even the one that cannot be parsed.
        EXPECT_EQ(file.readAll(), kept);
    }
}

} // namespace
