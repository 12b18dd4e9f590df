#pragma once

#include "Channels.h"
#include "CommandSender.h"
#include "IoRowsSink.h"

#include <QMainWindow>

#include <array>
#include <memory>
#include <string>

class LinkMonitor;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace Ui {
class Tmirad_ascii_server;
}

namespace devicelink {
class ModuleConnection;
class ModuleServer;
} // namespace devicelink

// The console's one window: connection controls, twelve I/O rows, polling.
// Handlers are short: read a control, build a command, hand it to the link.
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
    void ServerSocket1ClientConnect(devicelink::ModuleConnection *connection);
    void ServerSocket1Accept(devicelink::ModuleConnection *connection);
    void ServerSocket1ClientRead(const std::string &text);
    void ServerSocket1ClientDisconnect(devicelink::ModuleConnection *connection);
    void ServerSocket1ClientError(int errorNumber);
    void ServerSocket1AcceptError(int errorNumber, const char *call);

    // Operator commands and polling
    void bt_outputs_readClick();
    void bt_inputs_readClick();
    void bt_counter_readallClick();
    void bt_counter_clearallClick();
    void bt_counter_readClick(int n);
    void bt_counter_clearClick(int n);
    void cb_outputMouseUp(int n);
    void cb_outputKeyToggle(int n);
    void timer_pollingTimer();
    void ed_intervalChange();

    std::string password() const;
    void send(const std::string &command, bool fromPolling = false);
    void setStatus(const QString &text);

    std::unique_ptr<Ui::Tmirad_ascii_server> m_ui;
    devicelink::ModuleServer *ServerSocket1 = nullptr;
    QTimer *timer_polling = nullptr;
    devicelink::CommandSender m_commandSender;
    // The traffic record and view, and the link's health in the status bar.
    LinkMonitor *m_monitor = nullptr;

    // The I/O rows, indexed by channel.
    std::array<QCheckBox *, kChannels> cb_output{};
    std::array<QCheckBox *, kChannels> cb_input{};
    std::array<QLabel *, kChannels> lb_counter{};
    std::array<QLineEdit *, kChannels> ed_counter{};
    std::array<QPushButton *, kChannels> bt_counter_read{};
    std::array<QPushButton *, kChannels> bt_counter_clear{};

    IoRowsSink m_sink{cb_output, cb_input, ed_counter};
    // The interval the timer was last given; 0 or less means stopped.
    int m_intervalMs = 0;
    QString m_listenRefusal;
};
