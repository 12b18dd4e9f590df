#pragma once

#include <QGroupBox>

#include <chrono>
#include <functional>

class LinkStatistics;
class QLabel;
class QPushButton;
class QTimer;

// The link statistics as a row of figures, each a stock label, with Reset.
// The counts are shown when asked (the traffic view asks with each batch of
// lines); the reply times, which take sorting a minute of them, once a second
// while the box is shown, so those older than a minute leave with no new line.
class LinkStatisticsBox : public QGroupBox
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kReplyTimesInterval{1000};

    // Milliseconds since the epoch, on the clock the lines' times come from.
    using Clock = std::function<qint64()>;

    LinkStatisticsBox(LinkStatistics &statistics, Clock clock, QWidget *parent = nullptr);

    void showCounts();
    // The counts and the reply times as they stand now.
    void showAll();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void reset();

    LinkStatistics &m_statistics;
    Clock m_clock;
    QLabel *m_commandsSent = nullptr;
    QLabel *m_repliesRead = nullptr;
    QLabel *m_moduleConnections = nullptr;
    QLabel *m_waitingNow = nullptr;
    QLabel *m_leftUnanswered = nullptr;
    QLabel *m_deadLinks = nullptr;
    QLabel *m_replyTime = nullptr;
    QPushButton *m_reset = nullptr;
    QTimer *m_replyTimesTimer = nullptr;
};
