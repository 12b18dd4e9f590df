#pragma once

#include "ErrorReporter.h"
#include "ModuleServer.h"
#include "Unit1.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace bench {

// The console's window as the operator has it, offscreen, its error boxes
// counted instead of shown (a box's modal loop would stall the run). The
// error handler is one for the program, so the count is shared by every
// window a bench opens.
class ConsoleDriver
{
public:
    ConsoleDriver()
    {
        if (s_open++ == 0) {
            s_errors = 0;
            s_firstError.clear();
            ErrorReporter::instance().setPresenter([](ErrorReporter::Box, const QString &, const QString &text) {
                ++s_errors;
                if (s_firstError.isEmpty())
                    s_firstError = text;
            });
        }
        m_form = std::make_unique<Tmirad_ascii_server>();
    }

    ~ConsoleDriver()
    {
        m_form.reset();
        if (--s_open == 0)
            ErrorReporter::instance().setPresenter({});
    }

    Tmirad_ascii_server &form() { return *m_form; }

    template<typename Widget>
    Widget *control(const QString &name) const
    {
        auto *widget = m_form->findChild<Widget *>(name);
        if (!widget) {
            std::fprintf(stderr, "the window has no %s\n", qPrintable(name));
            std::abort();
        }
        return widget;
    }

    devicelink::ModuleServer *server() const { return control<devicelink::ModuleServer>(QStringLiteral("ServerSocket1")); }

    // Listen on a port the system picks; returns it (0 on failure).
    quint16 listen()
    {
        control<QLineEdit>(QStringLiteral("ed_port"))->setText(QStringLiteral("0"));
        control<QPushButton>(QStringLiteral("bt_listen"))->click();
        return server()->listeningPort();
    }

    bool waitForModule(int timeoutMs = 5000)
    {
        return waitUntil([this] { return server()->activeConnections() > 0; }, timeoutMs);
    }

    void stopListening() { control<QPushButton>(QStringLiteral("bt_listenstop"))->click(); }

    int errors() const { return s_errors; }
    QString firstError() const { return s_firstError; }

private:
    std::unique_ptr<Tmirad_ascii_server> m_form;
    static inline int s_open = 0;
    static inline int s_errors = 0;
    static inline QString s_firstError;
};

} // namespace bench
