#pragma once

#include "CommandSender.h"
#include "ConsoleDriver.h"
#include "ModuleServer.h"
#include "Path.h"
#include "ReplySink.h"

#include <memory>

class QPushButton;

namespace roundtrip {

// The console's link without the window: ModuleServer, CommandSender and
// Decode into a sink that only notes the counter.
class LinkOnly : public EventLoopPath, private protocol::ReplySink
{
public:
    using EventLoopPath::EventLoopPath;

    const char *name() const override { return "console link + Decode"; }
    Role role() const override { return Role::Reference; }
    bool setUp() override;
    void tearDown() override;

protected:
    void send() override;

private:
    void setOutput(int, bool) override {}
    void setInput(int, bool) override {}
    void setCounter(int channel, std::string_view) override;

    devicelink::ModuleServer m_server;
    devicelink::CommandSender m_sender{m_server};
};

// The whole console: a click on Read of Counter3 until Counter3's field
// shows the new value (its textChanged). With repaint off the window never
// paints: what is left is the console's handling without the drawing that
// follows each reply.
class Window : public EventLoopPath
{
public:
    Window(const Options &options, bool repaint) : EventLoopPath(options), m_repaint(repaint) {}

    const char *name() const override { return m_repaint ? "console window" : "console window, repaint off"; }
    Role role() const override { return m_repaint ? Role::Console : Role::Reference; }
    bool setUp() override;
    void tearDown() override;

protected:
    void send() override;

private:
    std::unique_ptr<ConsoleDriver> m_console;
    QPushButton *m_read = nullptr;
    bool m_repaint = true;
};

} // namespace roundtrip
