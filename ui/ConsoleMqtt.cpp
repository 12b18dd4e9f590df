#include "ConsoleMqtt.h"

#include "BrokerPasswordStore.h"
#include "LinkMonitor.h"
#include "ModuleSession.h"
#include "MqttBridge.h"
#include "Unit1.h"

#include <QInputDialog>
#include <QLineEdit>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace {

// How often a retired bridge is asked whether the broker has answered.
constexpr std::chrono::milliseconds kRetiredCheck{10};

} // namespace

ConsoleMqtt::ConsoleMqtt(Tmirad_ascii_server &window, const MqttOptions &options,
                         std::unique_ptr<BrokerPasswordStore> store, KeepingNow keeping, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_options(options)
    , m_store(std::move(store))
    , m_keeping(std::move(keeping))
{
    setObjectName(QStringLiteral("ConsoleMqtt"));
    ModuleSession &session = m_window.session();
    connect(&session, &ModuleSession::listening, this, &ConsoleMqtt::remake);
    connect(&session, &ModuleSession::linkEvent, this, [this](const LinkEvent &event) {
        if (event.kind == LinkEvent::Kind::StoppedListening)
            retire();
    });
    m_retiredCheck.setInterval(kRetiredCheck);
    connect(&m_retiredCheck, &QTimer::timeout, this, &ConsoleMqtt::stopRetiredWhenAnswered);
    // Set, though not bridged until the console listens.
    m_window.linkMonitor().watchBroker(brokerShown(), nullptr);
}

ConsoleMqtt::~ConsoleMqtt()
{
    delete m_asking;
    drop();
}

void ConsoleMqtt::start()
{
    if (!needsPassword()) {
        passwordKnown(QString());
        return;
    }
    m_store->read(account(), [this](std::optional<QString> password) { passwordRead(std::move(password)); });
}

void ConsoleMqtt::apply(const MqttOptions &options, const QString &password)
{
    const bool changed = options != m_options || password != m_password || !m_passwordKnown;
    const QString before = needsPassword() ? account() : QString();
    m_options = options;
    const QString now = needsPassword() ? account() : QString();
    // While the store or the operator is still asked for this account's
    // password, the dialog's empty field is no answer: it would forget the
    // one kept. The answer is waited for.
    if (!m_passwordKnown && password.isEmpty() && !now.isEmpty() && now == before)
        return;
    // The dialog's password wins over one still being asked for.
    delete m_asking;

    if (!before.isEmpty() && before != now)
        keep(before, QString());
    if (!now.isEmpty())
        keep(now, password);
    m_password = password;
    m_passwordKnown = true;
    if (changed)
        remake();
}

void ConsoleMqtt::passwordRead(std::optional<QString> password)
{
    // The Settings dialog has given one meanwhile.
    if (m_passwordKnown)
        return;
    if (password)
        passwordKnown(*password);
    else
        askPassword();
}

void ConsoleMqtt::askPassword()
{
    auto *dialog = new QInputDialog(&m_window);
    m_asking = dialog;
    dialog->setObjectName(QStringLiteral("dlg_mqtt_password"));
    dialog->setWindowTitle(QStringLiteral("MQTT broker password \u2013 Mirad ASCII Server"));
    dialog->setLabelText(QStringLiteral("Password of %1 on the MQTT broker %2:").arg(m_options.user, m_options.broker));
    dialog->setTextEchoMode(QLineEdit::Password);
    connect(dialog, &QInputDialog::textValueSelected, this, [this](const QString &password) {
        keep(account(), password);
        passwordKnown(password);
    });
    // Without one: the broker may refuse, and the statistics say so.
    connect(dialog, &QDialog::rejected, this, [this] { passwordKnown(QString()); });
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    // Window-modal, without a loop of its own: the console goes on meanwhile.
    dialog->open();
}

void ConsoleMqtt::passwordKnown(const QString &password)
{
    m_password = password;
    m_passwordKnown = true;
    remake();
}

void ConsoleMqtt::keep(const QString &account, const QString &password)
{
    switch (m_keeping()) {
    case Keeping::Keep:
        if (password.isEmpty())
            m_store->forget(account);
        else
            m_store->write(account, password);
        break;
    case Keeping::Forget:
        m_store->forget(account);
        break;
    case Keeping::LeaveAlone:
        break;
    }
}

void ConsoleMqtt::remake()
{
    drop();
    ModuleSession &session = m_window.session();
    if (!m_options.isOn() || !m_passwordKnown || session.listeningPort() == 0)
        return;

    // Checked by the dialog and as the settings were read.
    m_bridge = MqttBridge::forSession(session, m_options, m_options.prefix, m_password.toStdString());
    if (!m_bridge)
        return;
    m_window.linkMonitor().watchBroker(brokerShown(), &m_bridge->client());
    m_bridge->start();
}

void ConsoleMqtt::retire()
{
    stopRetired();
    if (!m_bridge || m_bridge->client().unacknowledged() == 0) {
        drop();
        return;
    }
    // The statistics go on showing its link until it stops.
    m_retired = std::move(m_bridge);
    m_retiredDeadline = QDeadlineTimer(MqttClient::kStopBound);
    m_retiredCheck.start();
}

void ConsoleMqtt::stopRetiredWhenAnswered()
{
    if (m_retired && m_retired->client().unacknowledged() > 0 && !m_retiredDeadline.hasExpired())
        return;
    stopRetired();
}

void ConsoleMqtt::stopRetired()
{
    m_retiredCheck.stop();
    if (!m_retired)
        return;
    if (!m_bridge)
        m_window.linkMonitor().watchBroker(brokerShown(), nullptr);
    m_retired->stop();
    m_retired.reset();
}

void ConsoleMqtt::drop()
{
    stopRetired();
    // The broker stays set: the statistics say its link is stopped.
    m_window.linkMonitor().watchBroker(brokerShown(), nullptr);
    if (!m_bridge)
        return;
    m_bridge->stop();
    m_bridge.reset();
}

QString ConsoleMqtt::brokerShown() const
{
    const std::optional<MqttBrokerSettings> broker = m_options.brokerSettings({});
    return broker ? QString::fromStdString(broker->address()) : QString();
}

QString ConsoleMqtt::account() const
{
    return BrokerPasswordStore::account(m_options.user, m_options.broker);
}
