#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class LinkHealthField;
class MqttClient;
class ModuleSession;
class QMainWindow;
class TrafficView;

// What the console's window shows of its link: the traffic view of the
// session's record (opened from a button at the right end of the status bar
// or by Ctrl+T), and the link's health in the status bar beside the status
// text, which it leaves alone. The error reporter's boxes go into the record.
class LinkMonitor : public QObject
{
    Q_OBJECT

public:
    LinkMonitor(QMainWindow &window, ModuleSession &session);
    ~LinkMonitor() override;

    void showTrafficView();
    // The MQTT broker set ("host:port"; empty: none) and its link the
    // traffic view's statistics show, now and once the view is made; null
    // while not bridged. Set it to null before the client goes.
    void watchBroker(const QString &broker, const MqttClient *client);

signals:
    // The traffic view is made, placed beside the console where the screen
    // has room; it shows next. The window owns it.
    void trafficViewMade(TrafficView *view);

private:
    QMainWindow &m_window;
    ModuleSession &m_session;
    LinkHealthField *m_health = nullptr;
    // Made when first opened; the window owns it.
    QPointer<TrafficView> m_view;
    QString m_brokerSet;
    const MqttClient *m_broker = nullptr;
};
