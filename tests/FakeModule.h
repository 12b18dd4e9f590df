#pragma once

#include <QByteArray>
#include <QString>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include "Wait.h"

// A module as the console sees it: a TCP client on 127.0.0.1 that records
// every byte the console sends and replies with whatever a test tells it.
class FakeModule
{
public:
    static constexpr int kTimeoutMs = 5000;

    FakeModule()
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            if (!m_paused)
                m_received += m_socket.readAll();
        });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_closedByConsole = true; });
    }

    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, kTimeoutMs);
    }

    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }

    void leave() { m_socket.disconnectFromHost(); }

    // Every write goes out as a segment of its own, as a small TCP stack sends.
    void setLowDelay() { m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1); }

    // A module that stops reading: what the console sends piles up in the
    // network until the console's own write buffer fills.
    void pauseReading()
    {
        m_paused = true;
        m_socket.setReadBufferSize(1);
    }

    void resumeReading()
    {
        m_paused = false;
        m_socket.setReadBufferSize(0);
        m_received += m_socket.readAll();
    }

    // Waits until the console has sent at least `size` bytes in all.
    bool waitForBytes(qsizetype size)
    {
        return waitUntil([&] { return m_received.size() >= size; }, kTimeoutMs);
    }

    // Waits for exactly this text to be the next thing received, and takes it.
    bool expect(const QByteArray &text)
    {
        if (!waitForBytes(text.size()) || !m_received.startsWith(text))
            return false;
        m_received.remove(0, text.size());
        return true;
    }

    bool waitUntilClosed()
    {
        return waitUntil([this] { return m_closedByConsole; }, kTimeoutMs);
    }

    QByteArray takeReceived() { return std::exchange(m_received, {}); }
    const QByteArray &received() const { return m_received; }
    bool closedByConsole() const { return m_closedByConsole; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_closedByConsole = false;
    bool m_paused = false;
};
