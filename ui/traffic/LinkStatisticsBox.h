#pragma once

#include <QGroupBox>

#include <chrono>
#include <functional>

class LinkStatistics;
class QLabel;
class QPushButton;
class QTimer;

// The link statistics as rows of figures, each a stock label, with Reset.
// The figures are shown as the box opens and then once a second while it is
// shown, not with every line: a label whose text changes has the window laid
// out again, and the reply times take sorting a minute of them. Reply times
// older than a minute so leave with no new line.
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
    QTimer *m_timer = nullptr;
};
