#pragma once

#include "ModuleSession.h"
#include "StandardStreams.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

#include <memory>
#include <string>

struct GatewayModuleOptions;
class MqttBridge;
struct MqttOptions;
class OpenFilesShortage;
class ProblemLines;
class StreamWriter;
struct MqttLinkState;
class WatchFeed;

namespace devicelink {
struct ListenSocket;
struct ListenSockets;
}
namespace history {
class HistoryRecorder;
class HistoryStore;
}

// One module the gateway serves: its session, bound to its options as the
// window binds one to its controls. What the window shows in a box goes to
// standard error as one line and into the record, so the audit log has it,
// a flood summed up per kind of failure (ProblemLines); the module goes on
// being served; with --watch, what happens
// goes to standard output as JSON lines (WatchFeed), named by the module's
// name when it has one, as its lines on standard error are.
//
// With a broker the session is also bridged to MQTT (MqttBridge) over a
// link of its own, whose last will marks this module's P/status "offline":
// the broker keeps one will for each link. Each change of that link's state
// is one line on standard error (a retry that fails as the one before did
// is not a change) and, with --watch, an "mqtt" line.
//
// Nothing here reaches another module's session: a module that floods,
// hangs or leaves touches its own link, record and log alone.
class GatewayModule : public QObject
{
    Q_OBJECT

public:
    // mqtt: the broker's options, MQTT off without a broker; mqttPassword:
    // the broker's. watch: where standard output's JSON lines go, or
    // nullptr.
    GatewayModule(const GatewayModuleOptions &options, std::string password, const MqttOptions &mqtt,
                  std::string mqttPassword, StreamWriter *watch, QObject *parent = nullptr);
    ~GatewayModule() override;

    // The socket of those handed over that is this module's: the one named
    // as the module, or for an unnamed module the one named
    // unnamedSocket, or a single one of any name. nullptr: none.
    const devicelink::ListenSocket *socketAmong(const devicelink::ListenSockets &handed,
                                                const std::string &unnamedSocket) const;
    // Opens the audit log in the options' folder, if any. Empty when it is
    // written, else why not, in one line: a gateway does not run without
    // the record it was asked to keep.
    std::string openLog();
    // Listens on the socket handed over for it (socketAmong()), through a
    // descriptor of its own for it, so that the one handed over stays open
    // for a module made anew on a reload; or on the options' port when none
    // are handed over, and starts the MQTT bridge,
    // if any; once listening, says so on standard error. Empty when
    // listening, else why not, in one line. retryBusyPort: a port another
    // program holds is tried again, as the broker is, after
    // MqttClient::kFirstRetryDelay, doubling up to kLongestRetryDelay, in
    // silence, until it is free (isRetrying() meanwhile).
    std::string start(const devicelink::ListenSockets &handed, const std::string &unnamedSocket,
                      bool retryBusyPort = false);
    bool isRetrying() const { return m_retry.isActive(); }
    // Closes the module's link and stops listening; the record and the log
    // get their closing lines. The MQTT bridge then publishes "offline"
    // and leaves the broker, waiting for it until the deadline at most.
    void stop(QDeadlineTimer deadline);

    // Where running out of descriptors is told, for every module together,
    // in place of this module's own lines; none: told as any failure.
    void setOpenFilesShortage(OpenFilesShortage *shortage) { m_shortage = shortage; }
    // start() failed for want of a descriptor, and the shortage was told.
    bool listenWasShortOfDescriptors() const { return m_listenShort; }

    // Records the session's history into the store (each row named by the
    // module's name), with the counters' totals as the session keeps them,
    // from now on; nullptr: into none. The store outlives the recording.
    void recordHistory(history::HistoryStore *store);
    // Keeps the session's counter totals in this folder, in a file of the
    // module's own (TotalsFile::fileName), going on from what it holds; to be
    // called before the module is served. A file that cannot be kept is one
    // line on standard error, and the totals hold for this run only.
    void keepTotalsIn(const QString &folder);

    // It was made from exactly these, so a reload of the settings keeps it.
    bool runsAs(const GatewayModuleOptions &options, const std::string &password, const MqttOptions &mqtt,
                const std::string &mqttPassword) const;

    const QString &name() const { return m_name; }
    // The Modbus unit id it answers at; 0: none.
    int modbusUnit() const { return m_modbusUnit; }
    ModuleSession &session() { return m_session; }

signals:
    // Standard output can no longer be written: no more watch lines from
    // this module. errorNumber: what the write failed with.
    void watchStopped(int errorNumber);

private:
    void report(const SessionFailure &failure);
    // The text, told where an error box's would be; returned for the caller.
    std::string fail(const std::string &text);
    void startMqtt();
    void retryListening();
    // The socket error, with the port it was for.
    std::string listenProblem(const std::exception &error) const;
    void onMqttNews(const MqttLinkState &state, const std::string &line);
    // "module NAME: " for a named module, else nothing.
    std::string tag() const;
    // "module NAME" for a named module, else nothing.
    std::string who() const;

    // What it was made from, for runsAs().
    std::unique_ptr<const GatewayModuleOptions> m_options;
    QString m_name;
    std::string m_password;
    ModuleSession m_session;
    std::unique_ptr<WatchFeed> m_watch;
    std::unique_ptr<ProblemLines> m_problems;
    int m_port = 0;
    int m_modbusUnit = 0;
    QString m_logFolder;
    // Tries a busy port again; the delay of the next try.
    QTimer m_retry;
    std::chrono::seconds m_retryDelay{};
    OpenFilesShortage *m_shortage = nullptr;
    bool m_listenShort = false;

    // The bridge's options until start() knows the port for the default
    // prefix, and for runsAs().
    std::unique_ptr<const MqttOptions> m_mqtt;
    std::string m_mqttPassword;
    std::unique_ptr<MqttBridge> m_bridge;
    std::unique_ptr<history::HistoryRecorder> m_recorder;
};
