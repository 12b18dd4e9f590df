/*
 * Counts lines against a budget for each timer period. The first take() starts the timer;
 * endPeriod() renews the budget and reports what was held back, or stops the timer when nothing
 * was.
 */
#include "LineBudget.h"

#include <utility>

LineBudget::LineBudget(Tell tell, int lines, QObject *parent)
    : QObject(parent)
    , m_tell(std::move(tell))
    , m_lines(lines)
{
    m_period.setInterval(kPeriod);
    connect(&m_period, &QTimer::timeout, this, &LineBudget::endPeriod);
}

bool LineBudget::take()
{
    if (!m_period.isActive())
        m_period.start();
    if (m_taken < m_lines) {
        ++m_taken;
        return true;
    }
    ++m_heldBack;
    return false;
}

void LineBudget::endPeriod()
{
    m_taken = 0;
    if (m_heldBack == 0) {
        m_period.stop();
        return;
    }
    // The line is part of the next period's budget.
    m_taken = 1;
    // The count is zeroed before m_tell runs, so a line held back during the call counts towards
    // the next report.
    m_tell(std::to_string(std::exchange(m_heldBack, 0)) + " lines held back within "
           + std::to_string(kPeriod.count()) + " s: more than " + std::to_string(m_lines)
           + " came; each module's audit log has its own");
}
