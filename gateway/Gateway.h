#pragma once

#include "OpenFiles.h"

#include <QObject>

#include "ListenSockets.h"
#include "GatewayOptions.h"

#include <memory>
#include <string>
#include <vector>

class GatewayModule;
struct GatewayModuleOptions;
class ProblemLines;
namespace history {
class HistoryStore;
}
struct GatewayOptions;
class ModbusFace;
class UnclaimedSocket;

// The modules the gateway serves, each a GatewayModule of its own, all in
// this thread and its event loop.
class Gateway : public QObject
{
    Q_OBJECT

public:
    // The socket a gateway of one module takes when the service manager
    // hands over several; a single socket of any name (systemd-socket-
    // activate names none) is taken too. A module of a file of sections
    // takes the socket named as it is.
    static constexpr const char *kSocketName = "module";
    // The socket the Modbus TCP face takes, which turns it on as
    // --modbus-listen does.
    static constexpr const char *kModbusSocketName = "modbus";

    // passwords: each module's, in the options' order. The broker's
    // password goes to the broker alone.
    Gateway(const GatewayOptions &options, std::vector<std::string> passwords, std::string mqttPassword,
            QObject *parent = nullptr);
    ~Gateway() override;

    // Opens each module's audit log (GatewayModule::openLog()). Empty when
    // every log asked for is written, else why the first is not, in one
    // line: the gateway then ends at start, as for options refused.
    std::string openLogs();
    // Each module listens on the socket handed over for it, when sockets
    // are handed over, else on its port. A module that cannot is told on
    // standard error and the others are served; of a file of modules, one
    // whose port another program holds is tried again until it is free.
    // Empty when at least one module listens or waits for its port, else
    // why the first could not, in one line. A gateway of one module whose
    // port is held ends: the service manager's Restart= tries it again.
    // Sockets handed over that no module takes close their clients at once
    // (UnclaimedSocket). The Modbus face listens on the socket named
    // kModbusSocketName when handed over, else where --modbus-listen says;
    // when it cannot, the gateway does not start. Before any module listens,
    // the history is opened, if asked for (openHistory()).
    std::string start(const devicelink::ListenSockets &handed);
    // Stops every module as GatewayModule::stop() does, their broker links
    // given one deadline together, however many there are.
    void stop();

    // What a reload did, or why it was refused.
    struct Reload
    {
        // Empty when the gateway runs with the settings now; else why not,
        // in one line, and it runs on as before.
        std::string problem;
        int kept = 0;
        int madeAnew = 0;
        int stopped = 0;
    };
    // Runs with these settings from now on, as read again from the settings
    // file: a module whose settings, password and broker are as they were
    // goes on untouched; one whose are not is stopped and made anew, one no
    // longer named is stopped, one newly named starts. A new module's log is
    // opened before anything stops, so a log it cannot keep refuses the
    // whole reload. A new module whose port is busy is tried again until it
    // is free. The history goes on in its file when its settings did not
    // change; else that file is closed and the one now named opened (as is
    // a file that could not be opened before).
    // passwords: as for the constructor.
    Reload reload(const GatewayOptions &options, std::vector<std::string> passwords, std::string mqttPassword);

    const std::vector<std::unique_ptr<GatewayModule>> &modules() const { return m_modules; }
    // The store every module records into; nullptr while there is none
    // (none asked for, or its file could not be opened).
    history::HistoryStore *history() const { return m_history.get(); }

private:
    std::unique_ptr<GatewayModule> make(const GatewayModuleOptions &options, std::string password,
                                        const std::string &mqttPassword, const GatewayOptions &gateway);
    // Each socket handed over that no module takes closes its clients at
    // once (UnclaimedSocket), through a descriptor of its own.
    void closeUnclaimedClients();

    // Handed over by the service manager: kept open for the gateway's life,
    // each module and each unclaimed socket listening through its own copy.
    devicelink::ListenSockets m_handed;
    // The Modbus face, when a socket named kModbusSocketName is handed over
    // or --modbus-listen says where; empty, or why it cannot listen.
    std::string startModbus();
    // Each module at its units, after every change of the modules.
    void serveModbusUnits();
    // The sockets handed over that a module may take: all but the Modbus one.
    devicelink::ListenSockets modulesSockets() const;
    // Opens the store of m_historyOptions, if any, and has every module
    // record into it. A file that cannot be opened, and writing that fails
    // later, are one line on standard error each (summed up as the
    // modules' failures are): the modules are served on without it.
    void openHistory();
    void closeHistory();
    // Where the modules keep their counter totals: the service's state
    // folder when the service manager gives one, else the history's folder;
    // empty: nowhere, the totals hold for the run.
    QString totalsFolder() const;

    GatewayHistoryOptions m_historyOptions;
    std::unique_ptr<ProblemLines> m_historyProblems;
    // Every module's recorder writes into it: declared before them, so it
    // goes after them.
    std::unique_ptr<history::HistoryStore> m_history;
    std::vector<std::unique_ptr<GatewayModule>> m_modules;
    // Reads the modules' sessions: declared after them, so it goes first.
    std::unique_ptr<ModbusFace> m_modbus;
    GatewayModbusOptions m_modbusOptions;
    std::vector<std::unique_ptr<UnclaimedSocket>> m_unclaimed;
    OpenFilesShortage m_shortage;
    bool m_watchStopped = false;
};
