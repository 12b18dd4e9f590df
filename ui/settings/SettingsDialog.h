#pragma once

#include "SettingValues.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QBoxLayout;
class QLineEdit;
class QPushButton;
struct SessionSetting;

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
    // A field for each setting the dialog holds, in the rows' order: a line
    // for a text, a box for a flag; a Browse button beside some.
    struct Field
    {
        const SessionSetting &setting;
        QLineEdit *line = nullptr;
        QCheckBox *box = nullptr;
        QPushButton *browse = nullptr;
    };
    void makeField(const SessionSetting &setting, ConsoleKept &shown);
    // The fields of the group (empty: of none) in a form, added to into.
    void layOut(const QString &group, QWidget *parent, QBoxLayout *into);
    void browse(const Field &field);
    void check();
    // The field's text as the setting takes it.
    static QString fieldText(const Field &field);

    std::vector<Field> m_fields;
    // The broker's password, beside the user's field: no setting's.
    QLineEdit *m_password = nullptr;
    QCheckBox *m_keepSettings = nullptr;
    QLabel *m_problem = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    // What the dialog was opened with, for what it does not show.
    ConsoleOptions m_shown;
};
