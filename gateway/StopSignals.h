#pragma once

#include <QObject>

#include <vector>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (the service manager's stop, Ctrl+C in a
// terminal, a terminal closed or a reload asked for) as an event of the
// loop: the handler only writes the signal's number into a pipe of its own,
// and the loop reads it there and tells stopRequested with it, so that what
// follows runs as any other handler does, never inside the signal. Whether a
// SIGHUP stops or reloads is the receiver's to say.
//
// One at a time in a process: the handlers are installed on construction
// and the system's defaults put back on destruction. A signal ignored when
// the gateway started (nohup's SIGHUP) is left ignored.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

signals:
    void stopRequested(int signalNumber);

private:
    void onReadable();

    int m_readEnd = -1;
    // The signals given the handler.
    std::vector<int> m_caught;
    QSocketNotifier *m_notifier = nullptr;
};
