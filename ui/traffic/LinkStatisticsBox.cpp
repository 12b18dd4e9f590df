/*
 * Lays out captioned labels and fills them by pulling: each refresh asks the statistics, and the
 * broker's client if there is one, for their present values and writes them out as text. Being
 * shown fills the labels and starts the timer, each tick fills them again, and being hidden stops
 * it. The broker row has a second way in, the client's state signal, which reaches it even while
 * the box is hidden.
 */
#include "LinkStatisticsBox.h"

#include "LinkStatistics.h"
#include "MqttClient.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <optional>

namespace {

// A time that is not there reads as a dash, so it cannot be taken for 0 ms; a value of 12 gives
// "12 ms".
QString milliseconds(const std::optional<qint64> &ms)
{
    return ms ? QStringLiteral("%1 ms").arg(*ms) : QStringLiteral("\u2013");
}

// The three times go in through one arg call, which fills %1 to %3 in a single pass; the count
// then takes %4, the lowest marker left.
QString replyTimeText(const LinkStatistics::ReplyTimes &times)
{
    return QStringLiteral("last %1, median %2, worst %3 (%4 in the last minute)")
        .arg(milliseconds(times.last), milliseconds(times.median), milliseconds(times.worst))
        .arg(times.samples);
}

// A figure's label, selectable so the operator can copy it.
QLabel *figure(const char *name, QWidget *parent)
{
    auto *label = new QLabel(QStringLiteral("0"), parent);
    label->setObjectName(QLatin1String(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

LinkStatisticsBox::LinkStatisticsBox(LinkStatistics &statistics, Clock clock, QWidget *parent)
    : QGroupBox(QStringLiteral("Link statistics"), parent)
    , m_statistics(statistics)
    , m_clock(std::move(clock))
    , m_commandsSent(figure("stat_commands_sent", this))
    , m_repliesRead(figure("stat_replies_read", this))
    , m_moduleConnections(figure("stat_module_connections", this))
    , m_waitingNow(figure("stat_waiting_now", this))
    , m_leftUnanswered(figure("stat_left_unanswered", this))
    , m_deadLinks(figure("stat_dead_links", this))
    , m_replyTime(figure("stat_reply_time", this))
    , m_broker(figure("stat_mqtt_broker", this))
    , m_reset(new QPushButton(QStringLiteral("Reset"), this))
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("gb_statistics"));
    m_reset->setObjectName(QStringLiteral("bt_reset_statistics"));
    m_reset->setToolTip(QStringLiteral("Set the link statistics back to zero"));
    m_timer->setObjectName(QStringLiteral("timer_statistics"));
    m_timer->setInterval(kInterval);

    // Three columns of caption and figure; the reply times take a row.
    auto *grid = new QGridLayout(this);
    // Each column here is two grid columns, caption then figure: column 2 puts its caption in grid
    // column 4 and its figure in 5. The span counts grid columns and widens the figure alone.
    const auto place = [&](int row, int column, int span, const QString &caption, QLabel *value, const QString &tip) {
        auto *name = new QLabel(caption, this);
        name->setBuddy(value);
        name->setToolTip(tip);
        value->setToolTip(tip);
        grid->addWidget(name, row, column * 2);
        grid->addWidget(value, row, column * 2 + 1, 1, span);
    };
    place(0, 0, 1, QStringLiteral("Commands sent:"), m_commandsSent,
          QStringLiteral("Commands that went out to the module"));
    place(0, 1, 1, QStringLiteral("Replies read:"), m_repliesRead,
          QStringLiteral("Replies decoded from the module; a reply that comes in pieces counts once"));
    place(0, 2, 1, QStringLiteral("Module connections:"), m_moduleConnections,
          QStringLiteral("Times the module connected"));
    place(1, 0, 1, QStringLiteral("Waiting now:"), m_waitingNow,
          QStringLiteral("Commands sent since the module's last read"));
    place(1, 1, 1, QStringLiteral("Left unanswered:"), m_leftUnanswered,
          QStringLiteral("Commands still waiting for a read when the link ended"));
    place(1, 2, 1, QStringLiteral("Dead links noticed:"), m_deadLinks,
          QStringLiteral("Links the system found dead (\"link failed\")"));
    // Span 4 runs the figure over grid columns 1 to 4 and leaves column 5 of this row to the Reset
    // button.
    place(2, 0, 4, QStringLiteral("Reply time:"), m_replyTime,
          QStringLiteral("From sending a command to the module's next read, in the last minute"));
    grid->addWidget(m_reset, 2, 5, Qt::AlignRight);
    // The words of a link that failed are long: they wrap rather than widen the view.
    m_broker->setWordWrap(true);
    place(3, 0, 5, QStringLiteral("MQTT broker:"), m_broker,
          QStringLiteral("The broker the module is published to, its link, and the messages published and "
                         "dropped (no link, or too many unanswered)"));
    for (const int column : {1, 3, 5})
        grid->setColumnStretch(column, 1);

    // The timer is only wired up here; showEvent starts it, so a box that is never shown does no
    // periodic work.
    connect(m_timer, &QTimer::timeout, this, &LinkStatisticsBox::showFigures);
    connect(m_reset, &QPushButton::clicked, this, &LinkStatisticsBox::reset);
}

void LinkStatisticsBox::showFigures()
{
    m_commandsSent->setText(QString::number(m_statistics.commandsSent()));
    m_repliesRead->setText(QString::number(m_statistics.repliesRead()));
    m_moduleConnections->setText(QString::number(m_statistics.moduleConnections()));
    m_waitingNow->setText(QString::number(m_statistics.waitingNow()));
    m_leftUnanswered->setText(QString::number(m_statistics.leftUnanswered()));
    m_deadLinks->setText(QString::number(m_statistics.deadLinksNoticed()));
    m_replyTime->setText(replyTimeText(m_statistics.replyTimes(m_clock())));
    showBroker();
}

void LinkStatisticsBox::watchBroker(const QString &broker, const MqttClient *client)
{
    // The former client may live on, and its signal would still call showBroker, or call it twice
    // if the same client is given again. On the first call the connection is a default one, and
    // disconnecting it does nothing.
    disconnect(m_clientState);
    m_brokerSet = broker;
    m_client = client;
    if (client)
        m_clientState = connect(client, &MqttClient::stateChanged, this, &LinkStatisticsBox::showBroker);
    showBroker();
}

void LinkStatisticsBox::showBroker()
{
    if (m_brokerSet.isEmpty()) {
        m_broker->setText(QStringLiteral("off"));
        return;
    }
    // The QPointer turns null by itself when the client is destroyed, but that does not call
    // showBroker: the row follows at the next refresh.
    if (!m_client) {
        m_broker->setText(m_brokerSet + QStringLiteral(": ") + QString::fromStdString(mqttLinkStateWords({})));
        return;
    }
    m_broker->setText(QStringLiteral("%1: %2; %3 published, %4 dropped")
                          .arg(QString::fromStdString(m_client->settings().address()))
                          .arg(QString::fromStdString(mqttLinkStateWords(m_client->state())))
                          .arg(m_client->published())
                          .arg(m_client->dropped()));
}

void LinkStatisticsBox::showEvent(QShowEvent *event)
{
    QGroupBox::showEvent(event);
    // Filled before the timer starts: the first tick comes a whole interval later, and the labels
    // would show old figures until then.
    showFigures();
    m_timer->start();
}

void LinkStatisticsBox::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QGroupBox::hideEvent(event);
}

void LinkStatisticsBox::reset()
{
    m_statistics.reset();
    // Shows the result at once instead of at the next tick. The broker's counts are read from the
    // client, not from these statistics.
    showFigures();
}
