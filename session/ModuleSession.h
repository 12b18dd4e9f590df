#pragma once

#include "AuditLog.h"
#include "Commands.h"
#include "CommandOrigin.h"
#include "CommandWishes.h"
#include "CounterTotals.h"
#include "LinkEvent.h"
#include "LinkStatistics.h"
#include "ModuleServer.h"
#include "ModuleState.h"
#include "RefusedClients.h"
#include "SentCommand.h"
#include "SessionFailure.h"
#include "TotalsKeeper.h"
#include "TrafficRecord.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace devicelink {
class ModuleConnection;
}

// The module as the program knows it: the server it connects to, the one
// connection served as the module, the commands sent to it, polling, its
// replies decoded into a ModuleState, and the traffic record, the audit log
// and the link statistics that follow it all. Qt Core only: the window and a
// program without one bind to it the same way.
//
// One module at a time: a client that connects while one is served is
// closed at once. The module's outputs are read as soon as it is served.
//
// Nothing here opens a box: what goes wrong outside a call of the caller's
// is told through failed(); a call of the caller's that fails throws, as the
// link does (SocketError, ListIndexError).
class ModuleSession : public QObject
{
    Q_OBJECT

public:
    static constexpr int kChannels = ModuleState::kChannels;
    static constexpr std::chrono::milliseconds kDefaultInterval{250};

    // The password as it stands now: read afresh for every command built.
    using PasswordSource = std::function<std::string()>;

    explicit ModuleSession(PasswordSource password, QObject *parent = nullptr);
    ~ModuleSession() override;

    // ---- The link
    // Listens on the port (only its low 16 bits count; 0 lets the system
    // choose). Throws SocketError naming the failing call.
    void listen(int port);
    // Listens on a TCP socket made elsewhere (one the service manager handed
    // over, bound and maybe listening already), which the session takes over
    // and closes in every case. Throws SocketError naming the failing call.
    void listenOn(int descriptor);
    // Drops the module and stops listening.
    void stopListening();
    // Only a module connecting from this IPv4 address is served; empty: any.
    void setModuleAddress(const std::string &address);
    quint16 listeningPort() const { return m_server.listeningPort(); }
    // A module is served now.
    bool hasModule() const { return m_module != nullptr; }

    // ---- Commands: one way in for every face. Each is built with the
    // password as it stands now, and its line in the record (and the audit
    // log) says where it came from.
    //
    // From the window, the session or polling, a command goes at once, in
    // the order asked, and replaces a wish waiting for its channel (clearing
    // all counters, every counter's). So does a read or clearing all
    // counters from anywhere. Without a module it throws ListIndexError, as
    // the link does.
    //
    // From a face that passes on what others ask (MQTT, Modbus), switching
    // an output or clearing a counter is a wish: only the newest for its
    // channel counts. It goes at once while the module keeps up: the link
    // has handed every byte given to it to the network, and fewer than
    // kMostInFlight commands await the module's reply. Otherwise it waits,
    // and a newer wish for the same channel replaces it, so a flood of them
    // never queues stale commands ahead of the polls and of what was asked
    // last. Without a module a wish is Dropped at once.
    //
    // `done` is told once what became of the command: Sent right before it
    // goes (a throw of the send then follows from this call or is told
    // through failed()). A channel outside 0 to 11 throws std::out_of_range.
    static constexpr std::size_t kMostInFlight = 4;
    using WishDone = CommandWishes::Done;
    void send(const protocol::Command &command, CommandOrigin origin, WishDone done = {});
    // Wishes waiting for the module to keep up.
    std::size_t wishesWaiting() const { return m_wishes.waiting(); }

    // ---- Polling: runs from the start every kDefaultInterval; a tick without
    // a module, or with no group chosen, sends nothing.
    void setPolling(protocol::Group group, bool on);
    bool isPolling(protocol::Group group) const { return m_polling[std::size_t(group)]; }
    // The same interval changes nothing; 0 or less stops polling until
    // another is given; any other restarts the timer with it.
    void setPollingInterval(int ms);
    int pollingInterval() const { return m_intervalMs; }
    // One tick: the chosen groups are read, a connection asked for before
    // each send, as a send that fails closes the link at once.
    void poll();

    const ModuleState &state() const { return m_state; }

