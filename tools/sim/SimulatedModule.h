#pragma once

#include "InputsDemo.h"
#include "ModuleResponder.h"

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
    bool quiet = false; // no command/reply lines on standard output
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

    explicit SimulatedModule(const SimulatedModuleOptions &options, QObject *parent = nullptr);
    ~SimulatedModule() override;

    void start();
    void stop();
    // Leaves the console as a module does: closes the link, comes back after
    // the retry delay.
    void dropLink();
    bool isLinked() const { return m_linked; }

    void setRetryDelay(std::chrono::milliseconds delay);
    std::chrono::milliseconds retryDelay() const;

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
    void onConnected();
    void onStateChanged(QAbstractSocket::SocketState state);
    void onErrorOccurred();
    void onReadyRead();
    void report(const sim::Exchange &exchange);
    void note(const QString &line) const;

    SimulatedModuleOptions m_options;
    sim::ModuleResponder m_responder;
    sim::InputsDemo m_demo;
    QTcpSocket m_socket{this};
    QTimer m_retryTimer{this};
    QTimer m_demoTimer{this};
    bool m_running = false;
    bool m_linked = false;
    bool m_connecting = false;
    bool m_failureReported = false; // one line per outage, not one per retry
};
