#pragma once

#include "BrokerPasswordStore.h"
#include "CommandLine.h"
#include "ConsoleSettings.h"

#include <memory>

class ConsoleHistory;
class ConsoleMqtt;
class Tmirad_ascii_server;

// The console as the program starts it: its kept settings (none with
// --no-settings), the window made with them, and what the command line asks
// of the window. When the kept module address cannot be used (see
// ConsoleSettings::addressProblem), a warning box says so once the window
// shows, and Listen shows it again instead of listening, until the address
// is mended. With a broker set, the session is bridged to it (ConsoleMqtt)
// while it listens. Its history is recorded (ConsoleHistory) from when the
// window shows.
class ConsoleStart
{
public:
    // settingsFile: where the settings are kept, ConsoleSettings::standardFile()
    // for the program. passwords: where the broker's password is kept; none:
    // the desktop's keyring.
    ConsoleStart(const CommandLine &commandLine, const QString &settingsFile,
                 std::unique_ptr<BrokerPasswordStore> passwords = {});
    ~ConsoleStart();
    ConsoleStart(const ConsoleStart &) = delete;
    ConsoleStart &operator=(const ConsoleStart &) = delete;

    Tmirad_ascii_server &window() { return *m_window; }
    ConsoleSettings &settings() { return m_settings; }
    ConsoleMqtt &mqtt() { return *m_mqtt; }
    ConsoleHistory &history() { return *m_history; }

    // Shows the window, and presses Listen once it shows if asked to.
    void show();

private:
    CommandLine m_commandLine;
    // Outlives the window, which stores into it until it goes.
    ConsoleSettings m_settings;
    std::unique_ptr<Tmirad_ascii_server> m_window;
    // Bridges the window's session: goes before the window.
    std::unique_ptr<ConsoleMqtt> m_mqtt;
    // Records the window's session: goes before the window.
    std::unique_ptr<ConsoleHistory> m_history;
};
