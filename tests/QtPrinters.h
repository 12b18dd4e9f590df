#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <ostream>

// Failure messages show Qt strings as text rather than as bytes. In the
// global namespace, where argument-dependent lookup finds it for QString.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << testing::PrintToString(text.toStdString());
}
