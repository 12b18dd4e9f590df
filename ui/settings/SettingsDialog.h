#pragma once

#include "ConsoleOptions.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The console's Settings: the module's address, the log folder, the MQTT
// bridge, and whether settings are kept between runs. It only edits the
// values; whoever opens it takes options() and brokerPassword() once it is
// accepted. OK stays disabled while a value could not be used, and a line
// under the fields says why.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // keepingPossible: false when this run stores nothing at all (started
    // with --no-settings); the switch then shows off and cannot be changed.
    SettingsDialog(const ConsoleOptions &options, bool keepingPossible, QWidget *parent = nullptr);

    ConsoleOptions options() const;
    // The broker's password field: shown as dots, never kept with the
    // options.
    void setBrokerPassword(const QString &password);
    QString brokerPassword() const;

private:
    void browseLogFolder();
    void browseTlsCa();
    void check();

    QLineEdit *m_moduleAddress = nullptr;
    QLineEdit *m_logFolder = nullptr;
    QPushButton *m_browse = nullptr;
    QLineEdit *m_broker = nullptr;
    QLineEdit *m_prefix = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_tlsCa = nullptr;
    QPushButton *m_browseTlsCa = nullptr;
    QCheckBox *m_commands = nullptr;
    QCheckBox *m_discovery = nullptr;
    QCheckBox *m_keepSettings = nullptr;
    QLabel *m_problem = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};
