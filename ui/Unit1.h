#pragma once

#include "Channels.h"

#include <QMainWindow>

#include <array>
#include <memory>
#include <string>

class HistoryButton;
class LinkMonitor;
class ModuleSession;
class OutputCheckBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SwitchCheckBox;

namespace Ui {
class Tmirad_ascii_server;
}

struct ModuleState;
struct SessionFailure;

// The console's one window: connection controls, twelve I/O rows, polling,
// bound to the module session. Handlers are short: read a control, call the
// session; what the session tells comes back into the controls.
class Tmirad_ascii_server : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int kChannels = protocol::kChannels;

    explicit Tmirad_ascii_server(QWidget *parent = nullptr);
    ~Tmirad_ascii_server() override;

    // Only a module connecting from this IPv4 address is served; empty: any.
    void setModuleAddress(const QString &address);
    // Where the audit log is written; empty: no log.
    void setLogFolder(const QString &folder);
    // While not empty, Listen shows this in a warning box and does not
    // listen: something the operator must mend first. Empty: Listen listens.
    void setListenRefusal(const QString &reason);

    // The fields the kept settings fill in and follow.
    QLineEdit *portField() const;
    QLineEdit *intervalField() const;
    // Ticks the Polling boxes for the groups asked for; the others stay as they are.
    void tickPolling(bool outputs, bool inputs, bool counters);
    // Presses Listen, as the operator would.
    void pressListen();
    // The traffic view and the link's health in the status bar.
    LinkMonitor &linkMonitor() const { return *m_monitor; }
    // The History window, opened from the status bar, and the history file
    // it shows.
    HistoryButton &history() const { return *m_history; }
    // The module session the window is bound to, for other faces of it (the
    // MQTT bridge).
    ModuleSession &session() const { return *m_session; }

private:
    void FormCreate();
    void createOutputRow(int n);
    void createIoRow(int n);
    void applyTabOrder();
    void fitCaptions();
    void connectHandlers();

    // Connection
    void bt_listenClick();
    void bt_listenstopClick();
    void ServerSocket1Listen();
    void ServerSocket1Accept(const std::string &address);
    void ServerSocket1ClientRead(const ModuleState &named);
    void ServerSocket1ClientDisconnect();
    void ServerSocket1Error(const SessionFailure &failure);

    // Operator commands and polling
    void bt_outputs_readClick();
    void bt_inputs_readClick();
    void bt_counter_readallClick();
    void bt_counter_clearallClick();
    void bt_counter_readClick(int n);
    void bt_counter_clearClick(int n);
    void cb_outputMouseUp(int n);
    void cb_outputKeyToggle(int n);
    void cb_pollingClick();
    void ed_intervalChange();

    void showNotKnown();
    std::string password() const;
    void setStatus(const QString &text);

    std::unique_ptr<Ui::Tmirad_ascii_server> m_ui;
    // The module as the program knows it; the window's child.
    ModuleSession *m_session = nullptr;
    // The traffic view and the link's health in the status bar.
    LinkMonitor *m_monitor = nullptr;
    HistoryButton *m_history = nullptr;

    // The I/O rows, indexed by channel.
    std::array<OutputCheckBox *, kChannels> cb_output{};
    std::array<SwitchCheckBox *, kChannels> cb_input{};
    std::array<QLabel *, kChannels> lb_counter{};
    std::array<QLineEdit *, kChannels> ed_counter{};
    std::array<QPushButton *, kChannels> bt_counter_read{};
    std::array<QPushButton *, kChannels> bt_counter_clear{};

    QString m_listenRefusal;
    // The rows no longer show what the window started with, but what an
    // earlier module told or the operator set: the next module served must
    // not be shown with them.
    bool m_moduleServedBefore = false;
};
