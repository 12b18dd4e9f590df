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
#include <variant>
#include <vector>

namespace {

const SessionSetting &kModuleAddress = sessionSetting(SessionSetting::Id::ModuleAddress);
const SessionSetting &kLogFolder = sessionSetting(SessionSetting::Id::Log);
const SessionSetting &kHistoryFile = sessionSetting(SessionSetting::Id::History);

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
    row->addWidget(field, 1);
    row->addWidget(button);
    return row;
}

// The label of a field that sits in a row with its button: it needs telling.
QLabel *labelFor(const SessionSetting &setting, QWidget *field, QWidget *parent)
{
    auto *label = new QLabel(QString(setting.label), parent);
    label->setBuddy(field);
    return label;
}

} // namespace

SettingsDialog::SettingsDialog(const ConsoleOptions &options, bool keepingPossible, QWidget *parent)
    : QDialog(parent)
    , m_moduleAddress(new QLineEdit(options.moduleAddress, this))
    , m_logFolder(new QLineEdit(options.logFolder, this))
    , m_browse(new QPushButton(QStringLiteral("Browse\u2026"), this))
    , m_historyFile(new QLineEdit(options.historyFile, this))
    , m_browseHistory(new QPushButton(QStringLiteral("Browse\u2026"), this))
{
    // The MQTT group's fields as their rows describe them, each made where
    // its row stands: the order they take the focus in. The password's
    // field follows the user's, the CA file's button its field.
    for (const SessionSetting &setting : sessionSettings()) {
        if (const auto text = std::get_if<QString MqttOptions::*>(&setting.kept)) {
            auto *line = new QLineEdit(options.mqtt.**text, this);
            m_mqtt.push_back({setting, line, nullptr});
            if (setting.id == SessionSetting::Id::MqttUser)
                m_password = new QLineEdit(this);
            if (setting.id == SessionSetting::Id::MqttTlsCa) {
                m_tlsCa = line;
                m_browseTlsCa = new QPushButton(QStringLiteral("Browse\u2026"), this);
            }
        } else if (const auto flag = std::get_if<bool MqttOptions::*>(&setting.kept)) {
            m_mqtt.push_back({setting, nullptr, flagBox(setting.fieldObject, setting, options.mqtt.**flag, this)});
        }
    }
    m_keepSettings = new QCheckBox(QStringLiteral("Keep settings between runs"), this);
    m_problem = new QLabel(this);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Settings \u2013 Mirad ASCII Server"));

    // Every key typed shows: a key refused in silence would turn 10.0.0.300
    // into 10.0.0.30, another address. What is no address is said below.
    describeField(m_moduleAddress, QStringLiteral("ed_module_address"), kModuleAddress);
    describeField(m_logFolder, QStringLiteral("ed_log_folder"), kLogFolder);
    m_browse->setObjectName(QStringLiteral("bt_browse_log_folder"));
    describeField(m_historyFile, QStringLiteral("ed_history_file"), kHistoryFile);
    m_browseHistory->setObjectName(QStringLiteral("bt_browse_history_file"));
    for (const MqttField &field : m_mqtt) {
        if (field.line)
            describeField(field.line, field.setting.fieldObject, field.setting);
    }
    m_browseTlsCa->setObjectName(QStringLiteral("bt_browse_mqtt_tls_ca"));
    m_password->setObjectName(QStringLiteral("ed_mqtt_password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("none"));
    m_password->setToolTip(QStringLiteral("The broker's password for the user: kept in the desktop's keyring, "
                                          "never in the settings."));

    m_keepSettings->setObjectName(QStringLiteral("cb_keep_settings"));
    auto *kept = new QLabel(this);
    kept->setObjectName(QStringLiteral("lb_kept"));
    kept->setWordWrap(true);
    kept->setEnabled(false);
    if (keepingPossible) {
        m_keepSettings->setChecked(options.keepSettings);
        kept->setText(QStringLiteral("Port, interval, window places, Hide polling commands and the values "
                                     "above; the broker's password goes to the desktop's keyring. Never the "
                                     "module's password or the Polling boxes."));
    } else {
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
    form->addRow(labelFor(kHistoryFile, m_historyFile, this), withButton(m_historyFile, m_browseHistory));

    auto *mqtt = new QGroupBox(QStringLiteral("MQTT"), this);
    mqtt->setObjectName(QStringLiteral("gb_mqtt"));
    auto *mqttForm = new QFormLayout(mqtt);
    // A row for each text, the flags side by side in the last.
    auto *flags = new QHBoxLayout;
    for (const MqttField &field : m_mqtt) {
        if (field.box) {
            flags->addWidget(field.box);
        } else if (field.line == m_tlsCa) {
            mqttForm->addRow(labelFor(field.setting, field.line, mqtt), withButton(field.line, m_browseTlsCa));
        } else if (field.setting.id == SessionSetting::Id::MqttUser) {
            // User and password side by side: one line for the login.
            auto *login = new QHBoxLayout;
            login->addWidget(field.line, 1);
            auto *passwordLabel = new QLabel(QStringLiteral("Pass&word:"), mqtt);
            passwordLabel->setBuddy(m_password);
            login->addWidget(passwordLabel);
            login->addWidget(m_password, 1);
            mqttForm->addRow(labelFor(field.setting, field.line, mqtt), login);
        } else {
            mqttForm->addRow(labelFor(field.setting, field.line, mqtt), field.line);
        }
    }
    flags->addStretch();
    mqttForm->addRow(flags);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(mqtt);
    layout->addSpacing(fontMetrics().height() / 2);
    layout->addWidget(m_keepSettings);
    layout->addWidget(kept);
    layout->addWidget(m_problem);
    layout->addStretch();
    layout->addWidget(m_buttons);
    // Room for a whole address, a long folder path and the note on one or two lines.
    setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 64);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_browse, &QPushButton::clicked, this, &SettingsDialog::browseLogFolder);
    connect(m_browseTlsCa, &QPushButton::clicked, this, &SettingsDialog::browseTlsCa);
    connect(m_browseHistory, &QPushButton::clicked, this, &SettingsDialog::browseHistoryFile);
    for (QLineEdit *field : {m_moduleAddress, m_logFolder, m_historyFile})
        connect(field, &QLineEdit::textChanged, this, &SettingsDialog::check);
    for (const MqttField &field : m_mqtt) {
        if (field.line)
            connect(field.line, &QLineEdit::textChanged, this, &SettingsDialog::check);
    }
    check();
}

QString SettingsDialog::fieldText(const MqttField &field)
{
    return field.setting.fieldTrimmed ? field.line->text().trimmed() : field.line->text();
}

ConsoleOptions SettingsDialog::options() const
{
    MqttOptions mqtt;
    for (const MqttField &field : m_mqtt) {
        if (field.line)
            mqtt.*std::get<QString MqttOptions::*>(field.setting.kept) = fieldText(field);
        else
            mqtt.*std::get<bool MqttOptions::*>(field.setting.kept) = field.box->isChecked();
    }
    return {m_moduleAddress->text().trimmed(), kLogFolder.usable(m_logFolder->text()), m_keepSettings->isChecked(),
            mqtt, kHistoryFile.usable(m_historyFile->text())};
}

void SettingsDialog::setBrokerPassword(const QString &password)
{
    m_password->setText(password);
}

QString SettingsDialog::brokerPassword() const
{
    return m_password->text();
}

void SettingsDialog::browseLogFolder()
{
    const QString current = m_logFolder->text();
    const QString start = QFileInfo(current).isDir() ? current : QDir::homePath();
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Log folder"), start);
    if (!folder.isEmpty())
        m_logFolder->setText(QDir::toNativeSeparators(folder));
}

void SettingsDialog::browseTlsCa()
{
    const QFileInfo current(m_tlsCa->text());
    const QString start = current.exists() ? current.absolutePath() : QDir::homePath();
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("TLS CA file"), start,
                                                      QStringLiteral("Certificates (*.crt *.pem);;All files (*)"));
    if (!file.isEmpty())
        m_tlsCa->setText(QDir::toNativeSeparators(file));
}

