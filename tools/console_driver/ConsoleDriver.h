#pragma once

#include "ErrorReporter.h"
#include "Unit1.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class ModuleSession;

namespace devicelink {
class ModuleServer;
}

// An error box the window asked for, recorded instead of shown.
struct ShownBox
{
    ErrorReporter::Box box;
    QString title;
    QString text;
};

// The console's window driven from code, for the tests and the benchmarks:
// its error boxes recorded instead of shown (a box's modal loop would stall
// whoever drives the window), its controls reached by name, listening started
// and stopped with its own buttons. The error handler is one for the program,
// so the record is one too, shared by every driver alive at once; it starts
// empty with the first of them.
class ConsoleDriver
{
public:
    static constexpr int kExposeTimeoutMs = 5000;

    // Told the name of a control the window lacks. The default prints the
    // name and aborts.
    using MissingControl = std::function<void(const QString &name)>;

    explicit ConsoleDriver(MissingControl missingControl = {});
    ~ConsoleDriver();
    ConsoleDriver(const ConsoleDriver &) = delete;
    ConsoleDriver &operator=(const ConsoleDriver &) = delete;

    // Valid until closeWindow().
    Tmirad_ascii_server &form() const { return *m_form; }

    // Shows the window; false if it is not exposed within the time.
    bool show(int timeoutMs = kExposeTimeoutMs);
    // The window goes, as when the operator closes it.
    void closeWindow();

    // The control of that name; when there is none, MissingControl is told
    // and nullptr comes back.
    template<typename Widget>
    Widget *control(const QString &name) const
    {
        auto *widget = m_form->findChild<Widget *>(name);
        if (!widget)
            m_missingControl(name);
        return widget;
    }

    devicelink::ModuleServer *server() const;
    // The module as the window knows it: its record, statistics and log.
    ModuleSession *session() const;

    // Types the port text and clicks Listen; returns the port listened on
    // (0 when not listening).
    quint16 listenOn(const QString &portText);
    void stopListening();

    // The error boxes asked for since the first driver alive was made.
    static std::vector<ShownBox> &boxes();

private:
    MissingControl m_missingControl;
    std::unique_ptr<Tmirad_ascii_server> m_form;
    static inline int s_open = 0;
};
