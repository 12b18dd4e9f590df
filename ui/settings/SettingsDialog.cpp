/*
 * Builds the form for the console's options and hands the edited values back without storing them
 * itself. The constructor fills the widgets, lays them out and connects them; from then on a
 * change in a text field other than the password runs check(), which shows the first problem found
 * and switches OK on or off. The Browse buttons only write into their fields, so a picked path
 * passes the same check as a typed one. The broker's password travels apart from the options,
 * through its own setter and getter.
 */
#include "SettingsDialog.h"

#include "SessionSettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// The same entries give the form its labels, placeholders and tooltips and give check() its rules,
// so a field's wording and its test come from one place.
const SessionSetting &kModuleAddress = sessionSetting(SessionSetting::Id::ModuleAddress);
const SessionSetting &kLogFolder = sessionSetting(SessionSetting::Id::Log);
const SessionSetting &kBroker = sessionSetting(SessionSetting::Id::MqttBroker);
const SessionSetting &kPrefix = sessionSetting(SessionSetting::Id::MqttPrefix);
const SessionSetting &kUser = sessionSetting(SessionSetting::Id::MqttUser);
const SessionSetting &kTlsCa = sessionSetting(SessionSetting::Id::MqttTlsCa);
const SessionSetting &kCommands = sessionSetting(SessionSetting::Id::MqttCommands);
const SessionSetting &kDiscovery = sessionSetting(SessionSetting::Id::MqttDiscovery);

// A field as its setting describes it.
void describeField(QLineEdit *field, const QString &name, const SessionSetting &setting)
{
    field->setObjectName(name);
    field->setPlaceholderText(setting.placeholder);
    field->setToolTip(setting.describe());
    field->setClearButtonEnabled(true);
}

// A check box as its setting describes it.
QCheckBox *flagBox(const QString &name, const SessionSetting &setting, bool checked, QWidget *parent)
{
    auto *box = new QCheckBox(QString(setting.label), parent);
    box->setObjectName(name);
    box->setToolTip(setting.describe());
    box->setChecked(checked);
    return box;
}

// A field with its Browse button, in one row.
QHBoxLayout *withButton(QLineEdit *field, QPushButton *button)
{
    auto *row = new QHBoxLayout;
    // The stretch of 1 gives the field all the spare width; the button keeps its own.
    row->addWidget(field, 1);
    row->addWidget(button);
    return row;
}

// The label of a field that sits in a row with its button: it needs telling.
QLabel *labelFor(const SessionSetting &setting, QWidget *field, QWidget *parent)
{
    auto *label = new QLabel(QString(setting.label), parent);
    // QFormLayout sets a buddy itself only when a row is added as label text and a widget. For a
    // row whose field is a layout, a shortcut letter in the label would lead nowhere without this.
    label->setBuddy(field);
    return label;
}

} // namespace

