#pragma once

#include "AuditLog.h"
#include "LinkStatistics.h"
#include "RefusedClients.h"
#include "TrafficRecord.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <string_view>

class LinkHealthField;
class QMainWindow;
class QToolButton;
class TrafficView;

namespace devicelink {
class ModuleConnection;
class ModuleServer;
} // namespace devicelink

// What the console's window has for watching its link: the traffic record,
// the traffic view (opened from a button at the right end of the status bar
// or by Ctrl+T), and the link's health in the status bar beside the status
// text, which it leaves alone.
//
// The window hands it each command it sends and tells it which client it
// serves as the module and which it turns away; the module connection's own
// signals then bring its reads and its end, the server's its listening, and
// the error reporter the boxes' texts.
class LinkMonitor : public QObject
{
    Q_OBJECT

public:
    // The password as the window holds it now: the module may echo it back.
    using PasswordSource = std::function<std::string()>;

    LinkMonitor(QMainWindow &window, devicelink::ModuleServer &server, PasswordSource password);
    ~LinkMonitor() override;

    // A command as it went out, the password it was built with, and whether
    // the polling timer sent it. The password is cut out at once.
    void commandSent(std::string_view command, std::string_view password, bool fromPolling);
    // The window serves this connection as the module.
    void moduleConnected(devicelink::ModuleConnection &connection);
    // The window turns this client away, as a module is served already; it
    // is still open. Summed up with the others from its address (see
    // RefusedClients), as are the clients the server refuses.
    void clientTurnedAway(const devicelink::ModuleConnection &connection);
    // Stop Listen drops the module without a signal from the server. What
    // was summed up of the clients refused is written first.
    void stoppedListening();

    void showTrafficView();

    // Every line of the record also goes into a file a day in this folder
    // from now on (see AuditLog); an empty folder stops that.
    void setLogFolder(const QString &folder);

    TrafficRecord &record() { return m_record; }
    const LinkStatistics &statistics() const { return m_statistics; }

private:
    void received(const std::string &bytes);
    void onListening();
    void onModuleFailed(int errorNumber);
    void onCommandsNotSent(int count);

    QMainWindow &m_window;
    devicelink::ModuleServer &m_server;
    PasswordSource m_password;
    TrafficRecord m_record;
    // Both fed through the record's listeners from its first line, whether
    // the view is open or not; declared after the record, so they go first.
    AuditLog m_auditLog;
    LinkStatistics m_statistics;
    // Writes into the record: declared after it and the log, so it goes first.
    RefusedClients m_refused;
    LinkHealthField *m_health = nullptr;
    QToolButton *m_openView = nullptr;
    // Made when first opened; the window owns it.
    QPointer<TrafficView> m_view;
};
