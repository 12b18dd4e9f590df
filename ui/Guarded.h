#pragma once

#include "ErrorReporter.h"

#include <QString>

#include <exception>
#include <utility>

// Runs one handler of the window. An error ends the handler and goes to the
// application's error handler; it never unwinds into Qt's event loop.
template<typename Handler>
void runGuarded(Handler &&handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception &error) {
        ErrorReporter::instance().reportError(QString::fromUtf8(error.what()));
    } catch (...) {
        ErrorReporter::instance().reportError(QStringLiteral("Unknown error"));
    }
}
