/*
 * Folds a kind's repeated failures into counts. write() passes the first to m_tell and leaves an
 * entry in m_folds, whose presence makes later ones only count. One timer, running while there are
 * entries, serves every kind.
 */
#include "ProblemLines.h"

#include <utility>

ProblemLines::ProblemLines(Tell tell, QObject *parent)
    : QObject(parent)
    , m_tell(std::move(tell))
{
    m_period.setInterval(kPeriod);
    connect(&m_period, &QTimer::timeout, this, &ProblemLines::endPeriod);
}

void ProblemLines::write(int kind, const Words &words, const std::string &text)
{
    if (const auto fold = m_folds.find(kind); fold != m_folds.end()) {
        ++fold->second.count;
        fold->second.last = text;
        return;
    }
    m_folds.emplace(kind, Fold{words, text, 0});
    m_tell(kind, text);
    if (!m_period.isActive())
        m_period.start();
}

void ProblemLines::endPeriod()
{
    for (auto fold = m_folds.begin(); fold != m_folds.end();) {
        if (fold->second.count == 0) {
            fold = m_folds.erase(fold);
            continue;
        }
        // This sets the count back to 0 but keeps the entry, so a kind told as "3 more" now is
        // erased at the next period's end if nothing came in between.
        tellCount(fold->first, fold->second);
        ++fold;
    }
    if (m_folds.empty())
        m_period.stop();
}

void ProblemLines::flush()
{
    for (auto &[kind, fold] : m_folds) {
        if (fold.count > 0)
            tellCount(kind, fold);
    }
    m_folds.clear();
    m_period.stop();
}

void ProblemLines::tellCount(int kind, Fold &fold)
{
    const long count = std::exchange(fold.count, 0);
    m_tell(kind, std::to_string(count) + " more " + (count == 1 ? fold.words.one : fold.words.many) + " within "
                     + std::to_string(kPeriod.count()) + " s, the last: " + fold.last);
}
