#pragma once

#include "AuditLog.h"
#include "TrafficRecord.h"

#include <QObject>
#include <QPointer>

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
// The window hands it each command it sends. The reads and the link's events
// come from the server's signals, the boxes' texts from the
// error reporter. Create it before the window connects its own handlers to
// the server, so that a client the window turns away is seen before it goes.
class LinkMonitor : public QObject
{
    Q_OBJECT

public:
    LinkMonitor(QMainWindow &window, devicelink::ModuleServer &server);
    ~LinkMonitor() override;

    // A command as it went out, the password it was built with, and whether
    // the polling timer sent it. The password is cut out at once.
    void commandSent(std::string_view command, std::string_view password, bool fromPolling);
    // Stop Listen drops the module without a signal from the server.
    void stoppedListening();

    void showTrafficView();

    // Every line of the record also goes into a file a day in this folder
    // from now on (see AuditLog); an empty folder stops that.
    void setLogFolder(const QString &folder);

    TrafficRecord &record() { return m_record; }

private:
    void connectServer();
    void received(std::string_view bytes);
    void onListening();
    void onClientConnected(devicelink::ModuleConnection *connection);
    void onClientDisconnected(devicelink::ModuleConnection *connection);
    void onClientError(devicelink::ModuleConnection *connection, int errorNumber);
    bool isModule(const devicelink::ModuleConnection *connection) const;

    QMainWindow &m_window;
    devicelink::ModuleServer &m_server;
    TrafficRecord m_record;
    // Fed through the record's hook; declared after the record, so it goes first.
    AuditLog m_auditLog;
    LinkHealthField *m_health = nullptr;
    QToolButton *m_openView = nullptr;
    // Made when first opened; the window owns it.
    QPointer<TrafficView> m_view;
};
