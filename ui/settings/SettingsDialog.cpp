#include "SettingsDialog.h"

#include "SessionSettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

const SessionSetting &kModuleAddress = sessionSetting(SessionSetting::Id::ModuleAddress);
const SessionSetting &kLogFolder = sessionSetting(SessionSetting::Id::Log);

// A field as its setting describes it.
void describeField(QLineEdit *field, const QString &name, const SessionSetting &setting)
{
    field->setObjectName(name);
    field->setPlaceholderText(setting.placeholder);
    field->setToolTip(setting.describe());
    field->setClearButtonEnabled(true);
}

} // namespace

SettingsDialog::SettingsDialog(const ConsoleOptions &options, bool keepingPossible, QWidget *parent)
    : QDialog(parent)
    , m_moduleAddress(new QLineEdit(options.moduleAddress, this))
    , m_logFolder(new QLineEdit(options.logFolder, this))
    , m_browse(new QPushButton(QStringLiteral("Browse\u2026"), this))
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

    m_keepSettings->setObjectName(QStringLiteral("cb_keep_settings"));
    auto *kept = new QLabel(this);
    kept->setObjectName(QStringLiteral("lb_kept"));
    kept->setWordWrap(true);
    kept->setEnabled(false);
    if (keepingPossible) {
        m_keepSettings->setChecked(options.keepSettings);
        kept->setText(QStringLiteral("Port, interval, window places, Hide polling commands and the values "
                                     "above. Never the password or the Polling boxes."));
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

    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(m_logFolder, 1);
    folderRow->addWidget(m_browse);
    auto *form = new QFormLayout;
    form->addRow(QString(kModuleAddress.label), m_moduleAddress);
    // The field sits in a row with its button: its label needs telling.
    auto *logFolderLabel = new QLabel(QString(kLogFolder.label), this);
    logFolderLabel->setBuddy(m_logFolder);
    form->addRow(logFolderLabel, folderRow);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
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
    connect(m_moduleAddress, &QLineEdit::textChanged, this, &SettingsDialog::check);
    connect(m_logFolder, &QLineEdit::textChanged, this, &SettingsDialog::check);
    check();
}

ConsoleOptions SettingsDialog::options() const
{
    return {m_moduleAddress->text().trimmed(), kLogFolder.usable(m_logFolder->text()), m_keepSettings->isChecked()};
}

void SettingsDialog::browseLogFolder()
{
    const QString current = m_logFolder->text();
    const QString start = QFileInfo(current).isDir() ? current : QDir::homePath();
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Log folder"), start);
    if (!folder.isEmpty())
        m_logFolder->setText(QDir::toNativeSeparators(folder));
}

void SettingsDialog::check()
{
    // The values as options() gives them, each checked by its setting.
    const std::pair<const SessionSetting &, QString> fields[] = {
        {kModuleAddress, m_moduleAddress->text().trimmed()},
        {kLogFolder, m_logFolder->text()},
    };
    QString problem;
    for (const auto &[setting, text] : fields) {
        if (const QString why = setting.problem(text); !why.isEmpty()) {
            problem = QStringLiteral("%1: %2.").arg(setting.fieldName(), why);
            break;
        }
    }
    m_problem->setText(problem);
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
}
