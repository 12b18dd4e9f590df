// The operator's commands and polling: each handler builds one command with
// the password as it stands now and hands it to the link; the module's answer
// comes back later through reply decoding.
#include "Unit1.h"

#include "ui_Unit1.h"

#include "Commands.h"
#include "IntConversion.h"
#include "LinkMonitor.h"
#include "ModuleServer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>

namespace {

// Marks the polling timer's commands, which the traffic view can hide.
constexpr bool kFromPolling = true;

} // namespace

void Tmirad_ascii_server::bt_outputs_readClick()
{
    send(protocol::ReadAllOutputsCommand(password()));
}

void Tmirad_ascii_server::bt_inputs_readClick()
{
    send(protocol::ReadAllInputsCommand(password()));
}

void Tmirad_ascii_server::bt_counter_readallClick()
{
    send(protocol::ReadAllCountersCommand(password()));
}

void Tmirad_ascii_server::bt_counter_clearallClick()
{
    send(protocol::ClearAllCountersCommand(password()));
}

void Tmirad_ascii_server::bt_counter_readClick(int n)
{
    send(protocol::ReadCounterCommand(n, password()));
}

void Tmirad_ascii_server::bt_counter_clearClick(int n)
{
    send(protocol::ClearCounterCommand(n, password()));
}

void Tmirad_ascii_server::cb_outputMouseUp(int n)
{
    // A left release has already toggled the box; other buttons resend its state.
    send(protocol::SwitchOutputCommand(n, cb_output[n]->isChecked(), password()));
}

void Tmirad_ascii_server::cb_outputKeyToggle(int n)
{
    // The box must not show a state the module was never asked for.
    cb_outputMouseUp(n);
}

void Tmirad_ascii_server::timer_pollingTimer()
{
    // The connection is asked for before each send, not once: a send that
    // fails closes the link at once, and the next would then raise the
    // list-index error on top of the send's own.
    if (ServerSocket1->activeConnections() > 0 && m_ui->cb_output_polling->isChecked())
        send(protocol::ReadAllOutputsCommand(password()), kFromPolling);
    if (ServerSocket1->activeConnections() > 0 && m_ui->cb_input_polling->isChecked())
        send(protocol::ReadAllInputsCommand(password()), kFromPolling);
    if (ServerSocket1->activeConnections() > 0 && m_ui->cb_counter_polling->isChecked())
        send(protocol::ReadAllCountersCommand(password()), kFromPolling);
}

void Tmirad_ascii_server::ed_intervalChange()
{
    const int interval = protocol::StrToInt(m_ui->ed_interval->text().toStdString());
    if (interval == m_intervalMs)
        return;
    m_intervalMs = interval;
    // 0 stops polling until another value is entered; so does a negative one.
    if (interval <= 0) {
        timer_polling->stop();
        return;
    }
    timer_polling->start(std::chrono::milliseconds(interval));
}

std::string Tmirad_ascii_server::password() const
{
    return m_ui->ed_password->text().toStdString();
}

void Tmirad_ascii_server::send(const std::string &command, bool fromPolling)
{
    // A command the link ended on instead of sending is not traffic: the
    // record shows the link's end alone.
    if (!m_commandSender.send(command))
        return;
    // The command was built with the field's text as it is now: nothing runs
    // between reading it for the command and this call.
    m_monitor->commandSent(command, password(), fromPolling);
}
