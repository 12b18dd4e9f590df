#pragma once

#include "ModuleSession.h"

#include <QObject>

#include <cstdio>
#include <memory>
#include <string>

struct GatewayOptions;
class WatchFeed;

namespace devicelink {
struct ListenSockets;
}

// The module session without a window: bound to the gateway's options as
// the window binds it to its controls. What the window shows in a box goes
// to standard error as one line (and into the record, so the audit log has
// it too), and the gateway goes on serving; with --watch, what happens goes
// to standard output as JSON lines (WatchFeed).
class Gateway : public QObject
{
    Q_OBJECT

public:
    // The name each line on standard error begins with.
    static constexpr const char *kProgram = "mirad-ascii-gateway";
    // The socket the service manager hands over is taken by this name; a
    // single socket of any other name (systemd-socket-activate names none)
    // is taken too.
    static constexpr const char *kSocketName = "module";

    Gateway(const GatewayOptions &options, std::string password, QObject *parent = nullptr);
    ~Gateway() override;

    // Listens on the socket handed over, when there is one, else on the
    // options' port. Empty when listening, else why not, in one line.
    std::string start(const devicelink::ListenSockets &handed);

    // Closes the module's link and stops listening; the record and the log
    // get their closing lines.
    void stop();

    ModuleSession &session() { return m_session; }

private:
    void report(const SessionFailure &failure);
    // The text, told where an error box's would be; returned for the caller.
    std::string fail(const std::string &text);

    std::string m_password;
    ModuleSession m_session;
    std::unique_ptr<WatchFeed> m_watch;
    int m_port = 0;
};

// Writes "mirad-ascii-gateway: <text>" and a line end to standard error.
void printProblem(const std::string &text);
