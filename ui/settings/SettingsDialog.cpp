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
#include <QStringList>
#include <QVBoxLayout>

#include <utility>
#include <variant>
#include <vector>

namespace {

using Kept = std::variant<std::monostate, SessionSetting::Kept<std::optional<QString>>, SessionSetting::Kept<QString>,
                          SessionSetting::Kept<bool>>;

// Whether the dialog shows the setting: one it keeps, with a field.
bool hasField(const SessionSetting &setting)
{
    return !setting.fieldObject.isEmpty()
           && (std::holds_alternative<SessionSetting::Kept<QString>>(setting.kept)
               || std::holds_alternative<SessionSetting::Kept<bool>>(setting.kept));
}

// A field as its setting describes it.
void describeField(QLineEdit *field, const SessionSetting &setting)
{
    field->setObjectName(setting.fieldObject);
    field->setPlaceholderText(setting.placeholder);
    field->setToolTip(setting.describe());
    field->setClearButtonEnabled(true);
}

// A check box as its setting describes it.
QCheckBox *flagBox(const SessionSetting &setting, bool checked, QWidget *parent)
{
    auto *box = new QCheckBox(QString(setting.label), parent);
    box->setObjectName(setting.fieldObject);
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

SettingsDialog::SettingsDialog(const ConsoleOptions &options, bool keepingPossible, QWidget *parent)
    : QDialog(parent)
    , m_shown(options)
{
    // The fields as their rows describe them, made in the order they are
    // laid out and so take the focus in: those of no group first, then each
    // group's, each in the rows' order. A Browse button follows its field,
    // the password's field the user's.
    ConsoleKept shown{{}, {}, options};
    for (const bool grouped : {false, true}) {
        for (const SessionSetting &setting : sessionSettings()) {
            if (hasField(setting) && setting.fieldGroup.isEmpty() != grouped)
                makeField(setting, shown);
        }
    }
    m_keepSettings = new QCheckBox(QStringLiteral("Keep settings between runs"), this);
    m_problem = new QLabel(this);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Settings \u2013 Mirad ASCII Server"));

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

    auto *layout = new QVBoxLayout(this);
    // The fields of no group first, then each group in the rows' order.
    layOut(QString(), this, layout);
    QStringList groups;
    for (const Field &field : m_fields) {
        if (!field.setting.fieldGroup.isEmpty() && !groups.contains(field.setting.fieldGroup))
            groups += field.setting.fieldGroup;
    }
    for (const QString &title : groups) {
        auto *group = new QGroupBox(title, this);
        group->setObjectName(QStringLiteral("gb_") + title.toLower());
        layOut(title, group, new QVBoxLayout(group));
        layout->addWidget(group);
    }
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
    for (const Field &field : m_fields) {
        if (field.browse)
            connect(field.browse, &QPushButton::clicked, this, [this, field] { browse(field); });
        if (field.line)
            connect(field.line, &QLineEdit::textChanged, this, &SettingsDialog::check);
    }
    check();
}

void SettingsDialog::makeField(const SessionSetting &setting, ConsoleKept &shown)
{
    using Beside = SessionSetting::Beside;
    Field field{setting};
    if (const auto text = std::get_if<SessionSetting::Kept<QString>>(&setting.kept)) {
        // Every key typed shows: a key refused in silence would turn
        // 10.0.0.300 into 10.0.0.30, another address. What is no address is
        // said below.
        field.line = new QLineEdit((*text)(shown), this);
        describeField(field.line, setting);
    } else {
        field.box = flagBox(setting, std::get<SessionSetting::Kept<bool>>(setting.kept)(shown), this);
    }
    if (setting.beside == Beside::FolderButton || setting.beside == Beside::FileButton
        || setting.beside == Beside::NewFileButton) {
        field.browse = new QPushButton(QStringLiteral("Browse\u2026"), this);
        field.browse->setObjectName(QStringLiteral("bt_browse_") + QString(setting.fieldObject).mid(3));
    }
    if (setting.beside == Beside::Password) {
        m_password = new QLineEdit(this);
        m_password->setObjectName(QStringLiteral("ed_mqtt_password"));
        m_password->setEchoMode(QLineEdit::Password);
        m_password->setPlaceholderText(QStringLiteral("none"));
        m_password->setToolTip(QStringLiteral("The broker's password for the user: kept in the desktop's "
                                              "keyring, never in the settings."));
    }
    m_fields.push_back(field);
}

void SettingsDialog::layOut(const QString &group, QWidget *parent, QBoxLayout *into)
{
    auto *form = new QFormLayout;
    // A row for each text, the flags side by side in the last.
    QHBoxLayout *flags = nullptr;
    for (const Field &field : m_fields) {
        const SessionSetting &setting = field.setting;
        if (QString(setting.fieldGroup) != group)
            continue;
        if (field.box) {
            if (!flags)
                flags = new QHBoxLayout;
            flags->addWidget(field.box);
        } else if (field.browse) {
            form->addRow(labelFor(setting, field.line, parent), withButton(field.line, field.browse));
        } else if (setting.beside == SessionSetting::Beside::Password) {
            // User and password side by side: one line for the login.
            auto *login = new QHBoxLayout;
            login->addWidget(field.line, 1);
            auto *passwordLabel = new QLabel(QStringLiteral("Pass&word:"), parent);
            passwordLabel->setBuddy(m_password);
            login->addWidget(passwordLabel);
            login->addWidget(m_password, 1);
            form->addRow(labelFor(setting, field.line, parent), login);
        } else {
            form->addRow(labelFor(setting, field.line, parent), field.line);
        }
    }
    if (flags) {
        flags->addStretch();
        form->addRow(flags);
    }
    into->addLayout(form);
}

QString SettingsDialog::fieldText(const Field &field)
{
    return field.setting.fieldTrimmed ? field.line->text().trimmed() : field.line->text();
}

ConsoleOptions SettingsDialog::options() const
{
    ConsoleKept taken{{}, {}, m_shown};
    for (const Field &field : m_fields) {
        if (field.line)
            std::get<SessionSetting::Kept<QString>>(field.setting.kept)(taken) = field.setting.usable(fieldText(field));
        else
            std::get<SessionSetting::Kept<bool>>(field.setting.kept)(taken) = field.box->isChecked();
    }
    taken.options.keepSettings = m_keepSettings->isChecked();
    return taken.options;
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

void SettingsDialog::browse(const Field &field)
{
    const QString title = field.setting.fieldName();
    const QString current = field.line->text();
    QString chosen;
    if (field.setting.beside == SessionSetting::Beside::FolderButton) {
        const QString start = QFileInfo(current).isDir() ? current : QDir::homePath();
        chosen = QFileDialog::getExistingDirectory(this, title, start);
    } else if (field.setting.beside == SessionSetting::Beside::NewFileButton) {
        const QFileInfo file(current);
        const QString start = !current.isEmpty() && file.absoluteDir().exists()
                                  ? file.absoluteFilePath()
                                  : QDir::homePath() + QStringLiteral("/history.sqlite");
        // A file that is there already is one to go on with, not one to
        // overwrite: the program opens it as it is.
        chosen = QFileDialog::getSaveFileName(this, title, start, field.setting.browseFilter, nullptr,
                                              QFileDialog::DontConfirmOverwrite);
    } else {
        const QFileInfo file(current);
        const QString start = file.exists() ? file.absolutePath() : QDir::homePath();
        chosen = QFileDialog::getOpenFileName(this, title, start, field.setting.browseFilter);
    }
    if (!chosen.isEmpty())
        field.line->setText(QDir::toNativeSeparators(chosen));
}

void SettingsDialog::check()
{
    QString problem;
    for (const Field &field : m_fields) {
        if (!field.line)
            continue;
        const QString text = fieldText(field);
        // An empty field means what its placeholder says (any address, no
        // log, MQTT off, the default prefix, anonymously, no TLS).
        if (text.isEmpty() && !field.setting.placeholder.isEmpty())
            continue;
        if (const QString why = field.setting.problem(text); !why.isEmpty()) {
            problem = QStringLiteral("%1: %2.").arg(field.setting.fieldName(), why);
            break;
        }
    }
    m_problem->setText(problem);
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
}
