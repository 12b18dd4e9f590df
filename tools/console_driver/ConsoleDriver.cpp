/*
 * Drives the console window from code and records the error boxes it asks for. The constructor
 * installs one recorder in the program-wide ErrorReporter before it makes the window; listening is
 * then driven through controls found by object name and clicked as an operator would. Drivers
 * alive together share the count s_open and the list in boxes().
 */
#include "ConsoleDriver.h"

#include "ModuleServer.h"
#include "ModuleSession.h"
#include "Wait.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <utility>

ConsoleDriver::ConsoleDriver(MissingControl missingControl)
    : m_missingControl(std::move(missingControl))
{
    if (!m_missingControl) {
        m_missingControl = [](const QString &name) {
            std::fprintf(stderr, "the window has no %s\n", qPrintable(name));
            std::abort();
        };
    }
    // Only the first driver alive clears the record, and it does so before its window exists, so
    // boxes asked for during construction are kept.
    if (s_open++ == 0) {
        boxes().clear();
        ErrorReporter::instance().setPresenter([](ErrorReporter::Box box, const QString &title, const QString &text) {
            boxes().push_back({box, title, text});
        });
    }
    m_form = std::make_unique<Tmirad_ascii_server>();
}

ConsoleDriver::~ConsoleDriver()
{
    // The window goes first, so a box it asks for while closing is still recorded.
    m_form.reset();
    if (--s_open == 0)
        ErrorReporter::instance().setPresenter({});
}

bool ConsoleDriver::show(int timeoutMs)
{
    m_form->show();
    return waitUntil([this] { return m_form->windowHandle() && m_form->windowHandle()->isExposed(); }, timeoutMs);
}

void ConsoleDriver::closeWindow()
{
    // The driver still counts in s_open, so recording goes on until the destructor.
    m_form.reset();
}

devicelink::ModuleServer *ConsoleDriver::server() const
{
    return control<devicelink::ModuleServer>(QStringLiteral("ServerSocket1"));
}

ModuleSession *ConsoleDriver::session() const
{
    return control<ModuleSession>(QStringLiteral("ModuleSession"));
}

quint16 ConsoleDriver::listenOn(const QString &portText)
{
    auto *port = control<QLineEdit>(QStringLiteral("ed_port"));
    auto *listen = control<QPushButton>(QStringLiteral("bt_listen"));
    auto *listening = server();
    // Reached with a null pointer when a MissingControl returns instead of aborting.
    if (!port || !listen || !listening)
        return 0;
    port->setText(portText);
    QTest::mouseClick(listen, Qt::LeftButton);
    return listening->listeningPort();
}

void ConsoleDriver::stopListening()
{
    if (auto *stop = control<QPushButton>(QStringLiteral("bt_listenstop")))
        QTest::mouseClick(stop, Qt::LeftButton);
}

std::vector<ShownBox> &ConsoleDriver::boxes()
{
    static std::vector<ShownBox> shown;
    return shown;
}