    // ---- Counter totals (see CounterTotals): each counter's total across the
    // module's resets, its leaving and coming back, and, with a keeper, the
    // program's restarts; and its rate per minute. Updated from a reply
    // before stateChanged() (and replyDecoded()) is emitted for it. Clearing
    // a counter resets its value, not its total: the value read after it
    // counts from 0.
    const CounterTotals &totals() const { return m_totals; }
    // Saved at most once a kTotalsSaveInterval while they change, and at the
    // end, which waits kTotalsEndBound at most for the disk.
    static constexpr std::chrono::milliseconds kTotalsSaveInterval{1000};
    static constexpr std::chrono::milliseconds kTotalsEndBound{2000};
    // Keeps the totals in this state file (see TotalsFile) from now on, going
    // on from those it holds; an empty path keeps them nowhere. Meant to be
    // given before the module is served; values read before count after the
    // file's totals. Empty when kept, else why not (the totals then go on
    // kept nowhere; failed() is not told: the caller says it). A write that
    // fails later is told through failed() once, until one works again.
    //
    // The gateway keeps one file a module, TotalsFile::fileName(module), in
    // $STATE_DIRECTORY when the service manager gives one, else next to its
    // history file; the console keeps counter-totals.json next to its audit
    // log. Where a history file keeps the totals, it is the keeper instead.
    QString setTotalsFile(const QString &path);
    // The same with any keeper (the history's); nullptr keeps them nowhere.
    // The keeper before is given the totals as they stand and finished.
    QString setTotalsKeeper(std::unique_ptr<TotalsKeeper> keeper);
    // The end of the totals' keeping, for a program that ends many sessions
    // with one deadline for all: the totals as they stand are saved and
    // waited for until the deadline at most; nothing is kept after it. The
    // session's end does the same, with kTotalsEndBound.
    void finishTotals(std::chrono::steady_clock::time_point deadline) { dropTotalsKeeper(deadline); }

    // ---- What follows the link
    TrafficRecord &record() { return m_record; }
    const LinkStatistics &statistics() const { return m_statistics; }
    LinkStatistics &statistics() { return m_statistics; }
    // Every line of the record also goes into a file a day in this folder
    // from now on (see AuditLog); an empty folder stops that. Empty when the
    // log is written, else why not, as failed() tells it too.
    QString setLogFolder(const QString &folder) { return m_auditLog.setFolder(folder); }
    // Each line of the audit log names this module; empty: none.
    void setLogModuleName(const QString &name) { m_auditLog.setModuleName(name); }

signals:
    void listening();
    // A client is served as the module, from this address.
    void moduleServed(const std::string &address);
    // The module served is gone: it left, its link failed, or was closed.
    void moduleLeft();
    // What one text of replies from the module named, each channel with its
    // value, whether it changed or not: an output box the operator toggled
    // is set back when the module says the old value.
    void replyDecoded(const ModuleState &named);
    // The channels whose value a reply changed, with their new value.
    void stateChanged(const ModuleState &changed);
    void linkEvent(const LinkEvent &event);
    void commandSent(const SentCommand &command);
    // Bytes as they came off the network, before replies are put together.
    void bytesReceived(const std::string &bytes);
    void failed(const SessionFailure &failure);

private:
    void onClientConnected(devicelink::ModuleConnection *connection);
    void onClientDisconnected(devicelink::ModuleConnection *connection);
    void serve(devicelink::ModuleConnection &connection);
    void onReceived(const std::string &text);
    void tell(const LinkEvent &event);
    // Builds the command and hands it to the module's link.
    void sendNow(const protocol::Command &command, CommandOrigin origin);
    // Sends waiting wishes while the module keeps up; otherwise sets itself
    // to run again when it may.
    void sendWishes();
    // The module is gone, or a new one is served: nothing is awaited of it.
    void forgetModule();
    // A total changed: saved once the interval is over.
    void totalsChanged();
    void saveTotals();
    // Saves what changed and lets the keeper go, waiting until the deadline at most.
    void dropTotalsKeeper(std::chrono::steady_clock::time_point deadline);
    // Runs a step the caller did not ask for: what it throws is told through failed().
    template<typename Step>
    void guarded(Step step);

    PasswordSource m_password;
    TrafficRecord m_record;
    // Both fed through the record's listeners from its first line; declared
    // after the record, so they go first.
    AuditLog m_auditLog;
    LinkStatistics m_statistics;
    // Writes into the record: declared after it and the log, so it goes first.
    RefusedClients m_refused;
    ModuleState m_state;
    CounterTotals m_totals;
    std::unique_ptr<TotalsKeeper> m_totalsKeeper;
    // Runs saveTotals() an interval after a change; not restarted by the
    // changes that follow, so they save together.
    QTimer m_totalsTimer;
    bool m_totalsChanged = false;
    // Declared after all they write into, so the link goes first.
    devicelink::ModuleServer m_server;
    // The connection served as the module, while there is one: commands go
    // to it.
    devicelink::ModuleConnection *m_module = nullptr;
    QTimer m_pollingTimer;
    CommandWishes m_wishes;
    AwaitedReplies m_awaited;
    // Runs sendWishes() again when an awaited reply is given up on.
    QTimer m_wishTimer;
    std::array<bool, protocol::kGroups.size()> m_polling{};
    // The interval the timer was last given; 0 or less means stopped.
    int m_intervalMs = int(kDefaultInterval.count());
};
