#pragma once

#include "ConsoleOptions.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct SessionSetting;

// The console's Settings: the module's address, the log folder, the
// history's file, the MQTT bridge, and whether settings are kept between
// runs. It only edits the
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
    void browseHistoryFile();
    void check();

    QLineEdit *m_moduleAddress = nullptr;
    QLineEdit *m_logFolder = nullptr;
    QPushButton *m_browse = nullptr;
    QLineEdit *m_historyFile = nullptr;
    QPushButton *m_browseHistory = nullptr;
    // The MQTT group's fields, one for each setting the console keeps with
    // the bridge, in the rows' order: a line for a text, a box for a flag.
    struct MqttField
    {
        const SessionSetting &setting;
        QLineEdit *line = nullptr;
        QCheckBox *box = nullptr;
    };
    std::vector<MqttField> m_mqtt;
    // Beside the user's field, and the CA file's.
    QLineEdit *m_password = nullptr;
    QLineEdit *m_tlsCa = nullptr;
    QPushButton *m_browseTlsCa = nullptr;
    // The field's text as the setting takes it.
    static QString fieldText(const MqttField &field);
    QCheckBox *m_keepSettings = nullptr;
    QLabel *m_problem = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};
