/*
 * Compares each text with the last one printed: a repeat while the single-shot timer runs only
 * raises m_repeats, and flush, called by the timer or by write itself, prints that count and
 * resets it.
 */
#include "ProblemLines.h"

#include "GatewayModule.h"

#include <utility>

ProblemLines::ProblemLines(std::string tag, QObject *parent)
    : QObject(parent)
    , m_tag(std::move(tag))
{
    m_fold.setSingleShot(true);
    m_fold.setInterval(kFold);
    connect(&m_fold, &QTimer::timeout, this, &ProblemLines::flush);
}

void ProblemLines::write(const std::string &text)
{
    if (m_fold.isActive() && text == m_last) {
        ++m_repeats;
        return;
    }
    // Before m_last changes, since the count line repeats the old text.
    flush();
    printProblem(m_tag + text);
    m_last = text;
    m_fold.start();
}

void ProblemLines::flush()
{
    m_fold.stop();
    if (m_repeats == 0)
        return;
    printProblem(m_tag + m_last + " (" + std::to_string(std::exchange(m_repeats, 0)) + " more times within "
                 + std::to_string(kFold.count()) + " s)");
}
