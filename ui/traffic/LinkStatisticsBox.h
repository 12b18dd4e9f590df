#pragma once

#include <QGroupBox>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

class LinkStatistics;
class MqttClient;
class QLabel;
class QPushButton;
class QTimer;

// The link statistics as rows of figures, each a stock label, with Reset.
// The figures are shown as the box opens and then once a second while it is
// shown, not with every line: a label whose text changes has the window laid
// out again, and the reply times take sorting a minute of them. Reply times
// older than a minute so leave with no new line.
//
// A last row names the MQTT broker the session is bridged to, the state of
// the link in words, and the messages published and dropped; the broker set
// and "stopped" while it is not bridged (the console does not listen); "off"
// without one. The state shows as soon as it changes.
class LinkStatisticsBox : public QGroupBox
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kInterval{1000};

    // Milliseconds on the clock the lines' elapsed times come from.
    using Clock = std::function<qint64()>;

    LinkStatisticsBox(LinkStatistics &statistics, Clock clock, QWidget *parent = nullptr);

    // The figures as they stand now.
    void showFigures();
    // The broker set ("host:port"; empty: MQTT off) and its link to show,
    // null while not bridged. The client may go: the row then says stopped.
    void watchBroker(const QString &broker, const MqttClient *client);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void reset();
    void showBroker();

    LinkStatistics &m_statistics;
    Clock m_clock;
    QLabel *m_commandsSent = nullptr;
    QLabel *m_repliesRead = nullptr;
    QLabel *m_moduleConnections = nullptr;
    QLabel *m_waitingNow = nullptr;
    QLabel *m_leftUnanswered = nullptr;
    QLabel *m_deadLinks = nullptr;
    QLabel *m_replyTime = nullptr;
    QLabel *m_broker = nullptr;
    QString m_brokerSet;
    QPointer<const MqttClient> m_client;
    QMetaObject::Connection m_clientState;
    QPushButton *m_reset = nullptr;
    QTimer *m_timer = nullptr;
};
