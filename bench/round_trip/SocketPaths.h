#pragma once

#include "Path.h"

#include <QByteArray>
#include <QLineEdit>
#include <QTcpServer>
#include <QWidget>

class QTcpSocket;

namespace roundtrip {

// Two plain blocking sockets, TCP_NODELAY: this thread sends the console's
// bytes and blocks in recv for the module's reply. No event loop at all.
class PlainSockets : public Path
{
public:
    using Path::Path;

    const char *name() const override { return "plain blocking sockets"; }
    Role role() const override { return Role::Reference; }
    bool setUp() override;
    bool run(int trips, std::vector<double> &samplesUs) override;
    void tearDown() override;

private:
    int m_listener = -1;
    int m_fd = -1;
};

// A bare QTcpServer/QTcpSocket exchange of the same bytes: the cost of Qt's
// event loop and socket classes with nothing of the console in between.
class QtEcho : public EventLoopPath
{
public:
    using EventLoopPath::EventLoopPath;

    const char *name() const override { return "bare QTcpSocket echo"; }
    Role role() const override { return Role::Reference; }
    bool setUp() override;
    void tearDown() override;

protected:
    void send() override;
    // A whole reply has come: its text, the terminator left out.
    virtual void onReply(QByteArrayView reply);

private:
    QTcpServer m_server;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_pending;
};

// The floor of any Qt console that shows what it reads: the bare echo, each
// reply's value set into a QLineEdit on a shown window, which then repaints
// it as the console's window does. A round trip ends when the field holds the
// new value (its textChanged), as on the console's window.
class QtEchoShown : public QtEcho
{
public:
    using QtEcho::QtEcho;

    const char *name() const override { return "Qt echo + QLineEdit (floor)"; }
    Role role() const override { return Role::Floor; }
    bool setUp() override;

protected:
    void onReply(QByteArrayView reply) override;

private:
    QWidget m_window;
    QLineEdit *m_field = new QLineEdit(&m_window);
};

} // namespace roundtrip
