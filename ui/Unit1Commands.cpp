// The operator's commands and polling: each handler reads its control and
// sends the command it stands for through the session, which builds its text
// with the password as it stands now; the module's answer comes back later
// as a decoded reply.
#include "Unit1.h"

#include "ui_Unit1.h"

#include "IntConversion.h"
#include "ModuleSession.h"
#include "OutputCheckBox.h"

#include <QCheckBox>
#include <QLineEdit>

using protocol::Command;
using protocol::Group;

void Tmirad_ascii_server::bt_outputs_readClick()
{
    m_session->send(Command::readAll(Group::Output), CommandOrigin::Window);
}

void Tmirad_ascii_server::bt_inputs_readClick()
{
    m_session->send(Command::readAll(Group::Input), CommandOrigin::Window);
}

void Tmirad_ascii_server::bt_counter_readallClick()
{
    m_session->send(Command::readAll(Group::Counter), CommandOrigin::Window);
}

void Tmirad_ascii_server::bt_counter_clearallClick()
{
    m_session->send(Command::clearAllCounters(), CommandOrigin::Window);
}

void Tmirad_ascii_server::bt_counter_readClick(int n)
{
    m_session->send(Command::readCounter(n), CommandOrigin::Window);
}

void Tmirad_ascii_server::bt_counter_clearClick(int n)
{
    m_session->send(Command::clearCounter(n), CommandOrigin::Window);
}

void Tmirad_ascii_server::cb_outputMouseUp(int n)
{
    // A left release has already toggled the box; other buttons resend its
    // state, and of a state not known there is nothing to send again.
    if (!cb_output[n]->isKnown())
        return;
    m_session->send(Command::switchOutput(n, cb_output[n]->isChecked()), CommandOrigin::Window);
}

void Tmirad_ascii_server::cb_outputKeyToggle(int n)
{
    // The box must not show a state the module was never asked for.
    cb_outputMouseUp(n);
}

void Tmirad_ascii_server::cb_pollingClick()
{
    m_session->setPolling(Group::Output, m_ui->cb_output_polling->isChecked());
    m_session->setPolling(Group::Input, m_ui->cb_input_polling->isChecked());
    m_session->setPolling(Group::Counter, m_ui->cb_counter_polling->isChecked());
}

void Tmirad_ascii_server::ed_intervalChange()
{
    m_session->setPollingInterval(protocol::StrToInt(m_ui->ed_interval->text().toStdString()));
}

std::string Tmirad_ascii_server::password() const
{
    return m_ui->ed_password->text().toStdString();
}