// Members are initialised in the order the header declares them, and Qt's default tab order is the
// order in which widgets are made. Moving a declaration in the header therefore also moves that
// field's turn with the Tab key, whatever the layout below says.
SettingsDialog::SettingsDialog(const ConsoleOptions &options, bool keepingPossible, QWidget *parent)
    : QDialog(parent)
    , m_moduleAddress(new QLineEdit(options.moduleAddress, this))
    , m_logFolder(new QLineEdit(options.logFolder, this))
    , m_browse(new QPushButton(QStringLiteral("Browse\u2026"), this))
    , m_broker(new QLineEdit(options.mqtt.broker, this))
    , m_prefix(new QLineEdit(options.mqtt.prefix, this))
    , m_user(new QLineEdit(options.mqtt.user, this))
    , m_password(new QLineEdit(this))
    , m_tlsCa(new QLineEdit(options.mqtt.tlsCa, this))
    , m_browseTlsCa(new QPushButton(QStringLiteral("Browse\u2026"), this))
    , m_commands(flagBox(QStringLiteral("cb_mqtt_commands"), kCommands, options.mqtt.commands, this))
    , m_discovery(flagBox(QStringLiteral("cb_mqtt_discovery"), kDiscovery, options.mqtt.discovery, this))
    , m_keepSettings(new QCheckBox(QStringLiteral("Keep settings between runs"), this))
    , m_problem(new QLabel(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Settings \u2013 Mirad ASCII Server"));

    // Every key typed shows: a key refused in silence would turn 10.0.0.300
    // into 10.0.0.30, another address. What is no address is said below.
    describeField(m_moduleAddress, QStringLiteral("ed_module_address"), kModuleAddress);
    describeField(m_logFolder, QStringLiteral("ed_log_folder"), kLogFolder);
    m_browse->setObjectName(QStringLiteral("bt_browse_log_folder"));
    describeField(m_broker, QStringLiteral("ed_mqtt_broker"), kBroker);
    describeField(m_prefix, QStringLiteral("ed_mqtt_prefix"), kPrefix);
    describeField(m_user, QStringLiteral("ed_mqtt_user"), kUser);
    describeField(m_tlsCa, QStringLiteral("ed_mqtt_tls_ca"), kTlsCa);
    m_browseTlsCa->setObjectName(QStringLiteral("bt_browse_mqtt_tls_ca"));
    // No SessionSetting stands behind the password, so its field is set up by hand. It starts out
    // empty, as the options passed in are not asked for one.
    m_password->setObjectName(QStringLiteral("ed_mqtt_password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("none"));
    m_password->setToolTip(QStringLiteral("The broker's password for the user: kept in the desktop's keyring, "
                                          "never in the settings."));

    m_keepSettings->setObjectName(QStringLiteral("cb_keep_settings"));
    auto *kept = new QLabel(this);
    kept->setObjectName(QStringLiteral("lb_kept"));
    kept->setWordWrap(true);
    // Disabled only to grey the text, so that it reads as a note.
    kept->setEnabled(false);
    if (keepingPossible) {
        m_keepSettings->setChecked(options.keepSettings);
        kept->setText(QStringLiteral("Port, interval, window places, Hide polling commands and the values "
                                     "above; the broker's password goes to the desktop's keyring. Never the "
                                     "module's password or the Polling boxes."));
    } else {
        // Off whatever the options say, so options() reports keepSettings as false in a run that
        // stores nothing.
        m_keepSettings->setChecked(false);
        m_keepSettings->setEnabled(false);
        // The option is one word: word joiners after its dashes keep wrapping
        // from breaking it there.
        kept->setText(QStringLiteral("Nothing is stored in this run: the console was started with "
                                     "-\u2060-\u2060no-\u2060settings."));
    }

    m_problem->setObjectName(QStringLiteral("lb_problem"));
    m_problem->setWordWrap(true);

    auto *form = new QFormLayout;
    form->addRow(QString(kModuleAddress.label), m_moduleAddress);
    form->addRow(labelFor(kLogFolder, m_logFolder, this), withButton(m_logFolder, m_browse));

    auto *mqtt = new QGroupBox(QStringLiteral("MQTT"), this);
    mqtt->setObjectName(QStringLiteral("gb_mqtt"));
    // The fields were made as children of the dialog; adding them to the group box's layout makes
    // them children of the box.
    auto *mqttForm = new QFormLayout(mqtt);
    mqttForm->addRow(labelFor(kBroker, m_broker, mqtt), m_broker);
    mqttForm->addRow(labelFor(kPrefix, m_prefix, mqtt), m_prefix);
    // User and password side by side: one line for the login.
    auto *login = new QHBoxLayout;
    login->addWidget(m_user, 1);
    // The ampersand makes Alt+W jump to the password field, through the buddy set next.
    auto *passwordLabel = new QLabel(QStringLiteral("Pass&word:"), mqtt);
    passwordLabel->setBuddy(m_password);
    login->addWidget(passwordLabel);
    login->addWidget(m_password, 1);
    mqttForm->addRow(labelFor(kUser, m_user, mqtt), login);
    mqttForm->addRow(labelFor(kTlsCa, m_tlsCa, mqtt), withButton(m_tlsCa, m_browseTlsCa));
    auto *flags = new QHBoxLayout;
    flags->addWidget(m_commands);
    flags->addWidget(m_discovery);
    // Keeps both check boxes together at the left instead of spreading them over the row.
    flags->addStretch();
    mqttForm->addRow(flags);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(mqtt);
    layout->addSpacing(fontMetrics().height() / 2);
    layout->addWidget(m_keepSettings);
    layout->addWidget(kept);
    layout->addWidget(m_problem);
    // Takes up spare height when the dialog is made taller, keeping the buttons at the bottom.
    layout->addStretch();
    layout->addWidget(m_buttons);
    // Room for a whole address, a long folder path and the note on one or two lines.
    setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 64);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_browse, &QPushButton::clicked, this, &SettingsDialog::browseLogFolder);
    connect(m_browseTlsCa, &QPushButton::clicked, this, &SettingsDialog::browseTlsCa);
    // The password is left out because check() has no rule for it: an empty one or any other text
    // leaves OK as it is.
    for (QLineEdit *field : {m_moduleAddress, m_logFolder, m_broker, m_prefix, m_user, m_tlsCa})
        connect(field, &QLineEdit::textChanged, this, &SettingsDialog::check);
    // The texts given to the constructors above came before the connections, so no signal has
    // reported them. This first run sets OK and the problem line for the values the dialog opens
    // with; it needs m_problem and m_buttons to exist.
    check();
}

ConsoleOptions SettingsDialog::options() const
{
    // Both brace lists are filled by position, so their order must follow the members of the two
    // structs: two strings or two flags swapped here would still compile. Spaces around the broker
    // and the module address are dropped, while the prefix, user and CA path go out exactly as
    // typed.
    const MqttOptions mqtt{m_broker->text().trimmed(), m_prefix->text(),          m_user->text(),
                           m_tlsCa->text(),            m_commands->isChecked(), m_discovery->isChecked()};
    return {m_moduleAddress->text().trimmed(), kLogFolder.usable(m_logFolder->text()), m_keepSettings->isChecked(),
            mqtt};
}

// WindowSettings calls this between making the dialog and opening it, if it has a bridge to take
// the password from.
void SettingsDialog::setBrokerPassword(const QString &password)
{
    m_password->setText(password);
}

QString SettingsDialog::brokerPassword() const
{
    // Not trimmed, since a space can be part of a password.
    return m_password->text();
}

void SettingsDialog::browseLogFolder()
{
    const QString current = m_logFolder->text();
    // An empty field or a folder that does not exist starts the search in the home folder.
    const QString start = QFileInfo(current).isDir() ? current : QDir::homePath();
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Log folder"), start);
    // The result is empty when the operator cancels, and the field then keeps its text. Otherwise
    // setText emits textChanged if the text differs, which runs check().
    if (!folder.isEmpty())
        m_logFolder->setText(QDir::toNativeSeparators(folder));
}

void SettingsDialog::browseTlsCa()
{
    const QFileInfo current(m_tlsCa->text());
    // Opens the folder that holds the present file: /etc/ssl/ca.pem starts in /etc/ssl. A path
    // that does not exist starts in the home folder.
    const QString start = current.exists() ? current.absolutePath() : QDir::homePath();
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("TLS CA file"), start,
                                                      QStringLiteral("Certificates (*.crt *.pem);;All files (*)"));
    if (!file.isEmpty())
        m_tlsCa->setText(QDir::toNativeSeparators(file));
}

