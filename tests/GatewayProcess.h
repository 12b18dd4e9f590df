#pragma once

// The gateway program as a child process, started as a service manager
// starts it: with a listening socket handed over at descriptor 3 (LISTEN_FDS,
// LISTEN_FDNAMES, and LISTEN_PID naming the gateway's own process), or
// through another program that execs it (systemd-socket-activate). Its
// standard output and error are pipes the test reads while the event loop
// runs, and may close.

#include "Wait.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

class GatewayProcess
{
public:
    static constexpr int kTimeoutMs = 10000;

    struct Start
    {
        std::vector<std::string> arguments;
        // Handed over at descriptor 3, named "module"; -1: none.
        int handedSocket = -1;
        // A program and its arguments that execs the gateway (given last).
        std::vector<std::string> through;
        // Handed over from descriptor 3 on, with these names, in this order
        // (in place of handedSocket).
        std::vector<std::pair<int, std::string>> namedSockets;
        // Added to the environment: "NAME=value".
        std::vector<std::string> environment;
    };

    GatewayProcess(const std::string &program, const Start &start)
    {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        m_out = out[0];
        m_err = err[0];
        ::fcntl(m_out, F_SETFL, O_NONBLOCK);
        ::fcntl(m_err, F_SETFL, O_NONBLOCK);

        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<std::pair<int, std::string>> handed = start.namedSockets;
        if (start.handedSocket >= 0)
            handed.emplace_back(start.handedSocket, "module");
        std::string names;
        for (std::size_t n = 0; n < handed.size(); ++n) {
            ::posix_spawn_file_actions_adddup2(&actions, handed[n].first, int(3 + n));
            names += (n ? ":" : "") + handed[n].second;
        }

        std::vector<std::string> environment;
        for (char **variable = environ; *variable; ++variable) {
            if (std::strncmp(*variable, "LISTEN_", 7) != 0)
                environment.emplace_back(*variable);
        }
        environment.insert(environment.end(), start.environment.begin(), start.environment.end());
        std::vector<std::string> command;
        if (!handed.empty()) {
            environment.emplace_back("LISTEN_FDS=" + std::to_string(handed.size()));
            environment.emplace_back("LISTEN_FDNAMES=" + names);
            // The shell's own process id is the gateway's once it execs.
            command = {"/bin/sh", "-c", "LISTEN_PID=$$; export LISTEN_PID; exec \"$0\" \"$@\""};
        }
        command.insert(command.end(), start.through.begin(), start.through.end());
        command.push_back(program);
        command.insert(command.end(), start.arguments.begin(), start.arguments.end());

        std::vector<char *> envp;
        for (std::string &variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<char *> argv;
        for (std::string &argument : command)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        // Signals as a service manager leaves them: at their defaults, none
        // blocked, whatever this process (Qt ignores SIGPIPE) set for itself.
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        sigset_t all;
        sigset_t none;
        ::sigfillset(&all);
        ::sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attributes, &all);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        const int spawned = ::posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
            m_pid = -1;
        }
    }

    ~GatewayProcess()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        for (int fd : {m_out, m_err}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    GatewayProcess(const GatewayProcess &) = delete;
    GatewayProcess &operator=(const GatewayProcess &) = delete;

    bool isRunning()
    {
        collect();
        return m_pid > 0 && !m_status;
    }

    void signal(int signalNumber) const { ::kill(m_pid, signalNumber); }
    pid_t pid() const { return m_pid; }

    // Until it has ended, running the event loop meanwhile.
    bool waitForExit(int timeoutMs = kTimeoutMs)
    {
        return waitUntil([this] { return !isRunning(); }, timeoutMs);
    }

    // Its exit status; none while it runs or when a signal ended it.
    std::optional<int> exitCode() const
    {
        if (!m_status || !WIFEXITED(*m_status))
            return std::nullopt;
        return WEXITSTATUS(*m_status);
    }

    // The signal that ended it, 0 for none.
    int endingSignal() const { return m_status && WIFSIGNALED(*m_status) ? WTERMSIG(*m_status) : 0; }

    // Its standard output ends here: the next write to it finds no reader.
    void closeOutput()
    {
        collect();
        ::close(m_out);
        m_out = -1;
    }

    // A reader that stops reading standard output (true) until told to
    // read again: the gateway's writes find the pipe full.
    void holdOutput(bool held) { m_outputHeld = held; }
    // The same for standard error: a journal or a terminal that stalls.
    void holdError(bool held) { m_errorHeld = held; }

    const QByteArray &output()
    {
        collect();
        return m_output;
    }

    // Standard error's lines so far, the last one whole or not.
    QStringList errorLines()
    {
        collect();
        return QString::fromUtf8(m_error).split(u'\n', Qt::SkipEmptyParts);
    }

    // Standard error's lines but those saying where a module listens, which
    // a gateway that starts well writes, one a module.
    QStringList problemLines()
    {
        QStringList lines = errorLines();
        lines.removeIf([](const QString &line) { return line.contains(QLatin1String(": listening on port ")); });
        return lines;
    }

    // Standard output's whole lines, each a JSON object (a line that is not
    // one fails the test).
    std::vector<QJsonObject> watchLines()
    {
        collect();
        std::vector<QJsonObject> lines;
        const qsizetype end = m_output.lastIndexOf('\n');
        for (const QByteArray &line : m_output.left(end + 1).split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            EXPECT_TRUE(error.error == QJsonParseError::NoError && document.isObject())
                << "not a JSON object: " << line.toStdString();
            lines.push_back(document.object());
        }
        return lines;
    }

    // Until a watch line satisfies the condition.
    bool waitForWatchLine(const std::function<bool(const QJsonObject &)> &condition, int timeoutMs = kTimeoutMs)
    {
        return waitUntil(
            [&] {
                for (const QJsonObject &line : watchLines()) {
                    if (condition(line))
                        return true;
                }
                return false;
            },
            timeoutMs);
    }

    bool waitForWatchLines(std::size_t count, int timeoutMs = kTimeoutMs)
    {
        return waitUntil([&] { return watchLines().size() >= count; }, timeoutMs);
    }

    bool waitForErrorLine(const QString &part, int timeoutMs = kTimeoutMs)
    {
        return waitUntil([&] { return errorLines().join(u'\n').contains(part); }, timeoutMs);
    }

private:
    void collect()
    {
        if (!m_outputHeld)
            drain(m_out, m_output);
        if (!m_errorHeld)
            drain(m_err, m_error);
        if (m_pid > 0 && !m_status) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = status;
                // What it wrote just before it ended.
                if (!m_outputHeld)
                    drain(m_out, m_output);
                if (!m_errorHeld)
                    drain(m_err, m_error);
            }
        }
    }

    static void drain(int fd, QByteArray &into)
    {
        if (fd < 0)
            return;
        char buffer[4096];
        ssize_t count;
        while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
            into.append(buffer, count);
    }

    pid_t m_pid = -1;
    std::optional<int> m_status;
    int m_out = -1;
    int m_err = -1;
    QByteArray m_output;
    QByteArray m_error;
    bool m_outputHeld = false;
    bool m_errorHeld = false;
};

// A file for the gateway to read (a password file, a settings file) in the
// test's folder, with these permissions; its path.
inline std::string writeGatewayFile(const QTemporaryDir &folder, const QString &name, const QByteArray &content,
                                    mode_t mode = 0600)
{
    const QString path = folder.filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(content);
    out.close();
    EXPECT_EQ(::chmod(path.toLocal8Bit().constData(), mode), 0);
    return path.toStdString();
}