void SettingsDialog::browseHistoryFile()
{
    const QFileInfo current(m_historyFile->text());
    const QString start = current.absoluteDir().exists() && !m_historyFile->text().isEmpty()
                              ? current.absoluteFilePath()
                              : QDir::homePath() + QStringLiteral("/history.sqlite");
    // A file that is there already is the history to go on with, not one
    // to overwrite: the store opens it as it is.
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("History file"), start,
                                                      QStringLiteral("History (*.sqlite);;All files (*)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (!file.isEmpty())
        m_historyFile->setText(QDir::toNativeSeparators(file));
}

void SettingsDialog::check()
{
    // The values as options() gives them, each checked by its setting.
    std::vector<std::pair<const SessionSetting &, QString>> fields = {
        {kModuleAddress, m_moduleAddress->text().trimmed()},
        {kLogFolder, m_logFolder->text()},
        {kHistoryFile, m_historyFile->text()},
    };
    for (const MqttField &field : m_mqtt) {
        if (field.line)
            fields.emplace_back(field.setting, fieldText(field));
    }
    QString problem;
    for (const auto &[setting, text] : fields) {
        // An empty field means what its placeholder says (MQTT off, the
        // default prefix, anonymously, no TLS).
        if (text.isEmpty() && !setting.placeholder.isEmpty())
            continue;
        if (const QString why = setting.problem(text); !why.isEmpty()) {
            problem = QStringLiteral("%1: %2.").arg(setting.fieldName(), why);
            break;
        }
    }
    m_problem->setText(problem);
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
}