// Goes through the fields from the top of the form down and stops at the first problem, so one
// line is shown at a time. With both the module address and the broker unusable, only the address
// is named; the broker's turn comes once the address is put right.
void SettingsDialog::check()
{
    // The values as options() gives them, each checked by its setting.
    const std::pair<const SessionSetting &, QString> fields[] = {
        {kModuleAddress, m_moduleAddress->text().trimmed()},
        {kLogFolder, m_logFolder->text()},
        {kBroker, m_broker->text().trimmed()},
        {kPrefix, m_prefix->text()},
        {kUser, m_user->text()},
        {kTlsCa, m_tlsCa->text()},
    };
    QString problem;
    for (const auto &[setting, text] : fields) {
        // An empty field means what its placeholder says (MQTT off, the
        // default prefix, anonymously, no TLS).
        if (text.isEmpty() && !setting.placeholder.isEmpty())
            continue;
        // An empty answer from problem() means the text can be used. An empty field whose setting
        // has no placeholder is tested here too.
        if (const QString why = setting.problem(text); !why.isEmpty()) {
            // One arg() call with both texts fills the two places in a single pass, so a percent
            // sign followed by a digit inside either text stays as it is.
            problem = QStringLiteral("%1: %2.").arg(setting.fieldName(), why);
            break;
        }
    }
    // Set even when there is no problem, since the empty text clears the line left by an earlier
    // check.
    m_problem->setText(problem);
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
}
