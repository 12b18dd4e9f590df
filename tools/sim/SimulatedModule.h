#pragma once

#include "InputsDemo.h"
#include "ModuleResponder.h"
#include "ReplySender.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

struct SimulatedModuleOptions
{
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 80;
    QByteArray password; // compared byte for byte with what the console sends
    sim::Terminator terminator = sim::Terminator::Cr;
    bool inputsDemo = false;
    // No command/reply lines on standard output, and a run of commands
    // refused for one reason is one line and then a count (see
    // SimulatedModule::kRefusalFold), not a line each.
    bool quiet = false;
    // Each reply cut into pieces of this many bytes, each piece its own write
    // and TCP segment, as small embedded stacks send; 0 sends replies whole.
    int splitBytes = 0;
    std::chrono::milliseconds splitGap{0}; // pause between two pieces
    // Each reply held back this long before it goes, as a slow module; 0
    // answers at once.
    std::chrono::milliseconds replyDelay{0};
    // SO_RCVBUF in bytes, set before connecting, for a module with a small
    // receive window; 0 leaves the system default.
    int receiveBufferSize = 0;
};

// Plays the module on the network: connects to the console as its TCP client,
// answers its commands, and keeps coming back after a refused or closed link.
// Event-driven on the thread it lives in, so tests can run it next to the
// console window in one process.
class SimulatedModule : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultRetryDelay{1000};
    static constexpr std::chrono::milliseconds kDemoStepInterval{1000};
    // Quiet: after a refused command's line, those refused for the same
    // reason within this time are counted and said in one line at its end.
    static constexpr std::chrono::milliseconds kRefusalFold{10'000};

    explicit SimulatedModule(const SimulatedModuleOptions &options, QObject *parent = nullptr);
    ~SimulatedModule() override;

    void start();
    void stop();
    // Leaves the console as a module does: closes the link, comes back after
    // the retry delay. Replies already written still go out; pieces of a split
    // reply that wait for their turn do not.
    void dropLink();
    bool isLinked() const { return m_linked; }

    void setRetryDelay(std::chrono::milliseconds delay);
    std::chrono::milliseconds retryDelay() const;
    void setRefusalFold(std::chrono::milliseconds fold) { m_foldTimer.setInterval(fold); }

    // Replies in pieces of `bytes` (0: whole) with `gap` between pieces; see
    // SimulatedModuleOptions. Replies queued from now on are cut to the new
    // size. Throws std::out_of_range for a negative size or gap.
    void setSplit(int bytes, std::chrono::milliseconds gap = {});
    int splitBytes() const;
    std::chrono::milliseconds splitGap() const;
    // Reply bytes cut into pieces that wait for their turn on the link.
    qsizetype replyBytesWaiting() const;

    // false: the application hangs while the network stack runs on. Commands
    // are still read and cut (commandRejected reports each, "not answering"),
    // but none is carried out, so switches and clears are lost, and none gets
    // a reply. Pieces of replies already queued still go out.
    void setAnswering(bool answering);
    bool isAnswering() const;

    // false: nothing more is taken from the socket, so the kernel's receive
    // buffer fills and the TCP window closes on the console. Once anything
    // has come in, a link the console closes meanwhile goes unnoticed until
    // reading resumes. true: what waited is read and handled, in order.
    // Holds across links.
    void setReading(bool reading);
    bool isReading() const { return m_reading; }

    quint16 outputs() const;
    quint16 inputs() const;
    quint32 counter(int channel) const; // channel 0..11, throws std::out_of_range otherwise
    sim::Counters counters() const;

    void setOutputs(quint16 outputs);
    // As the input terminals change: every rising edge counts.
    void setInputs(quint16 inputs);
    void setCounter(int channel, quint32 value); // channel 0..11, throws std::out_of_range otherwise
    // One step of the inputs demo, whether or not the demo runs on its own.
    void stepInputsDemo();

signals:
    void connected();
    void disconnected();
    // An attempt to reach the console failed; the next follows after the retry delay.
    void connectFailed(const QString &error);
    // command: as received, the password shown as "***"; reply: terminator included.
    void commandHandled(const QByteArray &command, const QByteArray &reply);
    void commandRejected(const QByteArray &command, const QString &reason);

private:
    void connectToConsole();
    void prepareReceiveBuffer();
    void onConnected();
    void onStateChanged(QAbstractSocket::SocketState state);
    void onErrorOccurred();
    void onReadyRead();
    void report(const sim::Exchange &exchange);
    void reportRefusal(const std::string &command, const std::string &reason);
    void endFold();
    void note(const QString &line) const;

    SimulatedModuleOptions m_options;
    sim::ModuleResponder m_responder;
    sim::InputsDemo m_demo;
    QTcpSocket m_socket{this};
    ReplySender m_sender{m_socket, this};
    QTimer m_retryTimer{this};
    QTimer m_demoTimer{this};
    // Quiet: the reason of the refusal said last, and how many more were
    // refused for it since, while the timer runs.
    QTimer m_foldTimer{this};
    std::string m_foldReason;
    long m_folded = 0;
    bool m_running = false;
    bool m_linked = false;
    bool m_connecting = false;
    bool m_failureReported = false; // one line per outage, not one per retry
    bool m_reading = true;
};
