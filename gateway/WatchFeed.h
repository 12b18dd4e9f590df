#pragma once

#include "WatchLines.h"

#include <QObject>
#include <QString>

class ModuleSession;
class StreamWriter;
struct ModuleState;
struct SessionFailure;
struct LinkEvent;

// What --watch shows, bound to the module session as the window's boxes
// are: a line for each link event (listening, a module connected or gone, a
// client refused, an error with the text an error box would show) and one
// for each channel whose value changed.
//
// The first reply after a module connects is reported whole, every channel
// it names, changed or not: a reader that starts watching, or a module that
// comes back with the values it had, still learns where each channel
// stands. Later replies report only what they changed.
//
// A line that cannot be written (the reader closed the pipe) stops the
// watching for good: nothing more is written, and stopped() says why; the
// session is not touched.
class WatchFeed : public QObject
{
    Q_OBJECT

public:
    // Writes to out, which stays the caller's; its failure (the reader
    // closed the pipe) stops the watching too, before a line finds it.
    WatchFeed(ModuleSession &session, StreamWriter *out, QObject *parent = nullptr);

    // Each line names the module: for a gateway of many.
    void setModuleName(const QString &name) { m_lines.setModuleName(name); }

    // An error of the gateway's own, outside the session (it cannot listen).
    void tellError(const QString &text);
    // The MQTT bridge's link to its broker came up or ended.
    void tellMqtt(const gateway::MqttEvent &event);

signals:
    // errorNumber: what writing the line failed with (EPIPE, say).
    void stopped(int errorNumber);

private:
    void onLinkEvent(const ::LinkEvent &event);
    void onFailed(const SessionFailure &failure);
    void onReplyDecoded(const ModuleState &named);
    void onStateChanged(const ModuleState &changed);
    // The address, of the module served when the error concerns it.
    void writeError(const QString &text, const QString &address);
    void writeChannels(const ModuleState &state);
    template<typename Event>
    void write(const Event &event);
    void stop(int errorNumber);

    gateway::WatchLines m_lines;
    bool m_watching = true;
    // The address of the module served, for its disconnected line.
    QString m_address;
    // The next reply is the first since the module connected.
    bool m_firstReply = false;
    // The reply just told was reported whole: its changes are in it already.
    bool m_replyReported = false;
};
